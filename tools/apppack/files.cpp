// Reading and writing whole files with the Win32 file functions. Failures
// are told in words and name the file the user gave, never a temporary one.
#include "tools/apppack/files.h"

#include <string.h>
#include <windows.h>

namespace {

// The limit itself still passes: both readers refuse only what is larger. Keeping sizes this low
// also lets them fit a 32-bit size_t. The messages spell out "1 GiB", so they change along with
// this value.
const uint64_t kMaxFileSize = 0x40000000;  // 1 GiB; far more than any launcher

// What the system's error codes mean to someone naming a file.
struct ErrorWords {
    DWORD code;
    const char* words;
};
// Searched from the top by systemErrorText, so the order is free while no code appears twice.
// Codes that mean the same to a user share their words.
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
    {ERROR_BROKEN_PIPE, "the program at the other end of the pipe has ended"},
    {ERROR_NO_DATA, "the program at the other end of the pipe has ended"},
    {ERROR_OUTOFMEMORY, "out of memory"},
};

// A path that cannot be queried counts as no folder, which leaves the later open to report the
// real error. INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, hence the test for it
// first.
bool isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

const char kStandardStream[] = "-";

// Only the bare "-" matches; a real file of that name can still be reached as ".\-".
bool isStandardStream(const std::string& path) { return path == kStandardStream; }

std::string inputName(const std::string& path) { return isStandardStream(path) ? "standard input" : path; }
std::string outputName(const std::string& path) { return isStandardStream(path) ? "standard output" : path; }

// The parameter is an unsigned long, the type behind DWORD, so that the header does without
// windows.h.
std::string systemErrorText(unsigned long code) {
    for (const ErrorWords& w : kErrorWords)
        if (w.code == code) return w.words;
    return "system error " + std::to_string(code);
}

namespace {

// "cannot WHAT PATH: WORDS"; a folder where a file is wanted is said so.
std::string failure(const std::string& what, const std::string& path, DWORD code) {
    // The folder test goes before the code's own words, since opening a folder as a file typically
    // ends in "access denied", which would mislead. The code arrives by value, so the query made
    // here cannot overwrite it.
    std::string words = isFolder(path) ? "it is a folder, not a file" : systemErrorText(code);
    return "cannot " + what + " " + path + ": " + words;
}

// The standard input to its end: a file, a pipe (whose end may come as a
// broken pipe) or a console.
bool readStandardInput(std::vector<uint8_t>* bytes, std::string* error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        *error = "cannot read standard input: there is none";
        return false;
    }
    // From here on a failure leaves what was read so far in `bytes`; the caller may use it only
    // after true.
    bytes->clear();
    std::vector<uint8_t> chunk(0x10000);
    // A pipe does not tell its length beforehand, so the input is gathered in pieces of up to 64
    // KiB until it ends.
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, chunk.data(), DWORD(chunk.size()), &got, nullptr)) {
            DWORD code = GetLastError();
            // The writer of a pipe closing its end shows up as a failed read; it is the normal end
            // of the input here, not an error.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return true;
            *error = "cannot read standard input: " + systemErrorText(code);
            return false;
        }
        if (got == 0) return true;
        // Tested before the piece is added, so `bytes` never grows past the limit. The sum stays
        // below 0x40010001 and cannot wrap in 32 bits.
        if (bytes->size() + got > kMaxFileSize) {
            *error = "standard input holds more than 1 GiB";
            return false;
        }
        // Only the first `got` bytes are new; the rest of the chunk may hold data of an earlier
        // read.
        bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
    }
}

// Writes all of `bytes` to `file`; false with the error code, 0 for a write
// that took less than it was given without one (a full disk).
bool writeAll(HANDLE file, const std::vector<uint8_t>& bytes, DWORD* code) {
    // With nothing to write the loop is skipped and the result is true. `code` is set only on
    // failure.
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        // At most 1 MiB a call: 2.5 MiB go out as 1, 1 and 0.5 MiB. The bound also makes the cast
        // to DWORD lossless.
        DWORD want = DWORD(bytes.size() - done > 0x100000 ? 0x100000 : bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, want, &put, nullptr)) {
            *code = GetLastError();
            return false;
        }
        if (put != want) {
            *code = 0;
            return false;
        }
        done += put;
    }
    return true;
}

// The file id of a handle (FileIdInfo, which Wine answers for a standard
// handle too), or where the system has none its volume and index.
bool identityOf(HANDLE file, FileIdentity* identity) {
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity->volume = id.VolumeSerialNumber;
        memcpy(identity->index, id.FileId.Identifier, sizeof identity->index);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->volume = info.dwVolumeSerialNumber;
    // The older index has 8 bytes and the field 16. The rest must be zero, because sameFile
    // compares all 16.
    memset(identity->index, 0, sizeof identity->index);
    memcpy(identity->index, &index, sizeof index);
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    if (isStandardStream(path)) return readStandardInput(bytes, error);
    if (isFolder(path)) {
        *error = "cannot open " + path + ": it is a folder, not a file";
        return false;
    }
    // Sharing for writing lets a file be read that another program holds open for writing, so its
    // size may change meanwhile. The loop below reports a file that shrank; bytes added after the
    // size was taken are not read.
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
        // An empty file gives an empty vector and true, as the loop then has nothing to do.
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
    // Every outcome after the open comes through here, carried in `ok` instead of an early return,
    // so the handle is closed exactly once.
    CloseHandle(file);
    return ok;
}

bool checkOutputPath(const std::string& path, std::string* error) {
    if (!isFolder(path)) return true;
    std::string inside = path;
    // Adds a separator only where none ends the path: "out" suggests "out\app.exe", "out/"
    // suggests "out/app.exe".
    if (inside.find_last_of("\\/") != inside.size() - 1) inside += "\\";
    *error = "the output " + path + " is a folder; give the output file's name, such as " + inside + "app.exe";
    return false;
}

bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    DWORD code = 0;
    if (isStandardStream(path)) {
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (output == nullptr || output == INVALID_HANDLE_VALUE) {
            *error = "cannot write standard output: there is none";
            return false;
        }
        // A stream has no name to swap, so the bytes go straight to it without a temporary file.
        if (writeAll(output, bytes, &code)) return true;
        *error = "cannot write standard output: " + (code == 0 ? std::string("disk full") : systemErrorText(code));
        return false;
    }
    // Asked before anything is created; otherwise a folder would be noticed only at the final
    // move, after all the writing.
    if (!checkOutputPath(path, error)) return false;
    // In the same folder, hence on the same volume, so that the final step is a rename: "new.exe"
    // is first written as "new.exe.apppack-new".
    std::string temporary = path + ".apppack-new";
    // CREATE_ALWAYS takes over a leftover of an interrupted run. Share mode 0 keeps other programs
    // from opening the file while it is incomplete.
    HANDLE file =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The temporary name is one the user never gave: the error is told of theirs.
        *error = failure("create", path, GetLastError());
        return false;
    }
    bool ok = writeAll(file, bytes, &code);
    if (!ok) {
        // A short write without an error code is a full disk.
        *error = code == 0 ? "cannot write " + path + ": disk full" : failure("write", path, code);
    }
    // The close stands on the left so that it runs even after a failed write; with the operands
    // swapped the handle would stay open then. A failed close counts as a failed write, but does
    // not replace an earlier message.
    if (!CloseHandle(file) && ok) {
        *error = failure("write", path, GetLastError());
        ok = false;
    }
    // The one step that touches `path` itself. It has to follow the close, since the handle shares
    // nothing and would block the move.
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = failure("replace", path, GetLastError());
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    // All 16 bytes must agree before the volumes matter. With equal indexes, volumes 5 and 0 count
    // as the same file, 5 and 7 do not.
    if (memcmp(a.index, b.index, sizeof a.index) != 0) return false;
    return a.volume == b.volume || a.volume == 0 || b.volume == 0;
}

bool fileIdentity(const std::string& path, bool output, FileIdentity* identity) {
    if (isStandardStream(path)) {
        HANDLE stream = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE);
        // Only a stream redirected to or from a disk file has an identity to compare.
        if (stream == nullptr || stream == INVALID_HANDLE_VALUE || GetFileType(stream) != FILE_TYPE_DISK) return false;
        return identityOf(stream, identity);
    }
    // Asks for the attributes alone and shares everything, so a file that other programs are using
    // can usually still be identified. The backup flag lets a folder be opened too. A failure to
    // open, whatever its cause, gives false.
    HANDLE file =
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = identityOf(file, identity);
    CloseHandle(file);
    return known;
}
