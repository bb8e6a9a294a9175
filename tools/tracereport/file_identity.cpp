// File identities: GetFileInformationByHandle on Windows, stat elsewhere.
#include "tools/tracereport/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tracereport {

#ifdef _WIN32
namespace {
// Leaves the handle open: the caller closes what it opened, and standard input's stays usable.
FileIdentity ofHandle(HANDLE h) {
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info;
    // For a pipe or a console known stays false, so its identity compares unequal even to itself.
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        // Halves 1 and 2 give 0x100000002; the cast widens first, as a 32-bit value cannot be
        // shifted by 32.
        id.index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }
    return id;
}
}  // namespace

FileIdentity identityOf(const std::string& path) {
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
    // stat follows links, so a link gets its target's identity; if the call fails, && keeps the
    // unset st from being read.
    if ((path == "-" ? fstat(0, &st) : stat(path.c_str(), &st)) == 0 && S_ISREG(st.st_mode)) {
        id.known = true;
        id.device = (uint64_t)st.st_dev;
        id.index = (uint64_t)st.st_ino;
    }
    return id;
}
#endif

}  // namespace tracereport
