// Single-byte locks of a file by LockFileEx, and the wait for one within a
// deadline: the system's own wait has no bound, so a byte held by a writer
// that is stuck (or by anybody who can open the file) is asked for again
// and again until the deadline.
#include "tracedriver/core/file_bytes.h"

ByteLock tryLockByte(HANDLE file, uint32_t high, uint32_t low, bool exclusive) {
    OVERLAPPED at = {};
    at.Offset = low;
    at.OffsetHigh = high;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(file, flags, 0, 1, 0, &at) != FALSE) return kByteLocked;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? kByteBusy : kByteNoLocks;
}

void unlockByte(HANDLE file, uint32_t high, uint32_t low) {
    OVERLAPPED at = {};
    at.Offset = low;
    at.OffsetHigh = high;
    UnlockFileEx(file, 0, 1, 0, &at);
}

bool byteHeld(HANDLE file, uint32_t high, uint32_t low) {
    const ByteLock got = tryLockByte(file, high, low, true);
    if (got == kByteLocked) unlockByte(file, high, low);
    return got == kByteBusy;
}

void backOff(unsigned round) {
    if (round < 64)
        YieldProcessor();
    else if (round < 128)
        Sleep(0);
    else
        Sleep(1);
}

ByteLock lockByteBy(HANDLE file, uint32_t high, uint32_t low, ULONGLONG deadline) {
    for (unsigned round = 0;; ++round) {
        const ByteLock got = tryLockByte(file, high, low, true);
        if (got != kByteBusy || GetTickCount64() >= deadline) return got;
        // Every try is a call to the system, itself a short wait: yield
        // between the first tries, then one a millisecond.
        if (round < 32)
            Sleep(0);
        else
            Sleep(1);
    }
}
