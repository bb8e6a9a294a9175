// Files of the tests: whole-file reading (also of a trace file that a module
// still holds open) and writing, the program's folder and scratch folders
// that go when the test program ends.
#include "testbed/support/files.h"
#include "tracedriver/core/companion_layout.h"

#include <stdio.h>

#include "tracedriver/core/companion_layout.h"

namespace {

std::string processFolder() {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // A return of 0 is a failure, and one larger than the buffer is the size it would have needed;
    // both give an empty string, and the program's folder steps in.
    std::string folder = std::string(temp, n < sizeof temp ? n : 0);
    if (folder.empty()) folder = programFolder();
    if (folder.back() != '\\') folder += '\\';
    return folder + "qv-tests-" + std::to_string(GetCurrentProcessId());
}

// Works depth first, because RemoveDirectoryA only takes an empty folder. Failed deletions are
// passed over: a file that cannot be deleted stays, and so do the folders above it.
void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following ".." would climb out of the scratch folder and delete its neighbours.
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        // The search handle has to be closed before the folder it searches can go.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// The scratch folders go when the test program ends, unless KEEP_SCRATCH is set.
struct ScratchCleanup {
    bool used = false;
    ~ScratchCleanup() {
        // With no buffer the call returns the size needed, terminator included, so 0 means the
        // variable is not set.
        if (used && GetEnvironmentVariableA("KEEP_SCRATCH", nullptr, 0) == 0) removeTree(processFolder());
    }
} scratchCleanup;

}  // namespace

std::string programFolder() {
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path cut short returns the full buffer size; it is dropped here, and the result becomes
    // the current folder, ".\".
    std::string folder(path, n < sizeof path ? n : 0);
    size_t cut = folder.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".\\") : folder.substr(0, cut + 1);
}

// CreateDirectoryA makes one level at a time, hence the process folder first. An existing folder
// is no error: a second call with the same name returns the same folder with its contents.
std::string scratchFolder(const char* name) {
    std::string folder = processFolder();
    CreateDirectoryA(folder.c_str(), nullptr);
    scratchCleanup.used = true;
    folder += std::string("\\") + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\";
}

bool readBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // Shared every way: the file may still be open in a module under test.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint8_t buffer[65536];
    DWORD n = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file. A failed read also ends the loop, but
    // returns false with the bytes read so far kept.
    while ((ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0) && n > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    CloseHandle(h);
    return ok;
}

// A file that cannot be opened reads as empty text; runOnHost takes an empty status for a command
// that did not finish.
std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes;
    readBytes(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs after a short write too; its own result counts because it
    // flushes buffered bytes.
    return fclose(f) == 0 && ok;
}

bool writeText(const std::string& path, const std::string& text) {
    return writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

// The name of one form in the trace file's folder, from its identity.
std::string companionPath(const std::string& tracePath, const BY_HANDLE_FILE_INFORMATION& info, const char* format) {
    char name[64];
    snprintf(name, sizeof name, format, (unsigned long)info.dwVolumeSerialNumber, (unsigned long)info.nFileIndexHigh,
             (unsigned long)info.nFileIndexLow);
    const size_t slash = tracePath.find_last_of("\\/");
    // A path without a folder gives the bare name, relative to the current folder.
    return (slash == std::string::npos ? std::string() : tracePath.substr(0, slash + 1)) + name;
}

}  // namespace

std::vector<std::string> companionPathsOf(const std::string& tracePath) {
    // Access 0 asks for attributes only, so a writer's sharing mode does not stop it.
    HANDLE h = CreateFileA(tracePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info = {};
    const BOOL known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known) return {};
    // companionPathOf takes the first entry, so the order matters.
    return {companionPath(tracePath, info, companion::kNameFormat),
            companionPath(tracePath, info, "qvtrace-%08lx-%08lx%08lx.lck")};
}

std::string companionPathOf(const std::string& tracePath) {
    const std::vector<std::string> paths = companionPathsOf(tracePath);
    return paths.empty() ? std::string() : paths[0];
}

void removeCompanions(const std::string& folder) {
    // An empty folder stays empty and means the current one; adding a backslash would search the
    // drive's root.
    const std::string dir = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "qvtrace-*.lck").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do DeleteFileA((dir + found.cFileName).c_str());
    while (FindNextFileA(h, &found));
    FindClose(h);
}
