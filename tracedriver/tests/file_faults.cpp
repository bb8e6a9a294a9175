// The failing file calls of file_faults.h: each fails as the system reports
// that failure (a result and a last error), or else does the real call.
#include "tracedriver/tests/file_faults.h"

namespace {

bool never() { return false; }

HANDLE WINAPI fakeCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                              DWORD flags, HANDLE templateFile) {
    if (fileCallFails()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

DWORD WINAPI fakeSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    if (fileCallFails()) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    return SetFilePointer(file, distance, high, method);
}

BOOL WINAPI fakeWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (fileCallFails()) {
        if (written != nullptr) *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WriteFile(file, data, size, written, overlapped);
}

// The handle is closed all the same: only the report fails.
BOOL WINAPI fakeCloseHandle(HANDLE handle) {
    BOOL closed = CloseHandle(handle);
    if (fileCallFails()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return closed;
}

BOOL WINAPI fakeLockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
    if (fileCallFails()) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return LockFileEx(file, flags, reserved, low, high, at);
}

// The region is unlocked all the same: only the report fails.
BOOL WINAPI fakeUnlockFileEx(HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
    BOOL unlocked = UnlockFileEx(file, reserved, low, high, at);
    if (fileCallFails()) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    return unlocked;
}

}  // namespace

bool (*fileCallFails)() = never;

const FileFake kFileFakes[6] = {
    {"CreateFileA", reinterpret_cast<void*>(fakeCreateFileA)},
    {"SetFilePointer", reinterpret_cast<void*>(fakeSetFilePointer)},
    {"WriteFile", reinterpret_cast<void*>(fakeWriteFile)},
    {"CloseHandle", reinterpret_cast<void*>(fakeCloseHandle)},
    {"LockFileEx", reinterpret_cast<void*>(fakeLockFileEx)},
    {"UnlockFileEx", reinterpret_cast<void*>(fakeUnlockFileEx)},
};
