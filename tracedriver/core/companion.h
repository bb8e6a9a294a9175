// The trace file's companion: a small file beside the trace file, named
// after the trace file's identity (its volume's serial number and its file
// index), that every writer of the trace file on this machine maps into
// memory. Its first word is the lock that serializes appends, so an append
// costs no call to the system besides the write; the rest is the table of
// the tags of the live sessions that write the file, so that no two of them
// use the same tag.
//
// A zero-filled companion is a valid one (free lock, empty table): a new
// file needs no set-up, whoever creates it. A session holds a lock of one
// byte of the companion file for each table entry it claims; the system
// releases it when the process ends however it ends, and that is how a later
// session tells an entry of a dead process from a live one.
#pragma once
#include <stdint.h>
#include <windows.h>

// How long a writer may hold the append lock before the others take it from
// it: a writer killed while holding it costs the others this pause, once.
const DWORD kAppendLockBoundMs = 2000;

struct CompanionView;

class CompanionFile {
public:
    CompanionFile();
    // Unmaps and closes; releases the tag first when one is claimed.
    ~CompanionFile();
    CompanionFile(const CompanionFile&) = delete;
    CompanionFile& operator=(const CompanionFile&) = delete;

    // Opens and maps the companion of the open trace file whose path is
    // tracePath; 0 when it cannot (the writer then keeps to the file lock).
    int32_t open(HANDLE traceFile, const char* tracePath);
    int32_t isOpen() const { return view_ != nullptr; }

    // Takes the append lock, waiting as long as another writer holds it,
    // but never longer than kAppendLockBoundMs past the moment that holder
    // stopped making progress.
    void lock();
    void unlock();

    // The tag of a session of this process with its call block at address:
    // the address itself (high part 0) when no live session of the file
    // holds it, else the process id (or, when that too is taken, a number
    // near it) as high part. Claims the tag until releaseTag or close.
    uint64_t claimTag(uint32_t address);
    void releaseTag();

    void close();

private:
    bool slotAlive(uint32_t slot);
    bool tagTaken(uint64_t tag);

    HANDLE file_;
    HANDLE mapping_;
    CompanionView* view_;
    LONG ticket_;   // this writer's ticket while it holds the lock
    int32_t slot_;  // the table entry claimed, or -1
};

// The root of the volume that holds path is on another machine (a shared
// folder): writers there do not share this machine's memory.
int32_t isRemotePath(const char* path);
