// A real database-interface driver whose behaviour the test program writes:
// its DriverEntry counts the call, remembers the block, and hands it to the
// handler that the test installed (or leaves the block alone without one).
#include <windows.h>

#include "testbed/scripted_driver/scripted_driver.h"

namespace {
volatile LONG calls = 0;
DbiCallBlock* volatile lastBlock = nullptr;
ScriptHandler handler = nullptr;
void* handlerContext = nullptr;
}  // namespace

extern "C" int32_t WINAPI scriptedDriverEntry(DbiCallBlock* block) {
    InterlockedIncrement(&calls);
    lastBlock = block;
    ScriptHandler h = handler;
    return h != nullptr ? h(block, handlerContext) : 0;
}

extern "C" void scriptSetHandler(ScriptHandler h, void* context) {
    handler = h;
    handlerContext = context;
}
extern "C" void scriptReset(void) {
    handler = nullptr;
    handlerContext = nullptr;
    calls = 0;
    lastBlock = nullptr;
}
extern "C" LONG scriptCalls(void) { return calls; }
extern "C" DbiCallBlock* scriptLastBlock(void) { return lastBlock; }
