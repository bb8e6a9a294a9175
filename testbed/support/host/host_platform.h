// Controls of the host build's stand-ins for the system: which ANSI code
// page the byte classification follows, and the heap library's count of
// blocks not yet given back.
#pragma once

#include <stdint.h>

extern "C" {
// 1252 (single-byte) or 932 (double-byte); any other value is taken as 1252.
// Until one is chosen: 932 when WINE_CODEPAGE says so, else 1252.
void hostUseCodePage(unsigned codePage);
unsigned hostCodePage(void);
// Blocks from jkAlloc not yet given to jkFree.
long hostHeapOutstanding(void);
}
