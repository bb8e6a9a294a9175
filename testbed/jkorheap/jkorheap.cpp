// Stand-in for the runtime's heap library: allocate (ordinal 13) and release
// (ordinal 16), counting what is outstanding, so that tests can prove every
// block comes back (tests fail allocations from outside, through the
// importing module's fault plan). Blocks carry a guard word, so a release of
// a block that did not come from here is counted, not executed.
#include <windows.h>

#include "testbed/jkorheap/jkorheap_test.h"

#include "tracedriver/core/dbi.h"

namespace {

const uint32_t kLive = 0x4A4B4C56;  // "VLKJ"
const uint32_t kDead = 0x4A4B4444;

struct Header {
    uint32_t guard;
    uint32_t size;
};

volatile LONG outstanding = 0;
volatile LONG badReleases = 0;
volatile LONG lastSize = 0;

}  // namespace

extern "C" void* WINAPI jkAlloc(uint32_t size) {
    InterlockedExchange(&lastSize, (LONG)size);
    Header* h = static_cast<Header*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Header) + (size ? size : 1)));
    if (h == nullptr) return nullptr;
    h->guard = kLive;
    h->size = size;
    FillMemory(h + 1, size, 0xCD);  // nothing may rely on fresh memory being zero
    InterlockedIncrement(&outstanding);
    return h + 1;
}

extern "C" void WINAPI jkFree(void* block) {
    if (block == nullptr) return;
    Header* h = static_cast<Header*>(block) - 1;
    if (h->guard != kLive) {
        InterlockedIncrement(&badReleases);
        return;
    }
    h->guard = kDead;
    FillMemory(block, h->size, 0xDD);
    HeapFree(GetProcessHeap(), 0, h);
    InterlockedDecrement(&outstanding);
}

extern "C" void jkTestReset(void) { InterlockedExchange(&badReleases, 0); }

extern "C" LONG jkTestOutstanding(void) { return outstanding; }
extern "C" LONG jkTestBadReleases(void) { return badReleases; }
extern "C" LONG jkTestLastSize(void) { return lastSize; }
