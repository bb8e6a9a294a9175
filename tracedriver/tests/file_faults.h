// Failing stand-ins for the trace file's system calls, for tests that patch
// them into the driver's imports. Each fake asks fileCallFails() whether this
// call fails; a handle or a lock is still released when only its report fails.
#pragma once
#include <windows.h>

// Set by the test: true when the call at hand is to fail.
extern bool (*fileCallFails)();

struct FileFake {
    const char* function;  // as KERNEL32 exports it
    void* replacement;
};
// CreateFileA, SetFilePointer, WriteFile, CloseHandle, LockFileEx, UnlockFileEx.
extern const FileFake kFileFakes[6];
