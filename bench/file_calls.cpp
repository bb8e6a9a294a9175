// Recording, stubbing and replaying the trace driver's file calls.
#include "bench/file_calls.h"

#include "testbed/support/iat_patch.h"

namespace {

typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

TextLog* recording = nullptr;
WriteFileFn passOn = nullptr;

BOOL WINAPI recordingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (recording != nullptr) {
        recording->bytes.append(static_cast<const char*>(data), size);
        recording->lengths.push_back(size);
    }
    return passOn(file, data, size, written, overlapped);
}

BOOL WINAPI stubLockFileEx(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) { return TRUE; }
BOOL WINAPI stubUnlockFileEx(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED) { return TRUE; }
DWORD WINAPI stubSetFilePointer(HANDLE, LONG, PLONG, DWORD) { return 0; }
BOOL WINAPI stubWriteFile(HANDLE, LPCVOID, DWORD size, LPDWORD written, LPOVERLAPPED) {
    if (written != nullptr) *written = size;
    return TRUE;
}

struct Stub {
    const char* name;
    void* replacement;
};
const Stub kStubs[4] = {
    {"LockFileEx", reinterpret_cast<void*>(stubLockFileEx)},
    {"SetFilePointer", reinterpret_cast<void*>(stubSetFilePointer)},
    {"WriteFile", reinterpret_cast<void*>(stubWriteFile)},
    {"UnlockFileEx", reinterpret_cast<void*>(stubUnlockFileEx)},
};

// The lock the trace driver takes around every append.
const DWORD kLockOffsetHigh = 0x7FFFFFFF;
const DWORD kLockOffsetLow = 0xFFFFFFFE;

}  // namespace

WriteRecorder::WriteRecorder(HMODULE module, TextLog& log) : module_(module) {
    recording = &log;
    previous_ = patchImport(module, "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(recordingWriteFile));
    passOn = reinterpret_cast<WriteFileFn>(previous_);
}

WriteRecorder::~WriteRecorder() {
    if (previous_ != nullptr) patchImport(module_, "KERNEL32.dll", "WriteFile", previous_);
    recording = nullptr;
}

FileCallsStubbed::FileCallsStubbed(HMODULE module) : module_(module) {
    for (int i = 0; i < 4; ++i)
        previous_[i] = patchImport(module, "KERNEL32.dll", kStubs[i].name, kStubs[i].replacement);
}

FileCallsStubbed::~FileCallsStubbed() {
    for (int i = 0; i < 4; ++i)
        if (previous_[i] != nullptr) patchImport(module_, "KERNEL32.dll", kStubs[i].name, previous_[i]);
}

FloorFile::FloorFile(const std::string& path)
    : handle_(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}

FloorFile::~FloorFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

void FloorFile::append(const TextLog& log) {
    const char* text = log.bytes.data();
    for (uint32_t length : log.lengths) {
        OVERLAPPED lock = {};
        lock.Offset = kLockOffsetLow;
        lock.OffsetHigh = kLockOffsetHigh;
        BOOL locked = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock);
        SetFilePointer(handle_, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(handle_, text, length, &written, nullptr);
        if (locked) UnlockFileEx(handle_, 0, 1, 0, &lock);
        text += length;
    }
}

void truncateFile(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}

uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}
