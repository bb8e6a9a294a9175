// A real database-interface driver whose behaviour the test program writes:
// its DriverEntry counts the call, remembers the block (and, for the calling
// thread, a copy of it as it arrived), starts the request with no error, as
// every real driver does (errorCode, driverReturnCode and errorText
// cleared: a runtime does not clear them between requests), and hands the
// block to the handler that the test installed (or leaves it so without
// one).
#include <string.h>
#include <windows.h>

#include "testbed/scripted_driver/scripted_driver.h"

namespace {
volatile LONG calls = 0;
DbiCallBlock* volatile lastBlock = nullptr;
ScriptHandler handler = nullptr;
void* handlerContext = nullptr;

// Each thread's copy of the block it last sent, as the entry received it.
struct ArrivalSlot {
    DWORD index;
    ArrivalSlot() : index(TlsAlloc()) {}
} arrivalSlot;

// The thread's last error is the caller's here, and TlsGetValue clears it.
DbiCallBlock* arrivalCopy() {
    const DWORD lastError = GetLastError();
    void* copy = TlsGetValue(arrivalSlot.index);
    if (copy == nullptr) {
        copy = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DbiCallBlock));
        TlsSetValue(arrivalSlot.index, copy);
    }
    SetLastError(lastError);
    return static_cast<DbiCallBlock*>(copy);
}
}  // namespace

extern "C" int32_t WINAPI scriptedDriverEntry(DbiCallBlock* block) {
    InterlockedIncrement(&calls);
    lastBlock = block;
    if (DbiCallBlock* copy = arrivalCopy()) memcpy(copy, block, sizeof *copy);
    block->errorCode = 0;
    block->driverReturnCode = 0;
    block->errorText[0] = 0;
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
extern "C" const DbiCallBlock* scriptArrival(void) { return arrivalCopy(); }
