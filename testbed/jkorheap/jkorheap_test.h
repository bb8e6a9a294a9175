// What tests may ask of the heap library stand-in beyond its two services.
#pragma once
#include <windows.h>

extern "C" {
// Clears the bad-release count.
void jkTestReset(void);
// Blocks allocated and not yet released.
LONG jkTestOutstanding(void);
// Releases of blocks that did not come from this heap (or came back twice).
LONG jkTestBadReleases(void);
// Size asked for by the latest allocation.
LONG jkTestLastSize(void);
}
