// The per-request trace cycle: the request record, the optional interface
// name, the timed call of the real driver, its time stamp line when the
// profile asks for one, the error record and the result record. What is
// written before the call reaches the trace file before the real driver
// runs; what follows it, when the request is done.
#include "tracedriver/core/session.h"
#include "tracedriver/records/commands.h"
#include "tracedriver/records/items.h"
#include "tracedriver/records/record_texts.h"
#include "tracedriver/records/requests.h"
#include "tracedriver/records/values.h"

namespace {

// ---- records of this cycle's own ----

void writeDebugMessage(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    const char* message = static_cast<const char*>(block.requestData);
    if (message == nullptr) return;
    out.writeLineOpener();
    out.writeText(message);
}

// A count line, in a buffer from the heap library when it has one.
void writeCountLine(TextCollector& out, const DbiCallBlock& block, const char* format) {
    char local[64];
    HeapText heap(64);
    char* line = heap.data() != nullptr ? heap.data() : local;
    wsprintfA(line, format, (long)block.resultValue);
    out.writeLineOpener();
    out.writeText(line);
}
void writeRowsAffected(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    writeCountLine(out, block, recordtext::kRowsAffectedFormat);
}
void writeSelectItems(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    writeCountLine(out, block, recordtext::kColumnsFormat);
}

void writeUniqueKeyResult(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    out.writeLineOpener();
    out.writeText(block.resultValue != 0 ? recordtext::kUniqueKeyFound : recordtext::kUniqueKeyNotFound);
}

// The address the real driver left in resultValue, or null when the request
// failed: a driver that fails has no reason to write it, so it may still hold
// a number an earlier request left there.
const void* resultAddress(const DbiCallBlock& block) {
    if (block.errorCode != 0) return nullptr;
    return reinterpret_cast<const void*>((uintptr_t)(uint32_t)block.resultValue);
}

// The syntax text of the caller's own record, or the one the driver answered
// with; after a failure the line ends after " SYNTAX=".
void writeOuterJoinSyntax(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    const DbiSyntaxRef* ref = static_cast<const DbiSyntaxRef*>(block.requestText);
    if (ref == nullptr) return;
    out.writeLineOpener();
    out.writeText(recordtext::kSyntaxLabel);
    out.writeText(ref->syntax != nullptr ? ref->syntax : static_cast<const char*>(resultAddress(block)));
}

void writeBlobLength(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    const int32_t* length = static_cast<const int32_t*>(resultAddress(block));
    if (length == nullptr) return;
    char piece[32];
    wsprintfA(piece, recordtext::kLengthFormat, (long)*length);
    out.writeText(piece);
}

// ---- the tables: which record a request gets, and when ----

// Conditions of a row; a row runs only when all of its conditions hold.
enum When : unsigned {
    kAlways = 0,
    kShowBindings = 1,  // showBindings non-zero
    kRowValues = 2,     // bit 0 of level set
    kSucceeded = 4,     // the block's errorCode is 0
};

struct RecordRow {
    int32_t code;
    RecordWriter write;
    unsigned when;
};

// The records of the request table: before the call, the request records
// (a code without one gets the default record), and after it the result
// records.
const RecordRow kRequestRecords[] = {
#define DBI_REQUEST_RECORD(id, writer, conditions) {id, writer, conditions},
#include "tracedriver/records/request_table.def"
};
const RecordRow kResultRecords[] = {
#define DBI_RESULT_RECORD(id, writer, conditions) {id, writer, conditions},
#include "tracedriver/records/request_table.def"
};

template <size_t N>
const RecordRow* find(const RecordRow (&table)[N], int32_t code) {
    for (const RecordRow& r : table)
        if (r.code == code) return &r;
    return nullptr;
}

bool holds(unsigned when, const DbiCallBlock& block, const TraceSettings& settings) {
    if ((when & kShowBindings) != 0 && settings.showBindings == 0) return false;
    if ((when & kRowValues) != 0 && (settings.level & 1) == 0) return false;
    if ((when & kSucceeded) != 0 && block.errorCode != 0) return false;
    return true;
}

}  // namespace

int32_t TraceSession::traceRequest() {
    DbiCallBlock* block = callBlock;
    bool traced = true;
    char piece[48];
    // The thread's last error is the caller's when the real driver starts,
    // and the real driver's when the request returns: the trace's own file
    // calls in between leave no trace of their own in it.
    const DWORD callerError = GetLastError();

    // Some requests write their record only when bindings are shown.
    const bool withheld = (traceFlags(block->command) & kBindingsOnly) != 0 && settings.showBindings == 0;
    if (const RecordRow* row = find(kRequestRecords, block->command)) {
        if (!withheld && holds(row->when, *block, settings)) row->write(text, *block, settings);
    } else {
        const char* description = commandDescription(settings.level, block->command);
        if (description[0] == 0) {
            traced = false;
        } else {
            text.writeLineOpener();
            text.writeText(description);
            text.writeText(recordtext::kDescriptionEnd);
        }
    }

    if (settings.showDbiNames != 0) {
        text.writeText("(");
        text.writeText(commandName(block->command));
        text.writeText(")");
    }

    // The request record is in the file before the real driver runs, so a
    // trace still shows the request that brought a process down.
    text.flush();
    const bool timed = traced && settings.timing != 0;
    DWORD before = 0;
    if (driverEntry == nullptr) {
        SetLastError(callerError);
        return 0;
    }
    const bool stamped = traced && stamps.enabled();
    if (timed) before = GetTickCount();
    if (stamped) stamps.start();
    SetLastError(callerError);
    driverEntry(block);
    const DWORD driverError = GetLastError();
    if (stamped) stamps.stop();
    if (timed) {
        DWORD elapsed = GetTickCount() - before;  // modulo 2^32: right across a wrap too
        wsprintfA(piece, recordtext::kTimingFormat, (unsigned long)elapsed);
        text.writeText(piece);
    }
    if (stamped) stamps.write(text);

    if (block->errorCode != 0) {
        text.writeLineOpener();
        wsprintfA(piece, recordtext::kErrorFormat, (long)block->errorCode);
        text.writeText(piece);
        if (block->driverReturnCode != 0) {
            wsprintfA(piece, recordtext::kReturnCodeFormat, (long)block->driverReturnCode);
            text.writeText(piece);
        }
        if (block->errorText[0] != 0) {
            text.writeText(recordtext::kMessageSeparator);
            writeInlineText(text, block->errorText);  // a driver may leave it without its NUL
        }
    }

    const int32_t command = block->command;
    if (command == DBI_SHUTDOWN_INTERFACE) {
        delete this;  // clears the block's driverSlot and closes the trace file
        SetLastError(driverError);
        return 0;
    }
    if (const RecordRow* row = find(kResultRecords, command))
        if (holds(row->when, *block, settings)) row->write(text, *block, settings);
    text.flush();
    SetLastError(driverError);
    return 0;
}
