// Process and file helpers of the launcher's and apppack's tests.
#include "launcher/tests/support/process.h"

#include <stdio.h>

namespace {

// Only works out the name, without a trailing backslash; scratchFolder creates the folder. The
// process id keeps test programs that run at the same time apart.
std::string processFolder() {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // give an empty string here and lead to the program's folder instead.
    std::string folder = std::string(temp, n < sizeof temp ? n : 0);
    if (folder.empty()) folder = programFolder();
    if (folder.back() != '\\') folder += '\\';
    return folder + "launcher-tests-" + std::to_string(GetCurrentProcessId());
}

// Empties the folder depth first, since RemoveDirectoryA removes only an empty one. Failures are
// passed over, so a file still in use leaves its folders standing.
void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following these two entries would lead back into this folder or up into its parent.
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path);
            else DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        // Closed before the folder is removed, because an open search can keep the folder in use.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// The scratch folders go when the test program ends, unless KEEP_SCRATCH is set.
struct ScratchCleanup {
    // Set by scratchFolder, so a program that never asked for a folder deletes nothing.
    bool used = false;
    ~ScratchCleanup() {
        if (used && GetEnvironmentVariableA("KEEP_SCRATCH", nullptr, 0) == 0) removeTree(processFolder());
    }
} scratchCleanup;

// The TRUE makes the handle inheritable, without which the child could not write to it. The caller
// has to close it, and gets INVALID_HANDLE_VALUE on failure.
HANDLE captureFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Output goes to files rather than pipes, so a child that writes a lot cannot block on a full pipe
// while this function only waits. When the start fails, the result keeps its defaults.
ProcessRun runProcess(const std::string& application, const std::string& commandLine, const ProcessOptions& options) {
    ProcessRun run;
    // Gives each call its own pair of capture files.
    static int serial = 0;
    std::string base = scratchFolder("process") + "run" + std::to_string(++serial);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    if (options.captureOutput) {
        out = captureFile(base + ".out");
        err = captureFile(base + ".err");
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    if (options.useShowWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = options.showWindow;
    }
    // CreateProcessA takes a writable, NUL-terminated buffer, so the line is copied.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    PROCESS_INFORMATION process{};
    run.started = CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, options.captureOutput, 0,
                                 nullptr, nullptr, &startup, &process) != 0;
    // The child holds its own copies. Ours must go, since DeleteFileA below fails while a handle
    // without delete sharing is open.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (!run.started) return run;
    run.finished = WaitForSingleObject(process.hProcess, options.timeoutMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        // TerminateProcess does not wait for the end; the second wait lets the exit code become 99
        // before it is read.
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (options.captureOutput) {
        run.out = readText(base + ".out");
        run.err = readText(base + ".err");
        DeleteFileA((base + ".out").c_str());
        DeleteFileA((base + ".err").c_str());
    }
    return run;
}

// A failed or cut-off path counts as empty and yields ".\", so the result is never empty and ends
// in a separator.
std::string programFolder() {
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n < sizeof path ? n : 0);
    size_t cut = folder.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".\\") : folder.substr(0, cut + 1);
}

// CreateDirectoryA makes one level at a time, so the process folder comes first. A folder that
// exists is kept with its contents: a second call with the same name returns the same one, as
// runProcess does with "process".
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
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes;
    readBytes(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write, and a failure to
    // flush counts as well.
    return fclose(f) == 0 && ok;
}

bool writeText(const std::string& path, const std::string& text) {
    return writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// True for a folder too, since it also has attributes.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
