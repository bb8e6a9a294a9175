// The request code table at run time: each code's interface name, the
// description that heads its trace record (some only at higher trace levels),
// how the driver traces it, and what the trace report makes of it. Its rows
// are those of the request table (request_table.def). The driver writes its
// records from it and the report reads them back with it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tracedriver/records/request_codes.h"

// How a request relates to statements: it prepares one, prepares and runs
// one, runs the one prepared last, follows it (describe, fetch...), or has
// nothing to do with statements.
enum class RequestRole : uint8_t { prepares, runs, executes, follows, other };

// What a reader of the trace must know of a request's record.
enum RequestFlag : uint8_t {
    kConnects = 1,
    kDisconnects = 2,
    kShutsDown = 4,
    kHasStatement = 8,  // its record goes on with the statement text
    kIsExecute = 16,    // an execute, which may carry its statement on the next line
    kHasValues = 32,    // input value lines are part of its record
    kHasArguments = 64,
};

// How the driver traces a request.
enum TraceFlag : uint8_t {
    kBindingsOnly = 1,  // its request record is written only when bindings are shown
    kNoNotice = 2,      // a session it starts opens without the notice box
};

struct RequestCode {
    int32_t code;
    const char* name;         // "" for a code without one
    const char* description;  // "" for a code without one
    uint8_t levelBit;         // 0: described at every level; else only at levels with this bit
    uint8_t traceFlags;       // TraceFlag
    RequestRole role;
    uint8_t flags;  // RequestFlag
};

// The rows of the table, in increasing code order.
struct RequestTable {
    const RequestCode* rows;
    size_t count;
    const RequestCode* begin() const { return rows; }
    const RequestCode* end() const { return rows + count; }
};
RequestTable requestTable();

// The row of a request code, or null for a code without one.
const RequestCode* requestCode(int32_t code);
// The identifier of a request code, or "" for a code without one.
const char* commandName(int32_t code);
// The description of a request code at a trace level, or "".
const char* commandDescription(int32_t level, int32_t code);
// The TraceFlag bits of a request code; 0 for a code without a row.
uint8_t traceFlags(int32_t code);
