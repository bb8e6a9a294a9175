// The trace file's companion file: found from the trace file's identity, so
// that every spelling of the trace file's path (relative, in other case, by
// its short name, another link in the same folder, a folder too long for
// the plain form) finds the same one; made whole and then linked into place;
// checked before any byte of it is written; and mapped by every writer,
// whose live bytes tell a dead holder of its lock from a live one.
#include "tracedriver/core/companion.h"

#include <string.h>

#include "tracedriver/core/file_bytes.h"

namespace {

using companion::Layout;

// Long enough for a folder of MAX_PATH characters in the long form.
const DWORD kPathChars = 2 * MAX_PATH;
// A holder seen this long is asked whether it is alive, and again at
// every such interval while the same holder holds the lock.
const ULONGLONG kAskAfterMs = 2;
const ULONGLONG kAskEveryMs = 5;
// Tries for a live byte nobody holds.
const uint32_t kLiveTries = 64;
// Tries to open or make the companion while others make or remove it.
const int kOpenTries = 3;

volatile LONG drafts = 0;  // numbers the drafts of this process

struct CompanionPaths {
    wchar_t path[kPathChars + 8];
    wchar_t draft[kPathChars + 8];
};

// Copies an ASCII text into wide characters at out.
void widen(const char* text, wchar_t* out) {
    while ((*out++ = (wchar_t)(unsigned char)*text++) != 0) {}
}

// The companion's path and its draft's: the trace file's folder, by its
// full path, and names made of the file's identity. A path too long for the
// plain form takes the long form ("\\?\"). False when the path cannot be
// made.
bool companionPaths(const char* tracePath, const BY_HANDLE_FILE_INFORMATION& info, CompanionPaths* out) {
    wchar_t wide[MAX_PATH + 1];
    if (MultiByteToWideChar(CP_ACP, 0, tracePath, -1, wide, MAX_PATH + 1) == 0) return false;
    wchar_t full[kPathChars];
    const DWORD n = GetFullPathNameW(wide, kPathChars, full, nullptr);
    if (n == 0 || n >= kPathChars) return false;
    size_t folder = 0;
    for (size_t i = 0; i < n; ++i)
        if (full[i] == L'\\' || full[i] == L'/') folder = i + 1;
    if (folder == 0) return false;
    char name[64], draft[80];
    const unsigned long serial = info.dwVolumeSerialNumber, high = info.nFileIndexHigh, low = info.nFileIndexLow;
    wsprintfA(name, companion::kNameFormat, serial, high, low);
    wsprintfA(draft, companion::kDraftFormat, serial, high, low, (unsigned long)GetCurrentProcessId(),
              (unsigned long)InterlockedIncrement(&drafts));
    const bool longForm = folder + strlen(draft) >= MAX_PATH && !(full[0] == L'\\' && full[1] == L'\\');
    const size_t lead = longForm ? 4 : 0;
    if (lead + folder + strlen(draft) + 1 > kPathChars) return false;
    wchar_t* const targets[] = {out->path, out->draft};
    for (wchar_t* target : targets) {
        if (longForm) memcpy(target, L"\\\\?\\", 4 * sizeof(wchar_t));
        memcpy(target + lead, full, folder * sizeof(wchar_t));
    }
    widen(name, out->path + lead + folder);
    widen(draft, out->draft + lead + folder);
    return true;
}

void fillHeader(companion::Header* h, const BY_HANDLE_FILE_INFORMATION& trace) {
    memset(h, 0, sizeof *h);
    memcpy(h->mark, companion::kMark, sizeof h->mark);
    h->version = companion::kVersion;
    h->size = companion::kSize;
    h->volumeSerial = trace.dwVolumeSerialNumber;
    h->indexHigh = trace.nFileIndexHigh;
    h->indexLow = trace.nFileIndexLow;
}

// Reads size bytes at offset, all of them or false.
bool readAt(HANDLE file, uint32_t offset, void* out, DWORD size) {
    OVERLAPPED at = {};
    at.Offset = offset;
    DWORD got = 0;
    return ReadFile(file, out, size, &got, &at) != FALSE && got == size;
}

// Makes the companion: written whole under the draft's name, then linked
// to its own name, which must not exist (a link that is there, even one
// that leads nowhere, stays as it is). False, with the system's error, when
// it is not made.
bool makeCompanion(const CompanionPaths& paths, const BY_HANDLE_FILE_INFORMATION& trace) {
    HANDLE draft =
        CreateFileW(paths.draft, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (draft == INVALID_HANDLE_VALUE) return false;
    // Written through a mapping, which makes the new file its full size in
    // zeros: the trace file is the only file the driver writes with WriteFile.
    HANDLE mapping = CreateFileMappingA(draft, nullptr, PAGE_READWRITE, 0, companion::kSize, nullptr);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, companion::kSize) : nullptr;
    const bool full = view != nullptr;
    if (full) {
        Layout* whole = static_cast<Layout*>(view);
        fillHeader(&whole->header, trace);
        whole->endLow = whole->endHigh = 0xFFFFFFFFu;
        UnmapViewOfFile(view);
    }
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(draft);
    bool linked = false;
    DWORD error = ERROR_WRITE_FAULT;
    if (full) {
        linked = CreateHardLinkW(paths.path, paths.draft, nullptr) != FALSE;
        error = GetLastError();
        if (!linked && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            // No hard links on this volume: a rename that replaces nothing.
            linked = MoveFileExW(paths.draft, paths.path, 0) != FALSE;
            error = GetLastError();
        }
    }
    DeleteFileW(paths.draft);
    SetLastError(linked ? NO_ERROR : error);
    return linked;
}

}  // namespace

CompanionFile::CompanionFile()
    : file_(nullptr), mapping_(nullptr), view_(nullptr), live_(0), holding_(0), made_(false) {}

CompanionFile::~CompanionFile() { close(); }

int32_t CompanionFile::open(HANDLE traceFile, const char* tracePath) {
    close();
    BY_HANDLE_FILE_INFORMATION trace;
    if (tracePath == nullptr || !GetFileInformationByHandle(traceFile, &trace)) return 0;
    CompanionPaths paths;
    CompanionPaths* p = &paths;
    int32_t opened = 0;
    if (companionPaths(tracePath, trace, p)) {
        for (int attempt = 0; attempt < kOpenTries && opened == 0; ++attempt) {
            HANDLE file = CreateFileW(p->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                opened = adopt(file, trace);
                break;
            }
            if (GetLastError() != ERROR_FILE_NOT_FOUND) break;
            if (makeCompanion(*p, trace)) {
                made_ = true;
                continue;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
        }
    }
    if (opened == 0) made_ = false;
    return opened;
}

// Keeps file as the companion when it is a regular file of exactly the
// companion's form for this trace file and its mapping shows in the file;
// closes it otherwise. Nothing is written to a file that fails the checks.
int32_t CompanionFile::adopt(HANDLE file, const BY_HANDLE_FILE_INFORMATION& trace) {
    BY_HANDLE_FILE_INFORMATION info;
    companion::Header read, expected;
    fillHeader(&expected, trace);
    const bool ours = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nFileSizeHigh == 0 &&
                      info.nFileSizeLow == companion::kSize &&
                      !(info.dwVolumeSerialNumber == trace.dwVolumeSerialNumber &&
                        info.nFileIndexHigh == trace.nFileIndexHigh && info.nFileIndexLow == trace.nFileIndexLow) &&
                      readAt(file, 0, &read, sizeof read) && memcmp(&read, &expected, sizeof read) == 0;
    HANDLE mapping = ours ? CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, companion::kSize, nullptr) : nullptr;
    void* view =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, companion::kSize) : nullptr;
    Layout* v = static_cast<Layout*>(view);
    bool shared = v != nullptr && memcmp(&v->header, &expected, sizeof expected) == 0;
    if (shared) {
        // A mark of this writer's through the mapping must be what the file
        // holds; others may mark at the same moment, so the mapping and the
        // file are compared after it, a few times.
        InterlockedExchange(
            reinterpret_cast<volatile LONG*>(&v->probe),
            (LONG)((uint32_t)GetTickCount64() ^ (GetCurrentProcessId() << 16) ^ (uint32_t)(uintptr_t)this) | 1);
        shared = false;
        for (int i = 0; i < 4 && !shared; ++i) {
            const int32_t mapped = v->probe;
            int32_t inFile = 0;
            shared = readAt(file, offsetof(Layout, probe), &inFile, sizeof inFile) && inFile == mapped;
        }
    }
    // This writer's live byte: one nobody holds.
    uint32_t live = 0;
    for (uint32_t k = 0; shared && k < kLiveTries && live == 0; ++k) {
        const uint32_t n = 1 + (GetCurrentProcessId() * 2654435761u + GetCurrentThreadId() * 40503u +
                                (uint32_t)(uintptr_t)this + k * 7919u) %
                                   companion::kLiveCount;
        if (tryLockByte(file, 0, companion::kLiveOffset + n, true) == kByteLocked) live = n;
    }
    if (live == 0 || !guard_.watch(view, companion::kSize)) {
        if (live != 0) unlockByte(file, 0, companion::kLiveOffset + live);
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    file_ = file;
    mapping_ = mapping;
    view_ = v;
    live_ = live;
    return 1;
}

bool CompanionFile::holderAlive(int32_t holder) {
    const uint32_t n = (uint32_t)holder & 0xFFFFu;
    // A word no live writer can have written (this writer's own number, or
    // none) has no holder.
    if (n == 0 || n == live_) return false;
    return byteHeld(file_, 0, companion::kLiveOffset + n);
}

CompanionFile::LockResult CompanionFile::lock(ULONGLONG deadline) {
    Layout* v = view_;
    LONG sequence = InterlockedIncrement(reinterpret_cast<volatile LONG*>(&v->tickets)) & 0x7FFF;
    if (sequence == 0) sequence = 1;
    const LONG mine = (LONG)(sequence << 16 | (LONG)live_);
    volatile LONG* word = reinterpret_cast<volatile LONG*>(&v->lock);
    LONG seen = 0;
    ULONGLONG seenSince = 0, nextAsk = 0;
    for (unsigned round = 0;; ++round) {
        const LONG holder = *word;
        if (holder == 0) {
            if (InterlockedCompareExchange(word, mine, 0) == 0) break;
            continue;
        }
        if (holder != seen) {
            seen = holder;
            seenSince = 0;
        }
        if (round >= 64) {
            // Past the first spins the holder is slow, stuck or gone: the
            // system says whether its process still lives.
            const ULONGLONG now = GetTickCount64();
            if (seenSince == 0) {
                seenSince = now;
                nextAsk = now + kAskAfterMs;
            } else if (now >= nextAsk) {
                nextAsk = now + kAskEveryMs;
                if (!holderAlive(holder) && InterlockedCompareExchange(word, mine, holder) == holder) {
                    holding_ = mine;
                    return kTookOver;
                }
            }
            if (now >= deadline) return kNotLocked;
        }
        backOff(round);
    }
    holding_ = mine;
    return kLocked;
}

void CompanionFile::unlock() {
    // Fails only when somebody else wrote the word meanwhile.
    InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&view_->lock), 0, holding_);
    holding_ = 0;
}

bool CompanionFile::lastEnd(uint64_t* end) const {
    const uint32_t low = view_->endLow, high = view_->endHigh;
    if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu) return false;
    *end = (uint64_t)high << 32 | low;
    return true;
}

void CompanionFile::setLastEnd(uint64_t end) {
    view_->endLow = (uint32_t)end;
    view_->endHigh = (uint32_t)(end >> 32);
}

void CompanionFile::forgetLastEnd() { view_->endLow = view_->endHigh = 0xFFFFFFFFu; }

void CompanionFile::startOver() {
    view_->foreign = 0;
    forgetLastEnd();
}

void CompanionFile::close() {
    const bool broken = guard_.broken();
    guard_.release();
    if (view_ != nullptr) {
        if (broken)
            VirtualFree(view_, 0, MEM_RELEASE);
        else
            UnmapViewOfFile(view_);
    }
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != nullptr) CloseHandle(file_);  // drops the live byte
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = nullptr;
    live_ = 0;
    holding_ = 0;
}

int32_t isRemotePath(const char* path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return 0;
    const char* rest = full;
    if (full[0] == '\\' && full[1] == '\\') {
        if (!((full[2] == '?' || full[2] == '.') && full[3] == '\\')) return 1;  // \\server\share\...
        // The long and the device forms: \\?\UNC\server\share is remote, \\?\C:\ a drive.
        rest = full + 4;
        if (_strnicmp(rest, "UNC\\", 4) == 0) return 1;
    }
    if (rest[0] == 0 || rest[1] != ':') return 0;
    char root[4] = {rest[0], ':', '\\', 0};
    return GetDriveTypeA(root) == DRIVE_REMOTE ? 1 : 0;
}
