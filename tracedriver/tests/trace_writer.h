// Where the trace writer places the block of each of its connections: one
// address per process and thread, so every connection's tag is known.
#pragma once
#include <stdint.h>

inline uintptr_t blockAddress(int process, int thread) {
    return 0x30000000u + (uintptr_t)process * 0x100000u + (uintptr_t)thread * 0x10000u;
}
