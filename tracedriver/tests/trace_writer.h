// The trace writer (trace_writer.cpp), a traced application in miniature
// for tests with several processes on one trace file: where it places the
// block of each of its connections (one address per process and thread, so
// every connection's tag is known), and how a test starts one.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>

inline uintptr_t blockAddress(int process, int thread) {
    return 0x30000000u + (uintptr_t)process * 0x100000u + (uintptr_t)thread * 0x10000u;
}

// The event a writer started with hangAtWrite sets when it has reached that
// write of the trace file (and holds the file's lock).
inline std::string writerInWriteEvent(int process) { return "qvtrc90-trace-writer-" + std::to_string(process) + "-in-write"; }

struct WriterOptions {
    int threads = 1;
    int requests = 1;
    int elapsed = 0;      // milliseconds every request takes
    int hangAtWrite = 0;  // when set: the writer stops for good inside that write of the trace file
};

// Starts trace_writer.exe (beside the running test program) as process
// number `process`; false when it cannot be started.
inline bool startTraceWriter(const std::string& tracePath, int process, const WriterOptions& o,
                             PROCESS_INFORMATION* started) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string program = self;
    program = program.substr(0, program.find_last_of('\\') + 1) + "trace_writer.exe";
    std::string command = "trace_writer.exe \"" + tracePath + "\" " + std::to_string(process) + " " +
                          std::to_string(o.threads) + " " + std::to_string(o.requests) + " " +
                          std::to_string(o.elapsed) + " " + std::to_string(o.hangAtWrite);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    *started = {};
    return CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          started) != FALSE;
}
