// A traced application in miniature, for tests that need several processes
// on one trace file: loads QVTRC90.dll with the stand-ins, and on each of
// several threads runs one connection of many requests, then shuts it down.
//   trace_writer <trace file> <process index> <threads> <requests> [<elapsed> [<hang at write> [words...]]]
// Each connection's block sits at a fixed address (see blockAddress), so that
// the parent knows every block tag without asking. Every request takes
// <elapsed> milliseconds (0 by default) by the driver's clock, so that a
// test can tell whose timing a piece of the trace is. With <hang at write>
// N the writer sets its in-write event (writerInWriteEvent) at the N-th
// write of the trace file, inside the driver's lock, and stops there for
// good: a writer for a test to kill while it holds the lock. The words:
//   gate       each connection opens its session and then waits for
//              writerGateEvent, so that the sessions of several writers are
//              open at once
//   stamps     the sessions write time stamps ([QVTRACE] TimeStamps=1) by a
//              clock that stands still: every request starts at
//              2026-12-20T17:47:09.123+01:00 and takes 0 microseconds
//   filelock   the profile asks for the file lock ([QVTRACE] FileLock=1)
//   stall=N:D  the N-th write of the trace file sets the in-write event,
//              sleeps D milliseconds and then writes: a writer that stops
//              inside an append and goes on
//   hold       once its requests are done, each connection sets
//              writerRequestsDoneEvent and waits for writerEndGateEvent
//              before it ends its session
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

LONG hangAtWrite = 0, stallAtWrite = 0;
DWORD stallMs = 0;
volatile LONG writes = 0;
HANDLE inWrite = nullptr;
const char* tracePath = nullptr;

// Whether the handle is one of the trace file: the driver writes other
// files too (a companion's first form, say), and those writes do not count.
bool isTraceFile(HANDLE file) {
    static BY_HANDLE_FILE_INFORMATION trace = {};
    static volatile LONG known = 0;
    if (known == 0) {
        HANDLE h = CreateFileA(tracePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL got = GetFileInformationByHandle(h, &trace);
        CloseHandle(h);
        if (!got) return false;
        InterlockedExchange(&known, 1);
    }
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) && info.dwVolumeSerialNumber == trace.dwVolumeSerialNumber &&
           info.nFileIndexHigh == trace.nFileIndexHigh && info.nFileIndexLow == trace.nFileIndexLow;
}

BOOL WINAPI pausingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (isTraceFile(file)) {
        const LONG n = InterlockedIncrement(&writes);
        if (n == hangAtWrite) {
            SetEvent(inWrite);
            Sleep(INFINITE);
        }
        if (n == stallAtWrite) {
            SetEvent(inWrite);
            Sleep(stallMs);
        }
    }
    return WriteFile(file, data, size, written, overlapped);
}

TraceSettings settings;
UINT WINAPI chosenSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    return settingOf(settings, section, key, byDefault);
}

}  // namespace

int main(int argc, char** argv) {
    bool gated = false, stamped = false, held = false, known = argc >= 5;
    for (int i = 7; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "gate") == 0)
            gated = true;
        else if (strcmp(word, "stamps") == 0)
            stamped = true;
        else if (strcmp(word, "filelock") == 0)
            settings.fileLock = 1;
        else if (strcmp(word, "hold") == 0)
            held = true;
        else if (strncmp(word, "stall=", 6) == 0 && strchr(word, ':') != nullptr) {
            stallAtWrite = atoi(word + 6);
            stallMs = (DWORD)atoi(strchr(word, ':') + 1);
        } else
            known = false;
    }
    if (!known) {
        fprintf(stderr,
                "usage: trace_writer <trace file> <process index> <threads> <requests> [<elapsed> [<hang at write> "
                "[gate] [stamps] [filelock] [stall=N:D] [hold]]]\n");
        return 2;
    }
    const char* path = argv[1];
    tracePath = path;
    int process = atoi(argv[2]);
    int threads = atoi(argv[3]);
    int requests = atoi(argv[4]);
    elapsed = argc > 5 ? (DWORD)atoi(argv[5]) : 0;
    hangAtWrite = argc > 6 ? atoi(argv[6]) : 0;
    settings.timeStamps = stamped ? 1 : 0;
    HANDLE gate = gated ? CreateEventA(nullptr, TRUE, FALSE, writerGateEvent(path).c_str()) : nullptr;
    HANDLE done = held ? CreateEventA(nullptr, TRUE, FALSE, writerRequestsDoneEvent(path, process).c_str()) : nullptr;
    HANDLE endGate = held ? CreateEventA(nullptr, TRUE, FALSE, writerEndGateEvent(path).c_str()) : nullptr;

    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = elapsingTicks;
    fakes.profileInt = chosenSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr) return 3;
    if (stamped) {
        answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
        answerCounter({5000}, 10000000);
        answerTimeZone({-60, 0, 0, TIME_ZONE_ID_UNKNOWN});
        if (!patchClockImports(driver.module)) return 5;
    }
    const DriverEntry dispatcher = driver.dispatcher;
    if (hangAtWrite > 0 || stallAtWrite > 0) {
        inWrite = CreateEventA(nullptr, TRUE, FALSE, writerInWriteEvent(path, process).c_str());
        if (inWrite == nullptr) return 5;
        if (patchImport(driver.module, "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(pausingWriteFile)) ==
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
    volatile LONG running = threads;
    for (DbiCallBlock* b : blocks)
        workers.emplace_back([b, dispatcher, requests, gate, done, endGate, &running] {
            b->command = DBI_CURSOR_CONNECT;
            dispatcher(b);
            if (gate != nullptr) WaitForSingleObject(gate, 60000);
            for (int r = 0; r < requests; ++r) {
                b->command = DBI_COMMIT;
                dispatcher(b);
            }
            if (done != nullptr) {
                if (InterlockedDecrement(&running) == 0) SetEvent(done);
                WaitForSingleObject(endGate, 60000);
            }
            b->command = DBI_SHUTDOWN_INTERFACE;
            dispatcher(b);
        });
    for (std::thread& w : workers) w.join();
    return 0;
}
