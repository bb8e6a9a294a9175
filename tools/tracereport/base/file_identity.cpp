// File identities: GetFileInformationByHandle on Windows, stat elsewhere;
// and what a path names, told before a file of the report's own is read.
#include "tools/tracereport/base/file_identity.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace tracereport {

#ifdef _WIN32
namespace {
// The result stays unknown for an invalid or null handle and for a pipe or console, and an unknown
// identity compares equal to nothing, itself included. The handle remains the caller's to close.
FileIdentity ofHandle(HANDLE h) {
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        // The two 32-bit halves make one 64-bit index: high 1 and low 2 give 0x100000002.
        id.index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }
    return id;
}
}  // namespace

FileIdentity identityOf(const std::string& path) {
    // The standard handle belongs to the process, so it is not closed here, unlike the one opened
    // below.
    if (path == "-") return ofHandle(GetStdHandle(STD_INPUT_HANDLE));
    // No access asked for: only the file's attributes, whoever holds it open.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity id = ofHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
}
#else
FileIdentity identityOf(const std::string& path) {
    struct stat st;
    FileIdentity id;
    // Descriptor 0 is asked directly, since standard input has no path; only a regular file gets
    // an identity.
    if ((path == "-" ? fstat(0, &st) : stat(path.c_str(), &st)) == 0 && S_ISREG(st.st_mode)) {
        id.known = true;
        id.device = (uint64_t)st.st_dev;
        id.index = (uint64_t)st.st_ino;
    }
    return id;
}
#endif

std::string reasonOf(int error) {
    struct Reason {
        int error;
        const char* words;
    };
    // The entry for 0 serves callers whose errno was cleared and never set; codes not listed fall
    // through to strerror.
    static const Reason kReasons[] = {{ENOENT, "no such file"},
                                      {EACCES, "permission denied"},
                                      {EISDIR, "it is a folder"},
                                      {ENOSPC, "no room left on the device"},
                                      {0, "the system gave no reason"}};
    for (const Reason& r : kReasons)
        if (r.error == error) return r.words;
    return strerror(error);
}

std::string notWrittenWhy(const std::string& path, int error) {
    struct stat st;
    // The folder check comes first because opening a folder for writing can report a plain access
    // error on Windows.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return reasonOf(EISDIR);
    // Opening for writing creates a missing file, so ENOENT here means a folder on the way is
    // missing.
    return error == ENOENT ? "no such folder" : reasonOf(error);
}

// On success the caller owns the stream, positioned at its start, and why is left untouched.
FILE* openRegularFile(const std::string& path, uint64_t limit, std::string& why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = reasonOf(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        why = reasonOf(EISDIR);
        return nullptr;
    }
    // Tested before fopen, because opening a named pipe can block until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file (a device, a pipe, ...)";
        return nullptr;
    }
    errno = 0;
    FILE* f = fopen(path.c_str(), "rb");
    uint64_t size = 0;
    if (f == nullptr) {
        why = reasonOf(errno);
        return nullptr;
    }
    // sizeOf leaves the position at the end, hence the seek back to 0.
    if (!sizeOf(f, size) || !seekTo(f, 0)) {
        why = "its size cannot be told";
    } else if (size > limit) {
        // A file of exactly limit bytes passes. The shift gives whole MiB: 67108864 >> 20 is 64.
        why = "larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(size) + " bytes)";
    } else {
        return f;
    }
    fclose(f);
    return nullptr;
}

bool seekTo(FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, (__int64)offset, SEEK_SET) == 0;
#else
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
}

bool sizeOf(FILE* f, uint64_t& size) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(f);
#endif
    if (end < 0) return false;
    size = (uint64_t)end;
    return true;
}

#ifdef _WIN32
std::string machineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    // Goes in as the buffer's capacity and comes back as the name's length without its terminator.
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string fullPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small, n is the size needed, so the buffer is not read.
    return n == 0 || n >= sizeof full ? path : std::string(full, n);
}
#else
std::string machineName() {
    // Zero filling and the length one short keep a truncated name terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

std::string fullPath(const std::string& path) {
    // realpath allocates the result, which is freed below after copying; it fails for a path that
    // does not exist.
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) return path;
    std::string s = full;
    free(full);
    return s;
}
#endif

}  // namespace tracereport
