// The trace file sink: chooses the trace file ("DBTraceFile" of the runtime,
// or qvtrace.log in the Windows directory), tells the user that tracing is
// on, and appends every text at the end of the file, which all sessions of
// all processes share. Appends are serialized by the lock in the trace
// file's companion, in memory that every writer of this machine maps; for a
// file on another machine's volume, or when the profile's "FileLock" asks
// for it (read with the session's settings), or when no companion can be
// trusted, by a lock of the file itself; and while any writer of the file
// keeps to the file lock alone, by both.
// No append waits for the lock beyond a bound: a text that cannot be had in
// time is held in the session's memory and appended, in order, later.
#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/file_bytes.h"
#include "tracedriver/core/sink.h"
#include "tracedriver/core/string_ids.h"
#include "tracedriver/records/commands.h"
#include "tracedriver/records/record_texts.h"
#include "tracedriver/records/text_length.h"

namespace {

const size_t kNameSize = 260;
const size_t kStringSize = 100;
const char kDefaultFile[] = "qvtrace.log";

// How long an append waits for the lock: a holder that keeps it longer is
// stuck, or is not a writer at all. While text is held, later appends wait
// only a little, so that a stuck holder costs the traced program one bound.
const ULONGLONG kWaitBoundMs = 200;
const ULONGLONG kHeldWaitMs = 20;
// Text still held when the session closes has no later append to go out
// with: the close waits longer for a holder that is alive but slow (one
// that died is taken over from at once), and the text is lost only then.
const ULONGLONG kCloseWaitMs = 5000;
// A writer on a companion's lock alone looks for writers on the file lock
// this often; a writer that comes to the file lock while writers on a
// companion's lock are there waits until all of them have looked.
const ULONGLONG kRoadCheckMs = 250;
const DWORD kRoadNoticeMs = 2 * kRoadCheckMs + 20;

using namespace tracebytes;

// Takes a byte shared, waiting a little while somebody looks at it (a look
// holds it exclusively for a moment).
bool takeShared(HANDLE file, uint32_t high, uint32_t low) {
    for (int i = 0; i < 100; ++i) {
        const ByteLock got = tryLockByte(file, high, low, false);
        if (got != kByteBusy) return got == kByteLocked;
        Sleep(i < 10 ? 0 : 1);
    }
    return false;
}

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

// Moves the handle to the file's end, a 64-bit position (beyond 4 GiB it
// has no 32-bit one), into *end. False when the move failed: the handle may
// then stand anywhere (at the start for a new session), and a text written
// there would land over text already in the file.
bool moveToEnd(HANDLE file, uint64_t* end) {
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    *end = (uint64_t)(uint32_t)high << 32 | low;
    return true;
}

}  // namespace

TraceFileSink::TraceFileSink(HINSTANCE instance, const DbiCallBlock* block, bool fileLock)
    : fileHandle(nullptr),
      fileName(nullptr),
      instance(instance),
      runtimeHandle(block->runtimeHandle),
      fileLock_(fileLock),
      blockAddress_((uint32_t)(uintptr_t)block),
      tag_((uint32_t)(uintptr_t)block),
      openerLength_(0),
      fileOrder_(false),
      announced_(false),
      onMemory_(false),
      lastRoadCheck_(0),
      memoryHeld_(false),
      fileHeld_(false),
      endKnown_(false),
      expectedEnd_(0),
      lastEnd_(0),
      wrote_(false) {
    opener_[0] = 0;
}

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

void TraceFileSink::claimTag() {
    tag_ = blockAddress_;
    // Where the file takes no locks, the address alone, unique in its process.
    if (tryLockByte(fileHandle, kTagHigh, blockAddress_, true) == kByteBusy)
        tag_ = (uint64_t)GetCurrentProcessId() << 32 | blockAddress_;
    openerLength_ = formatLineOpener(opener_, tag_);
}

void TraceFileSink::chooseSerialization() {
    claimTag();
    const bool fileOnly = fileName == nullptr || fileLock_ || isRemotePath(fileName) != 0;
    if (!fileOnly && companion_.open(fileHandle, fileName) != 0) {
        const bool alone = !byteHeld(fileHandle, kMemoryRoadHigh, kMemoryRoadLow);
        if (takeShared(fileHandle, kMemoryRoadHigh, kMemoryRoadLow)) {
            onMemory_ = true;
            lastRoadCheck_ = GetTickCount64();
            // Alone on the lock: what earlier writers saw is gone with
            // them. A companion just made while others are on a companion's
            // lock: theirs is not at its name any more, and they learn of
            // this one only from the file's byte.
            const bool othersElsewhere = !alone && companion_.made();
            if (alone) companion_.startOver();
            if (othersElsewhere || byteHeld(fileHandle, kFileRoadHigh, kFileRoadLow)) companion_.setForeignSeen();
            if (companion_.foreignSeen()) {
                fileOrder_ = true;
                announceFileOrder(othersElsewhere);
            }
            return;
        }
        companion_.close();
    }
    fileOrder_ = true;
    announceFileOrder(byteHeld(fileHandle, kMemoryRoadHigh, kMemoryRoadLow));
}

void TraceFileSink::announceFileOrder(bool othersOnMemory) {
    if (!announced_) announced_ = takeShared(fileHandle, kFileRoadHigh, kFileRoadLow);
    if (othersOnMemory) Sleep(kRoadNoticeMs);
}

void TraceFileSink::enterFileOrder() {
    fileOrder_ = true;
    announceFileOrder(false);
}

void TraceFileSink::leaveCompanion() {
    companion_.close();
    if (onMemory_) unlockByte(fileHandle, kMemoryRoadHigh, kMemoryRoadLow);
    onMemory_ = false;
    memoryHeld_ = false;
    enterFileOrder();
}

bool TraceFileSink::lockAppends(ULONGLONG deadline) {
    memoryHeld_ = fileHeld_ = endKnown_ = false;
    if (companion_.isOpen()) {
        const CompanionFile::LockResult got = companion_.lock(deadline);
        if (got == CompanionFile::kNotLocked) return false;
        if (companion_.broken()) {
            leaveCompanion();
        } else {
            memoryHeld_ = true;
            if (!fileOrder_) {
                const ULONGLONG now = GetTickCount64();
                if (!companion_.foreignSeen() && now - lastRoadCheck_ >= kRoadCheckMs) {
                    lastRoadCheck_ = now;
                    if (byteHeld(fileHandle, kFileRoadHigh, kFileRoadLow)) companion_.setForeignSeen();
                }
                if (companion_.foreignSeen()) enterFileOrder();
            }
            if (!fileOrder_) {
                // From a holder that died the end is not known.
                endKnown_ = got == CompanionFile::kLocked && companion_.lastEnd(&expectedEnd_);
                return true;
            }
        }
    }
    // A file that takes no locks is written without.
    const ByteLock got = lockByteBy(fileHandle, kAppendHigh, kAppendLow, deadline);
    if (got == kByteBusy) {
        unlockAppends();
        return false;
    }
    fileHeld_ = got == kByteLocked;
    return true;
}

void TraceFileSink::unlockAppends() {
    if (fileHeld_) unlockByte(fileHandle, kAppendHigh, kAppendLow);
    if (memoryHeld_) companion_.unlock();
    fileHeld_ = memoryHeld_ = false;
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
    const ULONGLONG deadline = GetTickCount64() + (held_.empty() ? kWaitBoundMs : kHeldWaitMs);
    if (!lockAppends(deadline)) {
        hold(text, length, reopenLength);
        return;
    }
    writeLocked(text, length, reopen, reopenLength);
    unlockAppends();
}

void TraceFileSink::hold(const char* text, uint32_t length, uint32_t reopenLength) {
    held_.add(text, length, reopenLength != 0);
}

void TraceFileSink::writeLocked(const char* text, uint32_t length, const char* reopen, uint32_t reopenLength) {
    uint64_t end = 0;
    if (!moveToEnd(fileHandle, &end)) return;
    if (endKnown_ && end > expectedEnd_) {
        // Somebody wrote outside the companion's lock: from now on every
        // writer on it keeps the file lock's order as well. (A file that
        // is shorter was cut, which no writer does.)
        companion_.setForeignSeen();
        enterFileOrder();
        const ByteLock got = lockByteBy(fileHandle, kAppendHigh, kAppendLow, GetTickCount64() + kWaitBoundMs);
        if (got == kByteBusy) {
            hold(text, length, reopenLength);
            return;
        }
        fileHeld_ = got == kByteLocked;
        if (!moveToEnd(fileHandle, &end)) return;
    }
    bool lineBroken = false;
    if (!held_.empty()) {
        if (held_.length() != 0) {
            if (held_.reopens() && wrote_ && end != lastEnd_) end += writeAll(fileHandle, opener_, openerLength_);
            end += writeAll(fileHandle, held_.data(), held_.length());
        }
        if (held_.lost() != 0) {
            char line[96];
            memcpy(line, opener_, openerLength_);
            const int n = wsprintfA(line + openerLength_, recordtext::kTextLostFormat, (unsigned long)held_.lost());
            end += writeAll(fileHandle, line, openerLength_ + (DWORD)n);
            lineBroken = true;
        }
        held_.clear();
        lastEnd_ = end;
        wrote_ = true;
    }
    if (length != 0) {
        if (reopenLength != 0 && wrote_ && (lineBroken || end != lastEnd_)) {
            // Another writer wrote since this one's last text (or the text
            // before it was lost): the text goes on a line of this session's own.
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
    if (memoryHeld_) companion_.setLastEnd(lastEnd_);
}

int32_t TraceFileSink::close() {
    if (fileHandle != nullptr && !held_.empty() && lockAppends(GetTickCount64() + kCloseWaitMs)) {
        writeLocked(nullptr, 0, nullptr, 0);
        unlockAppends();
    }
    held_.clear();
    companion_.close();
    onMemory_ = announced_ = false;
    if (fileHandle != nullptr) {
        // Closing the handle drops every byte it holds.
        CloseHandle(fileHandle);
        fileHandle = nullptr;
    }
    return 0;
}

int32_t createTraceSink(HINSTANCE instance, const DbiCallBlock* block, bool fileLock, TraceSink** sink) {
    TraceFileSink* created = new TraceFileSink(instance, block, fileLock);
    *sink = created;
    if (created == nullptr) return 0;
    return created->open((traceFlags(block->command) & kNoNotice) != 0 ? 0 : 1);
}
