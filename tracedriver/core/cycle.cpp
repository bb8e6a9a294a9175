// The per-request trace cycle: the request record, the optional interface
// name, the timed call of the real driver, the error record and the result
// record. What is written before the call reaches the trace file before the
// real driver runs; what follows it, when the request is done.
#include <string.h>

#include "tracedriver/core/session.h"
#include "tracedriver/records/commands.h"
#include "tracedriver/records/items.h"

namespace {

typedef void (*Record)(TraceSession& s);

// ---- request records (before the call) ----

void statement(TraceSession& s) { s.writeStatementRecord(); }
void connect(TraceSession& s) { s.writeConnectRecord(); }
void table(TraceSession& s) { s.writeTableRecord(); }
void uniqueKey(TraceSession& s) { s.writeUniqueKeyRecord(); }
void columnInfo(TraceSession& s) { s.writeColumnInfoRecord(); }
void dialogConnect(TraceSession& s) { s.writeDialogConnectRecord(); }
void checkTable(TraceSession& s) { s.writeCheckTableRecord(); }
void blob(TraceSession& s) { s.writeBlobRecord(); }
void procedureCall(TraceSession& s) { s.writeProcedureCallRecord(); }

void debugMessage(TraceSession& s) {
    const char* message = static_cast<const char*>(s.callBlock->requestData);
    if (message == nullptr) return;
    s.writeLineOpener();
    s.writeText(message);
}

void bindValues(TraceSession& s) {
    if (s.showBindings != 0) s.writeInputValues();
}

struct RequestRecord {
    int32_t code;
    Record write;
};

const RequestRecord kRequestRecords[] = {
    {DBI_COMPILE, statement},
    {DBI_CONNECT, connect},
    {DBI_TABLE_INFO, table},
    {DBI_COLUMNS_INFO, table},
    {DBI_PREPARE, statement},
    {DBI_UNIQUE_KEY, uniqueKey},
    {DBI_COLUMN_INFO, columnInfo},
    {DBI_DIALOG_CONNECT, dialogConnect},
    {DBI_COMPLETE_TABLE_INFO, table},
    {DBI_PROC_PREPARE, statement},
    {DBI_PARSE, statement},
    {DBI_RUNTIME_EXECUTE, statement},
    {DBI_CHECK_TABLE, checkTable},
    {DBI_READ_BLOB, blob},
    {DBI_WRITE_BLOB, blob},
    {DBI_PREPARE_WITHPARM, statement},
    {DBI_DEBUG_MESSAGE, debugMessage},
    {DBI_PREPARE_FOR_INPUT_PARMS, statement},
    {DBI_BIND_FOR_INPUT_PARMS, bindValues},
    {DBI_RPC_EXECUTE, procedureCall},
};

// ---- result records (after the call) ----

bool succeeded(const TraceSession& s) { return s.callBlock->errorCode == 0; }

void columnDescriptions(TraceSession& s) {
    if (s.showBindings != 0 && succeeded(s)) s.writeColumnDescriptions();
}
void fetchedValues(TraceSession& s) {
    if ((s.level & 1) != 0 && succeeded(s)) s.writeFetchedValues();
}
void boundValues(TraceSession& s) {
    if ((s.level & 1) != 0 && succeeded(s)) s.writeBoundValues();
}
void bindColumns(TraceSession& s) {
    if (s.showBindings != 0) s.writeBindColumns();
}

// A count line, in a buffer from the heap library when it has one.
void countLine(TraceSession& s, const char* format) {
    char local[64];
    HeapText heap(64);
    char* line = heap.data() != nullptr ? heap.data() : local;
    wsprintfA(line, format, "\r\n", (unsigned)(uintptr_t)s.callBlock, s.callBlock->resultValue);
    s.writeText(line);
}
void rowsAffected(TraceSession& s) { countLine(s, "%s(%x): ^ %ld Rows Affected "); }
void selectItems(TraceSession& s) { countLine(s, "%s(%x): ^ %ld Columns "); }

void uniqueKeyResult(TraceSession& s) {
    s.writeLineOpener();
    s.writeText(s.callBlock->resultValue != 0 ? "YES, unique key found" : "NO, unique key not found");
}

void outerJoinSyntax(TraceSession& s) {
    const DbiSyntaxRef* ref = static_cast<const DbiSyntaxRef*>(s.callBlock->requestText);
    if (ref == nullptr) return;
    s.writeLineOpener();
    s.writeText(" SYNTAX=");
    s.writeText(ref->syntax != nullptr ? ref->syntax
                                       : reinterpret_cast<const char*>((uintptr_t)(uint32_t)s.callBlock->resultValue));
}

void blobLength(TraceSession& s) {
    const int32_t* length = reinterpret_cast<const int32_t*>((uintptr_t)(uint32_t)s.callBlock->resultValue);
    if (length == nullptr) return;
    char piece[32];
    wsprintfA(piece, " LENGTH=%ld", (long)*length);
    s.writeText(piece);
}

const RequestRecord kResultRecords[] = {
    {DBI_DESCRIBE, columnDescriptions},
    {DBI_SELBIND, columnDescriptions},
    {DBI_FETCHNEXT, fetchedValues},
    {DBI_GET_AFFECTED_ROWS, rowsAffected},
    {DBI_GET_SELECT_ITEMS, selectItems},
    {DBI_GET_SELECT_INFO, bindColumns},
    {DBI_BIND_SELECT_BUFFER, bindColumns},
    {DBI_RTFETCHNEXT, boundValues},
    {DBI_UNIQUE_KEY, uniqueKeyResult},
    {DBI_OUTERJOIN_SYNTAX, outerJoinSyntax},
    {DBI_READ_BLOB, blobLength},
};

template <size_t N>
Record find(const RequestRecord (&table)[N], int32_t code) {
    for (const RequestRecord& r : table)
        if (r.code == code) return r.write;
    return nullptr;
}

}  // namespace

const char* TraceSession::commandDescription() const { return ::commandDescription(level, callBlock->command); }

int32_t TraceSession::traceRequest() {
    DbiCallBlock* block = callBlock;
    bool traced = true;
    char piece[48];

    if (Record record = find(kRequestRecords, block->command)) {
        record(*this);
    } else {
        const char* description = commandDescription();
        if (description[0] == 0) {
            traced = false;
        } else {
            writeLineOpener();
            writeText(description);
            writeText(":");
        }
    }

    if (showDbiNames != 0) {
        writeText("(");
        writeText(commandName(block->command));
        writeText(")");
    }

    // The request record is in the file before the real driver runs, so a
    // trace still shows the request that brought a process down.
    flushText();
    const bool timed = traced && timing != 0;
    DWORD before = 0;
    if (driverEntry == nullptr) return 0;
    if (timed) before = GetTickCount();
    driverEntry(block);
    if (timed) {
        DWORD elapsed = GetTickCount() - before;  // modulo 2^32: right across a wrap too
        wsprintfA(piece, " (%lu MilliSeconds)", (unsigned long)elapsed);
        writeText(piece);
    }

    if (block->errorCode != 0) {
        writeLineOpener();
        wsprintfA(piece, "\r\n Error %ld ", (long)block->errorCode);
        writeText(piece);
        if (block->driverReturnCode != 0) {
            wsprintfA(piece, "(rc %ld)", (long)block->driverReturnCode);
            writeText(piece);
        }
        if (block->errorText[0] != 0) {
            writeText(" : ");
            writeInlineText(*this, block->errorText);  // a driver may leave it without its NUL
        }
    }

    const int32_t command = block->command;
    if (command == DBI_SHUTDOWN_INTERFACE) {
        delete this;  // clears the block's driverSlot and closes the trace file
        return 0;
    }
    if (Record record = find(kResultRecords, command)) record(*this);
    flushText();
    return 0;
}
