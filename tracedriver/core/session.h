// A connection's trace session: its settings, the bound real driver, its
// call block and its sink; kept in the block's driverSlot between requests.
// Its text goes through its collector, which it hands to the record writers.
#pragma once
#include "tracedriver/core/dbi.h"
#include "tracedriver/core/heap.h"
#include "tracedriver/core/sink.h"
#include "tracedriver/core/stamps.h"
#include "tracedriver/records/collector.h"
#include "tracedriver/records/record.h"

class TraceSession : public HeapObject {
public:
    TraceSession(HINSTANCE instance, DbiCallBlock* block);
    ~TraceSession();

    // Creates, stores and starts the session of a block whose slot is empty.
    static void createSession(HINSTANCE instance, DbiCallBlock* block, void** slot);

    // Creates the sink, writes the banner, binds the real driver; 0 on failure.
    int32_t start();
    // Traces and forwards one request; always 0.
    int32_t traceRequest();

private:
    int32_t fail(const char* dbmsName);

    // These fields, in this order, open the session.
    TraceSettings settings;
    HMODULE driverModule;
    DriverEntry driverEntry;
    HINSTANCE instance;
    DbiCallBlock* callBlock;
    TraceSink* sink;

    TextCollector text;
    RequestStamps stamps;
    bool fileLock;  // the profile asks the sink to keep to the file lock
};

// Reports a failed start in the block: errorCode 999, driverReturnCode -1 and
// the message of string id with %s replaced by the argument, cut to fit.
void reportStartupFailure(HINSTANCE instance, DbiCallBlock* block, UINT id, const char* argument);
