// Recording, stubbing and replaying the trace driver's file calls.
#include "bench/file_calls.h"

#include <stdio.h>

#include "testbed/support/iat_patch.h"

namespace {

typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Shared by the whole process, as a plain WriteFile replacement has no object to reach its log
// through. Keep one recorder alive at a time: a second would take over the log.
TextLog* recording = nullptr;
WriteFileFn passOn = nullptr;

BOOL WINAPI recordingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (recording != nullptr) {
        // Logged before the write is passed on, with the size asked for, so a write that fails or
        // falls short is in the log too.
        recording->bytes.append(static_cast<const char*>(data), size);
        recording->lengths.push_back(size);
    }
    return passOn(file, data, size, written, overlapped);
}

// The end of the file that the stubbed calls pretend to write.
uint64_t stubbedEnd = 0;

BOOL WINAPI stubLockFileEx(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) { return TRUE; }
BOOL WINAPI stubUnlockFileEx(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED) { return TRUE; }
// Handle, distance and starting point are ignored: the answer is the pretended end, split as the
// real call splits it. An end of 0x100000005 gives 1 in *high and returns 5.
DWORD WINAPI stubSetFilePointer(HANDLE, LONG, PLONG high, DWORD) {
    if (high != nullptr) *high = (LONG)(stubbedEnd >> 32);
    return (DWORD)stubbedEnd;
}
BOOL WINAPI stubWriteFile(HANDLE, LPCVOID, DWORD size, LPDWORD written, LPOVERLAPPED) {
    if (written != nullptr) *written = size;
    stubbedEnd += size;
    return TRUE;
}

struct Stub {
    const char* name;
    void* replacement;
};
// Entry i belongs to previous_[i], so this array, previous_ and the loops that count to 4 must
// change together.
const Stub kStubs[4] = {
    {"LockFileEx", reinterpret_cast<void*>(stubLockFileEx)},
    {"SetFilePointer", reinterpret_cast<void*>(stubSetFilePointer)},
    {"WriteFile", reinterpret_cast<void*>(stubWriteFile)},
    {"UnlockFileEx", reinterpret_cast<void*>(stubUnlockFileEx)},
};

// The file lock the trace driver takes around every append on its file-lock
// road.
const DWORD kLockOffsetHigh = 0x7FFFFFFF;
// With the high half this is 0x7FFFFFFFFFFFFFFE. Windows enforces byte locks against other
// handles, so the locked byte must lie where no data is read or written.
const DWORD kLockOffsetLow = 0xFFFFFFFE;

// The companion's size and the bound on a holder that stopped, as the
// driver has them.
HANDLE openShared(const std::string& path, DWORD access, DWORD flags) {
    // OPEN_ALWAYS creates a missing file and keeps the contents of an existing one.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, flags, nullptr);
}

}  // namespace

const char* lockName(AppendLock lock) { return lock == AppendLock::memory ? "memory lock" : "file lock"; }

WriteRecorder::WriteRecorder(HMODULE module, TextLog& log) : module_(module) {
    recording = &log;
    previous_ = patchImport(module, "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(recordingWriteFile));
    // The redirected import calls through passOn, so the module must not write before this is set.
    passOn = reinterpret_cast<WriteFileFn>(previous_);
}

WriteRecorder::~WriteRecorder() {
    if (previous_ != nullptr) patchImport(module_, "KERNEL32.dll", "WriteFile", previous_);
    recording = nullptr;
}

FileCallsStubbed::FileCallsStubbed(HMODULE module) : module_(module) {
    // Each stubbed run starts as if on an empty file.
    stubbedEnd = 0;
    for (int i = 0; i < 4; ++i)
        previous_[i] = patchImport(module, "KERNEL32.dll", kStubs[i].name, kStubs[i].replacement);
}

FileCallsStubbed::~FileCallsStubbed() {
    for (int i = 0; i < 4; ++i)
        if (previous_[i] != nullptr) patchImport(module_, "KERNEL32.dll", kStubs[i].name, previous_[i]);
}

FloorFile::FloorFile(const std::string& path, AppendLock lock)
    : handle_(openShared(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN)), road_(lock) {
    if (road_ == AppendLock::memory && handle_ != INVALID_HANDLE_VALUE) companion_.open(handle_, path.c_str());
}

FloorFile::~FloorFile() {
    companion_.close();
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// append does not check this itself, so test it first.
bool FloorFile::isOpen() const {
    return handle_ != INVALID_HANDLE_VALUE && (road_ != AppendLock::memory || companion_.isOpen());
}

// One text as the driver's sink appends it: locked, the end as a 64-bit
// position, the write there, released.
void FloorFile::append(const char* text, uint32_t length) {
    OVERLAPPED fileLock = {};
    fileLock.Offset = kLockOffsetLow;
    fileLock.OffsetHigh = kLockOffsetHigh;
    BOOL locked = TRUE;
    if (road_ == AppendLock::memory)
        locked = companion_.lock(GetTickCount64() + 200) != CompanionFile::kNotLocked;
    else
        locked = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &fileLock);
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle_, 0, &high, FILE_END);
    if (low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) {
        DWORD written = 0;
        WriteFile(handle_, text, length, &written, nullptr);
    }
    if (road_ == AppendLock::memory) {
        if (locked) companion_.unlock();
    } else if (locked)
        UnlockFileEx(handle_, 0, 1, 0, &fileLock);
}

// Lengths 3 and 5 append bytes 0-2, then 3-7, each under its own lock. The lengths must add up to
// no more than the bytes held.
void FloorFile::append(const TextLog& log) {
    const char* text = log.bytes.data();
    for (uint32_t length : log.lengths) {
        append(text, length);
        text += length;
    }
}

// A missing file is created empty.
void truncateFile(const std::string& path) {
    HANDLE h = openShared(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}

// A missing file also gives 0, the same as an empty one.
uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}
