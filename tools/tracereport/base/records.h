// The records that travel the report's pipeline, from the tokenizer to the
// outputs: the bounds on what is kept, a place in the input, the report's
// filter, the problems met, a session's banner, a connection's info and a
// request as the trace shows it, with the one rule of what counts as an error.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/tracereport/base/request_time.h"
#include "tracedriver/records/commands.h"

namespace tracereport {
// Bounds that keep memory flat whatever the input holds; what is beyond them
// is still counted in the totals.
struct Limits {
    static constexpr size_t statements = 20000;   // distinct fingerprints; the rest as one
    static constexpr size_t connections = 20000;  // connections listed one by one
    static constexpr size_t timelineConnections = 40;
    static constexpr size_t timelineRequests = 400;
    static constexpr size_t errorGroups = 2000;
    static constexpr size_t slowRequests = 2000;
    static constexpr size_t problemPlaces = 200;
    static constexpr size_t sessions = 20000;
    static constexpr size_t text = 4096;  // kept of one statement, message or name
    static constexpr size_t sharedTags = 100;
};

struct Place {
    uint32_t file = 0;
    uint64_t line = 0;
};

// Which connections a report covers; empty fields do not filter.
struct Filter {
    std::string connection;  // block tag, as written (hex)
    std::string dbms;        // part of the DBMS value, any case
    std::string user;        // user id, any case
    std::string since;       // banner time "YYYY-MM-DD hh:mm" (a prefix is fine: "YYYY-MM-DD")
    std::string until;
    // The same to the second, for requests with a time stamp: a request
    // counts when its start lies in [sinceAt, untilAt) (untilAt: the end of
    // what --until names).
    TimeBound sinceAt = TimeBound(), untilAt = TimeBound();
};

// Figures are kept within 2^53, the whole numbers a JSON reader holds
// exactly (the report's JSON, the state file): a sum that would go beyond is
// kept at it (the model says so), and a figure read back beyond it refused.
const uint64_t kFigureMax = 9007199254740992ull;
// What the outputs say of a model whose figures reached kFigureMax.
const char kCappedNote[] =
    "figures: some reached 2^53 (9007199254740992), the most a JSON number holds exactly, and were kept there";
// Adds v to total when the sum stays within kFigureMax; else false, total as it was.
inline bool addExactly(uint64_t& total, uint64_t v) {
    if (total > kFigureMax || v > kFigureMax - total) return false;
    total += v;
    return true;
}

// (New kinds go last: a state keeps them by number.)
enum class Problem { unplacedLine, cutLine, notText, truncatedRecord, sharedTag, noRecords, unreadable, textLost };
const int kProblemKinds = 8;
const char* problemName(Problem p);

struct ProblemPlace {
    Problem kind;
    Place place;
    std::string excerpt;
};

struct Session {
    Place place;
    std::string date, time;  // as the banner shows them
    std::string key;         // "YYYY-MM-DD hh:mm" when the date reads as MM/DD/YYYY, else the texts
    bool failed = false;     // the driver could not start
    std::string failure;
    // The offset from UTC of its banner's clock, as the first time stamp of
    // its connections gives it (unknown without one).
    bool offsetKnown = false;
    int32_t offsetMinutes = 0;
};

// One connection: a block tag from its first request (its connect) to its
// disconnect or shutdown.
struct ConnectionInfo {
    uint32_t file = 0;
    int64_t session = -1;  // index into sessions, -1 without a banner
    std::string sessionKey;
    std::string tag, dbms, user, database, server;
    // From the DBMS parameters' connect string (ConnectString='DRIVER=...;
    // Database=...'), as the trace shows it: the engine behind the interface
    // and its database; empty when not named (or masked).
    std::string driver, driverDatabase;
    Place place;
    // The traced process, from the connection's "^ PROCESS" line (0 and
    // empty without one).
    uint32_t pid = 0;
    std::string program;
    // The process id: from the PROCESS line, else from a long tag, whose
    // digits before the block's 8 are the id in hex; 0 when neither gives it.
    uint32_t processId() const {
        if (pid != 0 || tag.size() <= 8 || tag.size() > 16) return pid;
        uint64_t id = 0;
        for (size_t i = 0; i + 8 < tag.size(); ++i) {
            const char c = tag[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return 0;
            id = id * 16 + (uint64_t)d;
        }
        return id <= UINT32_MAX ? (uint32_t)id : 0;
    }
    // "ODBC (SQLite3)": the DBMS with the engine behind it.
    std::string engine() const { return driver.empty() ? dbms : dbms + " (" + driver + ")"; }
    // The connect string's database where it names one, else the DATABASE item.
    const std::string& shownDatabase() const { return driverDatabase.empty() ? database : driverDatabase; }
};

// How a request kind relates to statements (prepares, runs, executes,
// follows, other): the request code table's role of the codes whose
// description it is.
using Role = RequestRole;
Role roleOf(const std::string& kind);

// A request as the trace shows it, once all its records were read.
struct Request {
    std::string kind;         // the description that heads its record, e.g. "FETCH NEXT"
    Role role = Role::other;  // roleOf(kind), known when the kind is
    std::string text;         // statement text, procedure name
    bool textCut = false;
    // fingerprint(text), made ahead by the reader when it could (a statement
    // on one line): the model then takes it as it is.
    bool fingerprinted = false;
    std::string fingerprint;
    bool hasTime = false;
    bool guessed = false;  // its time was matched by guess, not read from its own tag's line
    uint64_t ms = 0;
    bool failed = false;
    int64_t code = 0, rc = 0;
    std::string message;
    int64_t rowsAffected = -1;
    int64_t columns = -1;
    uint64_t rowsFetched = 0;
    // FNV-1a 64 of the lines of its bound values as the trace shows them
    // (0: none), so that executions with the same values can be told.
    uint64_t valuesHash = 0;
    Place place;
    // From its "^ AT" line: its start (µs since the epoch, UTC), the
    // trace's offset from UTC in minutes and its duration in µs.
    bool stamped = false;
    int64_t startUs = 0;
    int32_t offsetMinutes = 0;
    uint64_t us = 0;
};

// A fetch that ended with code 100 reached the end of its rows: that is how
// the drivers say "no more rows", not a failure. Every other failed request
// is an error.
inline bool endsRows(const Request& r) { return r.failed && r.code == 100 && r.kind.compare(0, 6, "FETCH ") == 0; }
inline bool isError(const Request& r) { return r.failed && !endsRows(r); }

}  // namespace tracereport
