// The trace output of a session: the abstract sink and its one
// implementation, which appends every text to the shared trace file.
#pragma once
#include "tracedriver/core/companion.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/core/heap.h"
#include "tracedriver/core/held_text.h"
#include "tracedriver/records/collector.h"

class TraceSink : public HeapObject, public TextOutput {
public:
    ~TraceSink() override {}
    // 1 when the output is ready, 0 when it is not.
    virtual int32_t open(int32_t showNotice) = 0;
    // Appends a NUL-terminated text; a null text adds nothing.
    virtual void write(const char* text) = 0;
    // Releases the output; the result is not read.
    virtual int32_t close() = 0;
    // The session's tag in this output: unique among its live writers.
    virtual uint64_t tag() const = 0;
};

class TraceFileSink : public TraceSink {
public:
    TraceFileSink(HINSTANCE instance, const DbiCallBlock* block, bool fileLock);
    ~TraceFileSink() override;
    int32_t open(int32_t showNotice) override;
    void write(const char* text) override;
    int32_t close() override;
    uint64_t tag() const override { return tag_; }
    void append(const char* text, uint32_t length, const char* reopen, uint32_t reopenLength) override;
    void showEnabledNotice();

    HANDLE fileHandle;       // 0 whenever no file is open
    char* fileName;          // heap copy of the path; null until open
    HINSTANCE instance;      // source of the string resources
    uint32_t runtimeHandle;  // copied from the call block

private:
    int32_t chooseFileName(char* name);
    // The session's tag: its block's address while no other live writer of
    // the file has it (a byte of the file held for the session says so),
    // else its process id and the address.
    void claimTag();
    // The way appends are kept apart from other writers: the companion's
    // lock in shared memory where it can be trusted, and the file's lock
    // as well while any writer of the file keeps to the file lock alone;
    // else the file's lock.
    void chooseSerialization();
    // From now on every append takes the file lock too; the file's other
    // writers are told by a byte of the file that this one holds.
    void enterFileOrder();
    // The companion cannot serve any more (cut short under its mapping).
    void leaveCompanion();
    // Holds the file's byte of the writers on the file lock; with
    // othersOnMemory, waits until every writer on a companion's lock has
    // seen it.
    void announceFileOrder(bool othersOnMemory);
    bool lockAppends(ULONGLONG deadline);
    void unlockAppends();
    // Under the lock: what is held first, then length bytes of text (none
    // to write only what is held).
    void writeLocked(const char* text, uint32_t length, const char* reopen, uint32_t reopenLength);
    void hold(const char* text, uint32_t length, uint32_t reopenLength);

    bool fileLock_;  // the profile asks for the file lock
    uint32_t blockAddress_;
    uint64_t tag_;
    char opener_[32];  // the line opener of the tag
    uint32_t openerLength_;
    CompanionFile companion_;
    bool fileOrder_;  // every append takes the file lock
    bool announced_;  // holds the byte of the writers on the file lock
    bool onMemory_;   // holds the byte of the writers on a companion's lock
    ULONGLONG lastRoadCheck_;
    // The locks this append holds, and the end the last append under the
    // companion's lock left, when known.
    bool memoryHeld_;
    bool fileHeld_;
    bool endKnown_;
    uint64_t expectedEnd_;
    HeldText held_;
    // Where this sink's last append ended; another writer wrote since when
    // the file's end is elsewhere now.
    uint64_t lastEnd_;
    bool wrote_;
};

// Creates the session's sink into *sink (null when there is no memory) and
// opens it, with the notice box unless the block's request starts without
// one; with fileLock, its appends keep to the file lock.
int32_t createTraceSink(HINSTANCE instance, const DbiCallBlock* block, bool fileLock, TraceSink** sink);
