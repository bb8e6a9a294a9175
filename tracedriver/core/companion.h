// The trace file's companion: a small file beside the trace file, named
// after the trace file's identity (its volume's serial number and its file
// index), that every writer of the trace file on this machine maps into
// memory. A word in it is the lock that serializes appends, so an append
// costs no call to the system besides the write.
//
// Nothing at the companion's name is trusted: a companion is made whole
// under a name of its own and then linked into place, never written through
// a link or over an existing file, and an existing one is used only when it
// is a regular file of exactly its form (companion_layout.h) whose mapping
// shows in the file. Each writer on its lock holds a byte of the companion
// file for its session (its live byte): the system drops it when the
// process ends, however it ends, so a waiter asks the system, never a
// clock, whether the holder of the lock is alive.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "tracedriver/core/companion_layout.h"
#include "tracedriver/core/view_guard.h"

class CompanionFile {
public:
    enum LockResult {
        kLocked,     // had from a holder that let it go
        kTookOver,   // taken from a holder whose process has ended
        kNotLocked,  // not had by the deadline
    };

    CompanionFile();
    // Unmaps and closes.
    ~CompanionFile();
    CompanionFile(const CompanionFile&) = delete;
    CompanionFile& operator=(const CompanionFile&) = delete;

    // Opens, or makes, and maps the companion of the open trace file whose
    // path is tracePath; 0 when there is none that can be trusted (the
    // writer then keeps to the file lock).
    int32_t open(HANDLE traceFile, const char* tracePath);
    int32_t isOpen() const { return view_ != nullptr; }
    // The companion was made by this writer's open, not found.
    bool made() const { return made_; }

    // Takes the append lock, waiting while a live writer holds it, until
    // GetTickCount64 reaches deadline.
    LockResult lock(ULONGLONG deadline);
    void unlock();

    // The file under the mapping was cut short: the lock is no longer
    // shared with anybody (the view is private memory now).
    bool broken() const { return guard_.broken(); }

    // The shared words beside the lock: a write outside the lock was seen,
    // and where the last append under the lock left the file's end.
    bool foreignSeen() const { return view_->foreign != 0; }
    void setForeignSeen() { view_->foreign = 1; }
    // False when the end is not known (a new companion, or a holder died).
    bool lastEnd(uint64_t* end) const;
    void setLastEnd(uint64_t end);
    void forgetLastEnd();
    // A writer that finds itself the only one on the lock starts the shared
    // words over: what earlier writers saw is no longer so.
    void startOver();

    void close();

private:
    bool holderAlive(int32_t holder);
    int32_t adopt(HANDLE file, const BY_HANDLE_FILE_INFORMATION& trace);

    HANDLE file_;
    HANDLE mapping_;
    companion::Layout* view_;
    ViewGuard guard_;
    uint32_t live_;    // this writer's live byte number
    int32_t holding_;  // this writer's lock word while it holds the lock
    bool made_;
};

// The root of the volume that holds path is on another machine (a shared
// folder): writers there do not share this machine's memory.
int32_t isRemotePath(const char* path);
