// Reading and writing whole files with the Win32 file functions.
#include "tools/apppack/files.h"

#include <windows.h>

namespace {

const uint64_t kMaxFileSize = 0x40000000;  // 1 GiB; far more than any launcher

std::string lastError(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lastError("open", path);
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (!ok) *error = lastError("size up", path);
    if (ok && uint64_t(size.QuadPart) > kMaxFileSize) {
        *error = path + " is larger than 1 GiB";
        ok = false;
    }
    if (ok) {
        bytes->resize(size_t(size.QuadPart));
        size_t done = 0;
        while (ok && done < bytes->size()) {
            DWORD got = 0;
            DWORD want = DWORD(bytes->size() - done > 0x100000 ? 0x100000 : bytes->size() - done);
            if (!ReadFile(file, bytes->data() + done, want, &got, nullptr) || got == 0) {
                *error = lastError("read", path);
                ok = false;
            }
            done += got;
        }
    }
    CloseHandle(file);
    return ok;
}

bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string temporary = path + ".apppack-new";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lastError("create", temporary);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD put = 0;
        DWORD want = DWORD(bytes.size() - done > 0x100000 ? 0x100000 : bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, want, &put, nullptr) || put != want) {
            *error = lastError("write", temporary);
            ok = false;
        }
        done += put;
    }
    if (!CloseHandle(file) && ok) {
        *error = lastError("close", temporary);
        ok = false;
    }
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = lastError("replace", path);
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}
