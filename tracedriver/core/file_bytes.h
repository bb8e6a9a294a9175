// Locks of single bytes of a file at 64-bit offsets, far beyond its data:
// the system keeps them per handle, for every process and every machine
// that opens the file, and drops them when the handle closes or its process
// ends, however it ends. The trace driver's writers of one trace file meet
// through them where they share no memory.
#pragma once
#include <stdint.h>
#include <windows.h>

enum ByteLock {
    kByteLocked,   // this handle holds it now
    kByteBusy,     // somebody else holds it
    kByteNoLocks,  // the file takes no locks (the system refused otherwise)
};

// Takes the byte at once or not at all: exclusive, or shared with others
// that take it shared.
ByteLock tryLockByte(HANDLE file, uint32_t high, uint32_t low, bool exclusive);
void unlockByte(HANDLE file, uint32_t high, uint32_t low);
// True when some other handle holds the byte (shared or exclusive): it
// cannot be taken exclusively. A byte this handle holds counts as held.
bool byteHeld(HANDLE file, uint32_t high, uint32_t low);
// Takes the byte exclusively, waiting for it while somebody else holds it
// until GetTickCount64 reaches deadline: kByteBusy when it could not be had
// by then.
ByteLock lockByteBy(HANDLE file, uint32_t high, uint32_t low, ULONGLONG deadline);

// Backs off in a wait loop of the given round: spins first, then yields,
// then sleeps a millisecond at a time.
void backOff(unsigned round);
