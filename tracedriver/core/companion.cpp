// The trace file's companion file: found from the trace file's identity, so
// that every spelling of the trace file's path (relative, in other case, by
// its short name, another link in the same folder) finds the same one, and
// mapped by every writer; its lock word serializes their appends and its
// table keeps the tags of the live sessions apart.
#include "tracedriver/core/companion.h"

#include <string.h>

#include "mbstring/mbstring.h"

namespace {

const DWORD kCompanionSize = 16384;
const uint32_t kSlots = (kCompanionSize - 64) / 16;
// The byte of the companion file that a session holds locked while it owns
// table entry i is kLiveOffset + i: far beyond the file's data.
const DWORD kLiveOffset = 0x40000000;
// How many numbers from the process id on are tried for a tag.
const uint32_t kTagTries = 64;

struct TagSlot {
    volatile LONG used;  // 1 while a session owns the entry
    DWORD tagHigh;
    DWORD tagLow;
    DWORD processId;
};

}  // namespace

// The layout of the mapped file.
struct CompanionView {
    volatile LONG lock;     // 0 when free, else the ticket of its holder
    volatile LONG tickets;  // the last ticket handed out
    DWORD reserved[14];
    TagSlot slots[kSlots];
};
static_assert(sizeof(CompanionView) <= kCompanionSize, "the table fits the companion file");

namespace {

// The time since `since` in milliseconds, by the performance counter.
DWORD millisecondsSince(const LARGE_INTEGER& since) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return 0;
    return (DWORD)((now.QuadPart - since.QuadPart) * 1000 / frequency.QuadPart);
}

bool lockByte(HANDLE file, DWORD offset) {
    OVERLAPPED at = {};
    at.Offset = offset;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

void unlockByte(HANDLE file, DWORD offset) {
    OVERLAPPED at = {};
    at.Offset = offset;
    UnlockFileEx(file, 0, 1, 0, &at);
}

// The companion's path: the trace file's folder as its path names it, and a
// name made of the file's identity. False when the identity is not known or
// the path does not fit.
bool companionPath(HANDLE traceFile, const char* tracePath, char (&path)[MAX_PATH]) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(traceFile, &info)) return false;
    const char* slash = mbFindLastChar(tracePath, '\\');
    const char* forward = strrchr(tracePath, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    size_t folder = slash != nullptr ? (size_t)(slash - tracePath) + 1 : 0;
    if (folder == 0 && tracePath[0] != 0 && tracePath[1] == ':') folder = 2;  // "C:name"
    char name[64];
    int n = wsprintfA(name, "qvtrace-%08lx-%08lx%08lx.lck", (unsigned long)info.dwVolumeSerialNumber,
                      (unsigned long)info.nFileIndexHigh, (unsigned long)info.nFileIndexLow);
    if (folder + (size_t)n + 1 > sizeof path) return false;
    memcpy(path, tracePath, folder);
    memcpy(path + folder, name, (size_t)n + 1);
    return true;
}

}  // namespace

CompanionFile::CompanionFile() : file_(nullptr), mapping_(nullptr), view_(nullptr), ticket_(0), slot_(-1) {}

CompanionFile::~CompanionFile() { close(); }

int32_t CompanionFile::open(HANDLE traceFile, const char* tracePath) {
    char path[MAX_PATH];
    if (tracePath == nullptr || !companionPath(traceFile, tracePath, path)) return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
    // A mapping of the full size makes a new or short file that long, in
    // zeros: a free lock and an empty table.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, kCompanionSize, nullptr);
    void* view =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kCompanionSize) : nullptr;
    if (view == nullptr) {
        if (mapping != nullptr) CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    file_ = file;
    mapping_ = mapping;
    view_ = static_cast<CompanionView*>(view);
    return 1;
}

void CompanionFile::lock() {
    CompanionView* v = view_;
    LONG ticket = InterlockedIncrement(&v->tickets);
    if (ticket == 0) ticket = InterlockedIncrement(&v->tickets);
    LONG seen = 0;
    LARGE_INTEGER since = {};
    for (unsigned spin = 0;; ++spin) {
        const LONG holder = v->lock;
        if (holder == 0) {
            if (InterlockedCompareExchange(&v->lock, ticket, 0) == 0) break;
            continue;
        }
        if (holder != seen) {
            // A new holder: its time starts now.
            seen = holder;
            QueryPerformanceCounter(&since);
        } else if (spin >= 64 && millisecondsSince(since) >= kAppendLockBoundMs) {
            // The same holder for longer than any append takes: it died (or
            // stopped) inside its append. Its text so far stays as it is.
            if (InterlockedCompareExchange(&v->lock, ticket, holder) == holder) break;
        }
        if (spin < 64)
            YieldProcessor();
        else if (spin < 128)
            Sleep(0);
        else
            Sleep(1);
    }
    ticket_ = ticket;
}

void CompanionFile::unlock() {
    // Fails only when another writer took the lock from this one.
    InterlockedCompareExchange(&view_->lock, 0, ticket_);
    ticket_ = 0;
}

bool CompanionFile::slotAlive(uint32_t slot) {
    if (!lockByte(file_, kLiveOffset + slot)) return true;
    unlockByte(file_, kLiveOffset + slot);
    return false;
}

bool CompanionFile::tagTaken(uint64_t tag) {
    for (uint32_t i = 0; i < kSlots; ++i) {
        TagSlot& s = view_->slots[i];
        if (s.used == 0 || s.tagLow != (DWORD)tag || s.tagHigh != (DWORD)(tag >> 32)) continue;
        if (slotAlive(i)) return true;
        s.used = 0;  // left by a process that ended without giving it back
    }
    return false;
}

uint64_t CompanionFile::claimTag(uint32_t address) {
    const DWORD processId = GetCurrentProcessId();
    lock();
    uint64_t tag = address;
    for (uint32_t k = 0; k <= kTagTries && tagTaken(tag); ++k) {
        DWORD high = processId + k;
        if (high == 0) high = 1;
        tag = (uint64_t)high << 32 | address;
    }
    // An entry that is free, or else one whose owner has ended.
    for (int pass = 0; pass < 2 && slot_ < 0; ++pass)
        for (uint32_t i = 0; i < kSlots; ++i) {
            TagSlot& s = view_->slots[i];
            if (s.used != 0 && (pass == 0 || slotAlive(i))) continue;
            if (!lockByte(file_, kLiveOffset + i)) continue;
            s.tagHigh = (DWORD)(tag >> 32);
            s.tagLow = (DWORD)tag;
            s.processId = processId;
            s.used = 1;
            slot_ = (int32_t)i;
            break;
        }
    unlock();
    return tag;
}

void CompanionFile::releaseTag() {
    if (slot_ < 0 || view_ == nullptr) return;
    lock();
    view_->slots[slot_].used = 0;
    unlock();
    unlockByte(file_, kLiveOffset + (DWORD)slot_);
    slot_ = -1;
}

void CompanionFile::close() {
    releaseTag();
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != nullptr) CloseHandle(file_);
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = nullptr;
}

int32_t isRemotePath(const char* path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return 0;
    if (full[0] == '\\' && full[1] == '\\') {
        // \\server\share\...; \\?\ and \\.\ name local objects too.
        if ((full[2] == '?' || full[2] == '.') && full[3] == '\\') return 0;
        return 1;
    }
    if (full[1] != ':') return 0;
    char root[4] = {full[0], ':', '\\', 0};
    return GetDriveTypeA(root) == DRIVE_REMOTE ? 1 : 0;
}
