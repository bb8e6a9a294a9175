// Reading and writing whole files with the Win32 file functions. Failures
// are told in words and name the file the user gave, never a temporary one.
#include "tools/apppack/files.h"

#include <windows.h>

namespace {

const uint64_t kMaxFileSize = 0x40000000;  // 1 GiB; far more than any launcher

// What the system's error codes mean to someone naming a file.
struct ErrorWords {
    DWORD code;
    const char* words;
};
const ErrorWords kErrorWords[] = {
    {ERROR_FILE_NOT_FOUND, "not found"},
    {ERROR_PATH_NOT_FOUND, "its folder does not exist"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_SHARING_VIOLATION, "in use by another program"},
    {ERROR_LOCK_VIOLATION, "in use by another program"},
    {ERROR_WRITE_PROTECT, "the disk is write-protected"},
    {ERROR_NOT_READY, "the drive is not ready"},
    {ERROR_HANDLE_DISK_FULL, "disk full"},
    {ERROR_DISK_FULL, "disk full"},
    {ERROR_FILENAME_EXCED_RANGE, "name too long"},
    {ERROR_BUFFER_OVERFLOW, "name too long"},
    {ERROR_INVALID_NAME, "not a valid file name"},
    {ERROR_BAD_PATHNAME, "not a valid file name"},
    {ERROR_DIRECTORY, "not a valid folder name"},
    {ERROR_INVALID_DRIVE, "no such drive"},
    {ERROR_BAD_NETPATH, "the network path was not found"},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
};

bool isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string systemErrorText(unsigned long code) {
    for (const ErrorWords& w : kErrorWords)
        if (w.code == code) return w.words;
    return "system error " + std::to_string(code);
}

namespace {

// "cannot WHAT PATH: WORDS"; a folder where a file is wanted is said so.
std::string failure(const std::string& what, const std::string& path, DWORD code) {
    std::string words = isFolder(path) ? "it is a folder, not a file" : systemErrorText(code);
    return "cannot " + what + " " + path + ": " + words;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    if (isFolder(path)) {
        *error = "cannot open " + path + ": it is a folder, not a file";
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = failure("open", path, GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (!ok) *error = failure("size up", path, GetLastError());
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
            if (!ReadFile(file, bytes->data() + done, want, &got, nullptr)) {
                *error = failure("read", path, GetLastError());
                ok = false;
            } else if (got == 0) {
                *error = "cannot read " + path + ": it became shorter while being read";
                ok = false;
            }
            done += got;
        }
    }
    CloseHandle(file);
    return ok;
}

bool checkOutputPath(const std::string& path, std::string* error) {
    if (!isFolder(path)) return true;
    std::string inside = path;
    if (inside.find_last_of("\\/") != inside.size() - 1) inside += "\\";
    *error = "the output " + path + " is a folder; give the output file's name, such as " + inside + "app.exe";
    return false;
}

bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    if (!checkOutputPath(path, error)) return false;
    std::string temporary = path + ".apppack-new";
    HANDLE file =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The temporary name is one the user never gave: the error is told of theirs.
        *error = failure("create", path, GetLastError());
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD put = 0;
        DWORD want = DWORD(bytes.size() - done > 0x100000 ? 0x100000 : bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, want, &put, nullptr)) {
            *error = failure("write", path, GetLastError());
            ok = false;
        } else if (put != want) {
            // A short write without an error code is a full disk.
            *error = "cannot write " + path + ": disk full";
            ok = false;
        }
        done += put;
    }
    if (!CloseHandle(file) && ok) {
        *error = failure("write", path, GetLastError());
        ok = false;
    }
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = failure("replace", path, GetLastError());
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}
