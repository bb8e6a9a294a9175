// The request code table: each code's interface name, the description that
// heads its trace record (some only at higher trace levels), whether its
// record starts quietly, and what the trace report makes of it. The driver
// writes its records from it and the report reads them back with it.
#pragma once
#include <stdint.h>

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

struct RequestCode {
    const char* name;         // "" for a code without one
    const char* description;  // "" for a code without one
    uint8_t levelBit;         // 0: described at every level; else only at levels with this bit
    bool quiet;               // its request record is written only when bindings are shown
    RequestRole role;
    uint8_t flags;  // RequestFlag
};

// The codes whose records are not "DESCRIPTION:" lines: the connects
// ("CONNECT TO dbms:", "DIALOG CONNECT TO dbms:") and the unique key check,
// whose description has a blank before it.
const int32_t kConnectCode = 3;
const int32_t kUniqueKeyCode = 61;
const int32_t kDialogConnectCode = 67;
// Bound values: a record of their own where they do not belong to a prepare's.
const int32_t kBindValuesCode = 244;

const int32_t kFirstRequestCode = 1;
const int32_t kLastRequestCode = 271;

// The row of a request code, or null outside the table.
const RequestCode* requestCode(int32_t code);
// The identifier of a request code, or "" for a code without one.
const char* commandName(int32_t code);
// The description of a request code at a trace level, or "".
const char* commandDescription(int32_t level, int32_t code);
