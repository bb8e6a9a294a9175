// Starting a test's program under Wine with an exact command line, its
// output captured through files of the scratch folder.
#include "testbed/support/process.h"

#include "testbed/support/files.h"

namespace {

// TRUE in the security attributes makes the handle inheritable; without it the child could not
// write through it. CREATE_ALWAYS empties a file left under the same name by an earlier test
// process, so the text read back is this run's alone.
HANDLE captureFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritedFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS opens an existing file with its position at 0, where the child would overwrite
    // the old text. An inherited handle shares its position with this one, so moving it to the end
    // here makes the child append.
    if (file != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0) SetFilePointer(file, 0, nullptr, FILE_END);
    return file;
}

}  // namespace

bool startProcess(const std::string& application, const std::string& commandLine, PROCESS_INFORMATION* started) {
    // CreateProcessA takes the command line as a non-const pointer, so it gets a NUL-terminated
    // copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    *started = {};
    return CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          started) != 0;
}

ProcessRun runProcess(const std::string& application, const std::string& commandLine, const ProcessOptions& options) {
    ProcessRun run;
    // Counts the runs of this process, so that each has capture files of its own: run1.out and
    // run1.err, then run2.out and run2.err.
    static int serial = 0;
    std::string base = scratchFolder("process") + "run" + std::to_string(++serial);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    if (options.captureOutput) {
        out = options.outputFile.empty() ? captureFile(base + ".out")
                                         : inheritedFile(options.outputFile, GENERIC_WRITE, OPEN_ALWAYS);
        err = captureFile(base + ".err");
        if (!options.inputFile.empty()) in = inheritedFile(options.inputFile, GENERIC_READ, OPEN_EXISTING);
        startup.dwFlags |= STARTF_USESTDHANDLES;
        // STARTF_USESTDHANDLES replaces all three handles together, so standard input needs a
        // value even when no input file is named or it did not open.
        startup.hStdInput = in != INVALID_HANDLE_VALUE ? in : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    if (options.useShowWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = options.showWindow;
    }
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    PROCESS_INFORMATION process{};
    // Handles are inherited just when output is captured; otherwise the child gets none of this
    // process's inheritable handles.
    run.started = CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, options.captureOutput, 0, nullptr,
                                 nullptr, &startup, &process) != 0;
    // The child holds its own copies by now. These are closed before the early return, so a failed
    // start leaves no handle open either.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!run.started) return run;
    run.finished = WaitForSingleObject(process.hProcess, options.timeoutMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(process.hProcess, 99);
        // TerminateProcess returns before the process is gone. Waiting lets the exit code become
        // 99 instead of the still-running value, and lets the capture files be closed before they
        // are read and deleted.
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (options.captureOutput) {
        // With an outputFile the text stays in that file and run.out stays empty.
        if (options.outputFile.empty()) run.out = readText(base + ".out");
        run.err = readText(base + ".err");
        DeleteFileA((base + ".out").c_str());
        DeleteFileA((base + ".err").c_str());
    }
    return run;
}
