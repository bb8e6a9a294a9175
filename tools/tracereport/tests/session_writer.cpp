// A traced application in miniature for the report's tests with several
// processes: loads QVTRC90.dll with the stand-ins and runs, on threads of
// its own, connections of the plan on one trace file.
//   session_writer <trace file> <first connection id> <connections> <statements> [block address [start]]
// With a block address (hexadecimal), connection c's block sits at that
// address plus c * 0x10000: two processes given the same one write with the
// same block tags. With a start name, the process is ready once the driver
// is loaded: it releases the semaphore "<start>-ready" and waits for the
// event "<start>-go", so that processes started together also write together.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "tools/tracereport/tests/session_plan.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        fprintf(stderr,
                "usage: session_writer <trace file> <first connection id> <connections> <statements> [block address "
                "[start]]\n");
        return 2;
    }
    const uintptr_t fixed = argc >= 6 ? (uintptr_t)strtoul(argv[5], nullptr, 16) : 0;
    const int first = atoi(argv[2]), connections = atoi(argv[3]), statements = atoi(argv[4]);
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = plannedTicks;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr) return 3;
    rtTestSetSetting("database", "DBTraceFile", argv[1]);
    rtTestSetDateTime("12/20/2026", "05:06:07");
    installPlannedAnswers();
    if (argc == 7) {
        const std::string start = argv[6];
        HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, (start + "-ready").c_str());
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (start + "-go").c_str());
        if (ready == nullptr || go == nullptr) return 5;
        ReleaseSemaphore(ready, 1, nullptr);
        if (WaitForSingleObject(go, 120000) != WAIT_OBJECT_0) return 6;
        CloseHandle(ready);
        CloseHandle(go);
    }
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            DbiCallBlock* block;
            TestBlock* owned = nullptr;
            if (fixed != 0) {
                void* at = reinterpret_cast<void*>(fixed + (uintptr_t)c * 0x10000u);
                block = static_cast<DbiCallBlock*>(VirtualAlloc(at, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
                if (block != at) ExitProcess(4);
                lstrcpynA(block->dbmsName, "TRACE SCRIPT", sizeof block->dbmsName);
            } else {
                owned = newTestBlock("TRACE SCRIPT");
                block = &owned->block;
            }
            Planned planned;
            runConnection(driver.dispatcher, block, first + c, statements, planned);
            delete owned;
        });
    for (std::thread& t : threads) t.join();
    return 0;
}
