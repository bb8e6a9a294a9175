// A connection's trace session: its settings, the bound real driver, its
// call block and its sink; kept in the block's driverSlot between requests.
// The record writers it runs live with the record formatting.
#pragma once
#include "tracedriver/core/dbi.h"
#include "tracedriver/core/heap.h"
#include "tracedriver/core/sink.h"

class TraceSession : public HeapObject {
public:
    TraceSession(HINSTANCE instance, DbiCallBlock* block);
    ~TraceSession();

    // Creates, stores and starts the session of a block whose slot is empty.
    static void createSession(HINSTANCE instance, DbiCallBlock* block, void** slot);

    int32_t start();
    int32_t traceRequest();
    // The only road of trace text to the sink; a null text writes nothing.
    // Texts are collected and handed to the sink as one text at flushText,
    // so that a record lands whole in a file that other sessions append to.
    int32_t writeText(const char* text);
    // Hands what writeText collected to the sink.
    void flushText();

    // "\r\n" and the block tag "(%x): " that open every record line.
    void writeLineOpener();
    // The description of the block's request at this session's level.
    const char* commandDescription() const;

    // Request records, before the call.
    void writeConnectRecord();
    void writeDialogConnectRecord();
    void writeColumnInfoRecord();
    void writeTableRecord();
    void writeStatementRecord();
    void writeUniqueKeyRecord();
    void writeCheckTableRecord();
    void writeBlobRecord();
    void writeProcedureCallRecord();
    void writeArgumentLine(const DbiProcArg* argument);
    void writeInputValues();
    // Result records, after the call.
    void writeColumnDescriptions();
    void writeBindColumns();
    void writeBoundValues();
    void writeFetchedValues();

    int32_t level;
    int32_t showBindings;
    int32_t timing;
    int32_t showDbiNames;
    HMODULE driverModule;
    DriverEntry driverEntry;
    HINSTANCE instance;
    DbiCallBlock* callBlock;
    TraceSink* sink;

private:
    // Appends length bytes of text to what is collected.
    void appendText(const char* text, uint32_t length);
    // The line opener, formatted once: the block's address does not change.
    char opener_[24];
    uint32_t openerLength_;
    // Text collected since the last flush; from the heap library, grown as
    // needed. Without memory the texts go to the sink one by one.
    char* pending_;
    uint32_t pendingLength_;
    uint32_t pendingCapacity_;

    void writeValueText(int32_t valueType, const void* value, const int32_t* indicator);
    int32_t fail(const char* dbmsName);
};

// Reports a failed start in the block: errorCode 999, driverReturnCode -1 and
// the message of string id with %s replaced by the argument, cut to fit.
void reportStartupFailure(HINSTANCE instance, DbiCallBlock* block, UINT id, const char* argument);

// String ids of the driver's string table.
enum : UINT {
    IDS_TRACE_ENABLED = 100,
    IDS_OUTPUT_TO_FILE = 101,
    IDS_TRACE_CAPTION = 102,
    IDS_OPEN_FAILED = 103,
    IDS_DBMS_NOT_SUPPORTED = 104,
    IDS_NO_MEMORY = 105,
};
