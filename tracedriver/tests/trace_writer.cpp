// A traced application in miniature, for tests that need several processes
// on one trace file: loads QVTRC90.dll with the stand-ins, and on each of
// several threads runs one connection of many requests, then shuts it down.
//   trace_writer <trace file> <process index> <threads> <requests>
// Each connection's block sits at a fixed address (see blockAddress), so that
// the parent knows every block tag without asking.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/driver_fakes.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/trace_writer.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: trace_writer <trace file> <process index> <threads> <requests>\n");
        return 2;
    }
    const char* path = argv[1];
    int process = atoi(argv[2]);
    int threads = atoi(argv[3]);
    int requests = atoi(argv[4]);

    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = fixedTicks;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr) return 3;
    const DriverEntry dispatcher = driver.dispatcher;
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
        workers.emplace_back([b, dispatcher, requests] {
            b->command = DBI_CURSOR_CONNECT;
            dispatcher(b);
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
