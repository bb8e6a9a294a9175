// The trace file sink: chooses the trace file ("DBTraceFile" of the runtime,
// or qvtrace.log in the Windows directory), tells the user that tracing is
// on, and appends every text at the end of the file, which all sessions of
// all processes share. Appends are serialized by the lock in the trace
// file's companion, in memory that every writer of this machine maps; for a
// file on another machine's volume, or when the profile's "FileLock" asks
// for it, or when no companion can be set up, by a lock of the file itself.
#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/session.h"
#include "tracedriver/core/sink.h"
#include "tracedriver/records/text_length.h"

namespace {

const size_t kNameSize = 260;
const size_t kStringSize = 100;
const char kDefaultFile[] = "qvtrace.log";

// Requests that start a session without the notice box.
const int32_t kQuietRequests[] = {26, 52, 113, 116, 229, 277, 278};

bool isQuiet(int32_t command) {
    for (int32_t code : kQuietRequests)
        if (code == command) return true;
    return false;
}

// The file lock: an exclusive lock of one byte far beyond any data, which
// reaches every handle of the file, in this process, in others and on other
// machines: otherwise two writers can seek to the same end and overwrite
// each other.
const DWORD kLockOffsetHigh = 0x7FFFFFFF;
const DWORD kLockOffsetLow = 0xFFFFFFFE;

// Writes all of length bytes at the handle's position, or as much as the
// system takes (a write that writes nothing counts as failed, so this always
// ends); returns the bytes written.
DWORD writeAll(HANDLE file, const char* text, DWORD length) {
    DWORD total = 0;
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, text, length, &written, nullptr) || written == 0 || written > length) break;
        text += written;
        length -= written;
        total += written;
    }
    return total;
}

}  // namespace

TraceFileSink::TraceFileSink(HINSTANCE instance, const DbiCallBlock* block)
    : fileHandle(nullptr),
      fileName(nullptr),
      instance(instance),
      runtimeHandle(block->runtimeHandle),
      blockAddress_((uint32_t)(uintptr_t)block),
      tag_((uint32_t)(uintptr_t)block),
      lastEnd_(0),
      wrote_(false) {}

TraceFileSink::~TraceFileSink() {
    if (fileName != nullptr) jkFree(fileName);
    fileName = nullptr;
    close();
}

// The path into the name buffer (kNameSize + 1 bytes): the runtime's
// setting, or the default. Returns 0, with an empty name, when the path does
// not fit kNameSize bytes: the setting is asked for with one byte more, so a
// setting that the runtime had to cut shows as one too long, and is never
// taken for the name of another file.
int32_t TraceFileSink::chooseFileName(char* name) {
    name[0] = 0;
    if (rtGetSetting("database", "DBTraceFile", "", name, kNameSize + 1) != 0) {
        name[kNameSize] = 0;
        if (strlen(name) < kNameSize) return 1;
        name[0] = 0;
        return 0;
    }
    UINT n = GetWindowsDirectoryA(name, kNameSize - 1);
    if (n == 0 || n >= kNameSize - 1) {
        name[0] = 0;
        return 0;
    }
    const char* last = CharPrevA(name, name + n);
    bool backslash = n > 0 && *last == '\\' && last == name + n - 1;
    size_t needed = n + (backslash ? 0 : 1) + strlen(kDefaultFile) + 1;
    if (needed > kNameSize) {
        name[0] = 0;
        return 0;
    }
    if (!backslash) mbAppend(name, "\\");
    mbAppend(name, kDefaultFile);
    return 1;
}

int32_t TraceFileSink::open(int32_t showNotice) {
    char name[kNameSize + 1];
    int32_t named = chooseFileName(name);

    fileName = static_cast<char*>(jkAlloc((uint32_t)strlen(name) + 1));
    char* copy = fileName;
    if (copy != nullptr)
        mbCopy(copy, name);
    else
        fileName = name;  // no memory for the copy: the notice and the open use the path at hand

    if (showNotice != 0) showEnabledNotice();

    HANDLE h = INVALID_HANDLE_VALUE;
    if (named != 0)
        h = CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    fileName = copy;  // the sink keeps only its own copy
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        fileHandle = nullptr;
        if (LoadStringA(instance, IDS_OPEN_FAILED, name, sizeof name) <= 0) name[0] = 0;
        MessageBoxA(nullptr, name, "Error", MB_OK | MB_ICONHAND | MB_SYSTEMMODAL);
        return 0;
    }
    fileHandle = h;
    chooseSerialization();
    return 1;
}

void TraceFileSink::chooseSerialization() {
    tag_ = blockAddress_;
    if (fileName == nullptr || GetProfileIntA("QVTRACE", "FileLock", 0) != 0 || isRemotePath(fileName) != 0) return;
    if (companion_.open(fileHandle, fileName) == 0) return;
    tag_ = companion_.claimTag(blockAddress_);
}

bool TraceFileSink::lockAppends() {
    if (companion_.isOpen()) {
        companion_.lock();
        return true;
    }
    OVERLAPPED lock = {};
    lock.Offset = kLockOffsetLow;
    lock.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(fileHandle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock) != FALSE;
}

void TraceFileSink::unlockAppends(bool locked) {
    if (!locked) return;
    if (companion_.isOpen()) {
        companion_.unlock();
        return;
    }
    OVERLAPPED lock = {};
    lock.Offset = kLockOffsetLow;
    lock.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(fileHandle, 0, 1, 0, &lock);
}

void TraceFileSink::showEnabledNotice() {
    char enabled[kStringSize];
    char output[kStringSize];
    char caption[kStringSize];
    if (LoadStringA(instance, IDS_TRACE_ENABLED, enabled, sizeof enabled) <= 0) enabled[0] = 0;
    if (LoadStringA(instance, IDS_OUTPUT_TO_FILE, output, sizeof output) <= 0) output[0] = 0;
    if (LoadStringA(instance, IDS_TRACE_CAPTION, caption, sizeof caption) <= 0) caption[0] = 0;
    const char* path = fileName;

    uint32_t size = (uint32_t)(strlen(enabled) + 1 + strlen(output) + strlen(path) + 1);
    char* text = static_cast<char*>(rtAllocText(runtimeHandle, size, 0));
    if (text == nullptr) {
        // The runtime has no buffer for the whole text: the first line still
        // tells the user that tracing is on.
        MessageBoxA(nullptr, enabled, caption, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        return;
    }
    wsprintfA(text, "%s%s%s%s", enabled, "\n", output, path);
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
    rtFreeText(runtimeHandle, text);
}

void TraceFileSink::write(const char* text) {
    if (text != nullptr) append(text, textLength(text), nullptr, 0);
}

void TraceFileSink::append(const char* text, uint32_t length, const char* reopen, uint32_t reopenLength) {
    if (fileHandle == nullptr || text == nullptr || length == 0) return;
    const bool locked = lockAppends();
    // The end as a 64-bit position: beyond 4 GiB it has no 32-bit one. The
    // text is written only there; where the move failed, the handle may
    // stand anywhere (at the start for a new session) and the text would
    // land over text already in the file.
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(fileHandle, 0, &high, FILE_END);
    if (low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) {
        uint64_t end = (uint64_t)(uint32_t)high << 32 | low;
        if (reopenLength != 0 && wrote_ && end != lastEnd_) {
            // Another writer wrote since this one's last text: the text
            // goes on a line of this session's own.
            if (reopen + reopenLength == text) {
                text = reopen;
                length += reopenLength;
            } else {
                end += writeAll(fileHandle, reopen, reopenLength);
            }
        }
        lastEnd_ = end + writeAll(fileHandle, text, length);
        wrote_ = true;
    }
    unlockAppends(locked);
}

int32_t TraceFileSink::close() {
    companion_.close();
    if (fileHandle != nullptr) {
        CloseHandle(fileHandle);
        fileHandle = nullptr;
    }
    return 0;
}

int32_t createTraceSink(HINSTANCE instance, const DbiCallBlock* block, TraceSink** sink) {
    TraceFileSink* created = new TraceFileSink(instance, block);
    *sink = created;
    if (created == nullptr) return 0;
    return created->open(isQuiet(block->command) ? 0 : 1);
}
