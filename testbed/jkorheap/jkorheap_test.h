// What tests may ask of the heap library stand-in beyond its two services.
#pragma once
#include <windows.h>

extern "C" {
// Clears the allocation count, the planned failure and the bad-release count.
void jkTestReset(void);
// Restarts the allocation count and fails allocation number n from now on
// (1 is the next one); 0 fails none, a negative n fails every allocation.
void jkTestFailAt(LONG n);
// Restarts the allocation count and fails every allocation from number n on
// (1 is the next one); 0 fails none. Replaces a planned single failure.
void jkTestFailFrom(LONG n);
// Blocks allocated and not yet released.
LONG jkTestOutstanding(void);
// Allocations asked for since the last reset or planned failure.
LONG jkTestAllocations(void);
// Releases of blocks that did not come from this heap (or came back twice).
LONG jkTestBadReleases(void);
// Size asked for by the latest allocation.
LONG jkTestLastSize(void);
}
