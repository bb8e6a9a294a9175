// A traced application in miniature, for tests that need several processes
// on one trace file: loads QVTRC90.dll with the stand-ins, and on each of
// several threads runs one connection of many requests, then shuts it down.
//   trace_writer <trace file> <process index> <threads> <requests> [<elapsed> [<hang at write> [gate] [stamps]]]
// Each connection's block sits at a fixed address (see blockAddress), so that
// the parent knows every block tag without asking. Every request takes
// <elapsed> milliseconds (0 by default) by the driver's clock, so that a
// test can tell whose timing a piece of the trace is. With <hang at write>
// N the writer sets its in-write event (writerInWriteEvent) at the N-th
// write of the trace file, inside the driver's lock, and stops there for
// good: a writer for a test to kill while it holds the lock. With gate, each
// connection opens its session and then waits for writerGateEvent, so that
// the sessions of several writers are open at once. With stamps, the
// sessions write time stamps ([QVTRACE] TimeStamps=1) by a clock that
// stands still: every request starts at 2026-12-20T17:47:09.123+01:00 and
// takes 0 microseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/clock_answers.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/iat_patch.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/trace_writer.h"

namespace {

// Each thread's clock moves by `elapsed` between its two readings of a request.
DWORD elapsed = 0;
thread_local bool secondReading = false;
DWORD WINAPI elapsingTicks() {
    secondReading = !secondReading;
    return secondReading ? 1000 : 1000 + elapsed;
}

LONG hangAtWrite = 0;
volatile LONG writes = 0;
HANDLE inWrite = nullptr;
BOOL WINAPI hangingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (InterlockedIncrement(&writes) == hangAtWrite) {
        SetEvent(inWrite);
        Sleep(INFINITE);
    }
    return WriteFile(file, data, size, written, overlapped);
}

UINT WINAPI stampingSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    TraceSettings settings;
    settings.timeStamps = 1;
    return settingOf(settings, section, key, byDefault);
}

}  // namespace

int main(int argc, char** argv) {
    bool gated = false, stamped = false;
    for (int i = 7; i < argc; ++i) {
        gated = gated || strcmp(argv[i], "gate") == 0;
        stamped = stamped || strcmp(argv[i], "stamps") == 0;
    }
    if (argc < 5 || argc > 9 || (argc > 7 && !gated && !stamped) || (argc == 9 && !(gated && stamped))) {
        fprintf(stderr,
                "usage: trace_writer <trace file> <process index> <threads> <requests> [<elapsed> [<hang at write> "
                "[gate] [stamps]]]\n");
        return 2;
    }
    const char* path = argv[1];
    int process = atoi(argv[2]);
    int threads = atoi(argv[3]);
    int requests = atoi(argv[4]);
    elapsed = argc > 5 ? (DWORD)atoi(argv[5]) : 0;
    hangAtWrite = argc > 6 ? atoi(argv[6]) : 0;
    HANDLE gate = gated ? CreateEventA(nullptr, TRUE, FALSE, writerGateEvent(path).c_str()) : nullptr;

    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = elapsingTicks;
    fakes.profileInt = stamped ? stampingSettings : defaultSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr) return 3;
    if (stamped) {
        answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
        answerCounter({5000}, 10000000);
        answerTimeZone({-60, 0, 0, TIME_ZONE_ID_UNKNOWN});
        if (!patchClockImports(driver.module)) return 5;
    }
    const DriverEntry dispatcher = driver.dispatcher;
    if (hangAtWrite > 0) {
        inWrite = CreateEventA(nullptr, TRUE, FALSE, writerInWriteEvent(path, process).c_str());
        if (inWrite == nullptr) return 5;
        if (patchImport(driver.module, "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(hangingWriteFile)) ==
            nullptr)
            return 5;
    }
    rtTestSetSetting("database", "DBTraceFile", path);
    rtTestSetDateTime("12/20/2026", "05:06:07");

    std::vector<DbiCallBlock*> blocks;
    for (int t = 0; t < threads; ++t) {
        void* at = VirtualAlloc(reinterpret_cast<void*>(blockAddress(process, t)), 4096, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
        if (at != reinterpret_cast<void*>(blockAddress(process, t))) return 4;
        DbiCallBlock* b = static_cast<DbiCallBlock*>(at);
        strcpy(b->dbmsName, "TRACE SCRIPT");
        blocks.push_back(b);
    }
    std::vector<std::thread> workers;
    for (DbiCallBlock* b : blocks)
        workers.emplace_back([b, dispatcher, requests, gate] {
            b->command = DBI_CURSOR_CONNECT;
            dispatcher(b);
            if (gate != nullptr) WaitForSingleObject(gate, 60000);
            for (int r = 0; r < requests; ++r) {
                b->command = DBI_COMMIT;
                dispatcher(b);
            }
            b->command = DBI_SHUTDOWN_INTERFACE;
            dispatcher(b);
        });
    for (std::thread& w : workers) w.join();
    return 0;
}
