// The trace output of a session: the abstract sink and its one
// implementation, which appends every text to the shared trace file.
#pragma once
#include "tracedriver/core/companion.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/core/heap.h"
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
    TraceFileSink(HINSTANCE instance, const DbiCallBlock* block);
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
    // The way appends are kept apart from other writers: the companion's
    // lock in shared memory where it can be set up, else the file's lock.
    void chooseSerialization();
    bool lockAppends();
    void unlockAppends(bool locked);

    uint32_t blockAddress_;
    uint64_t tag_;
    CompanionFile companion_;
    // Where this sink's last append ended; another writer wrote since when
    // the file's end is elsewhere now.
    uint64_t lastEnd_;
    bool wrote_;
};

// Creates the session's sink into *sink (null when there is no memory) and
// opens it, with the notice box unless the block's request is a quiet one.
int32_t createTraceSink(HINSTANCE instance, const DbiCallBlock* block, TraceSink** sink);
