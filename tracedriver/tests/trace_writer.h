// The trace writer (trace_writer.cpp), a traced application in miniature
// for tests with several processes on one trace file: where it places the
// block of each of its connections (one address per process and thread, so
// every connection's tag is known), and how a test starts one.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/support/process.h"

inline uintptr_t blockAddress(int process, int thread) {
    return 0x30000000u + (uintptr_t)process * 0x100000u + (uintptr_t)thread * 0x10000u;
}

// Names of the events of the writers of one trace file: test programs that
// run at once in one Wine prefix share its named objects, so each name
// carries a number made of the trace file's path.
inline std::string writerEventName(const std::string& tracePath, const char* what) {
    uint32_t h = 2166136261u;
    for (char c : tracePath) h = (h ^ (uint8_t)c) * 16777619u;
    return "qvtrc90-trace-writer-" + std::to_string(h) + "-" + what;
}

// The event a writer started with hangAtWrite sets when it has reached that
// write of the trace file (and holds the file's lock).
inline std::string writerInWriteEvent(const std::string& tracePath, int process) {
    return writerEventName(tracePath, ("in-write-" + std::to_string(process)).c_str());
}

// The event that writers started with waitAtGate wait for, once every one
// of their sessions is open.
inline std::string writerGateEvent(const std::string& tracePath) { return writerEventName(tracePath, "gate"); }

// The event a writer started with holdAtEnd sets once every one of its
// connections has made its requests, and the event they then wait for
// before they end their sessions.
inline std::string writerRequestsDoneEvent(const std::string& tracePath, int process) {
    return writerEventName(tracePath, ("requests-done-" + std::to_string(process)).c_str());
}
inline std::string writerEndGateEvent(const std::string& tracePath) { return writerEventName(tracePath, "end-gate"); }

struct WriterOptions {
    int threads = 1;
    int requests = 1;
    int elapsed = 0;          // milliseconds every request takes
    int hangAtWrite = 0;      // when set: the writer stops for good inside that write of the trace file
    bool waitAtGate = false;  // when set: with its sessions open, the writer waits for writerGateEvent
    bool timeStamps = false;  // when set: TimeStamps=1, by a clock that stands still (see trace_writer.cpp)
    bool fileLock = false;    // when set: FileLock=1, the writer keeps to the file lock
    int stallAtWrite = 0;     // when set: that write of the trace file sets the in-write event,
    int stallMs = 0;          // waits this long, then writes
    bool holdAtEnd = false;   // when set: the writer sets writerRequestsDoneEvent, waits for writerEndGateEvent
};

// Starts trace_writer.exe (beside the running test program) as process
// number `process`; false when it cannot be started.
inline bool startTraceWriter(const std::string& tracePath, int process, const WriterOptions& o,
                             PROCESS_INFORMATION* started) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string program = self;
    program = program.substr(0, program.find_last_of('\\') + 1) + "trace_writer.exe";
    std::string command =
        "trace_writer.exe \"" + tracePath + "\" " + std::to_string(process) + " " + std::to_string(o.threads) + " " +
        std::to_string(o.requests) + " " + std::to_string(o.elapsed) + " " + std::to_string(o.hangAtWrite) +
        (o.waitAtGate ? " gate" : "") + (o.timeStamps ? " stamps" : "") + (o.fileLock ? " filelock" : "") +
        (o.holdAtEnd ? " hold" : "") +
        (o.stallAtWrite > 0 ? " stall=" + std::to_string(o.stallAtWrite) + ":" + std::to_string(o.stallMs) : "");
    return startProcess(program, command, started);
}

// Starts `count` writers, numbered from `first`, all with the same options.
inline bool startTraceWriters(const std::string& tracePath, int first, int count, const WriterOptions& o,
                              std::vector<PROCESS_INFORMATION>* started) {
    for (int p = first; p < first + count; ++p) {
        PROCESS_INFORMATION pi;
        if (!startTraceWriter(tracePath, p, o, &pi)) return false;
        started->push_back(pi);
    }
    return true;
}

// Waits up to `bound` milliseconds for each writer to end, then forgets
// them (one still running by then is ended); returns how many did not end
// by themselves with exit code 0.
inline int awaitTraceWriters(std::vector<PROCESS_INFORMATION>* writers, DWORD bound) {
    int failed = 0;
    for (PROCESS_INFORMATION& pi : *writers) {
        DWORD code = 1;
        if (WaitForSingleObject(pi.hProcess, bound) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code) ||
            code != 0)
            ++failed;
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    writers->clear();
    return failed;
}
