// What a report knows after reading traces: files, sessions, connections,
// requests by kind, statements by fingerprint with their calls, errors,
// slow requests and the problems met in the input. The reader hands it
// finished requests; the outputs only read it. Models of files read apart
// merge into one.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/histogram.h"
#include "tools/tracereport/request_time.h"
#include "tracedriver/records/commands.h"

namespace tracereport {

class RequestObserver;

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

// How the times of a report were given to their requests: taken from a line
// of the request's own connection, or matched by guess (a time that stood on
// another connection's line, or on a tag that two processes shared).
struct Attribution {
    uint64_t guessedTimes = 0;
    std::vector<uint64_t> guessedByFile;  // by file index
    std::set<std::string> sharedTags;     // at most Limits::sharedTags of them
    uint64_t sharedTagsLeftOut = 0;       // further connections with a shared tag
};

struct Session {
    Place place;
    std::string date, time;  // as the banner shows them
    std::string key;         // "YYYY-MM-DD hh:mm" when the date reads as MM/DD/YYYY, else the texts
    bool failed = false;     // the driver could not start
    std::string failure;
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
    // "ODBC (SQLite3)": the DBMS with the engine behind it.
    std::string engine() const { return driver.empty() ? dbms : dbms + " (" + driver + ")"; }
    // The connect string's database where it names one, else the DATABASE item.
    const std::string& shownDatabase() const { return driverDatabase.empty() ? database : driverDatabase; }
};

struct TimelineItem {
    uint64_t startMs;  // database time of the connection before it
    uint32_t ms;
    uint16_t kind;
    bool failed;
};

struct Connection {
    ConnectionInfo info;
    uint64_t requests = 0, ms = 0, errors = 0;
    uint64_t us = 0;            // database time in µs (stamped requests by their stamps, others by their ms)
    uint64_t guessedTimes = 0;  // of its times, those matched by guess
    bool closed = false;
    bool ended = false;
    bool listed = true;   // passes the report's filter (known once it ended)
    bool shared = false;  // another process wrote with the same tag meanwhile: its figures are unreliable
    std::vector<TimelineItem> timeline;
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
    Place place;
    // From its "^ AT" line: its start (µs since the epoch, UTC), the
    // trace's offset from UTC in minutes and its duration in µs.
    bool stamped = false;
    int64_t startUs = 0;
    int32_t offsetMinutes = 0;
    uint64_t us = 0;
};

struct KindStats {
    uint64_t requests = 0, ms = 0, errors = 0;
    uint64_t us = 0;
};

struct StatementStats {
    std::string fingerprint;
    std::string example;  // the first text seen
    Place place;
    uint64_t calls = 0, ms = 0, maxMs = 0, rows = 0, errors = 0;
    uint64_t us = 0, maxUs = 0;
    bool rowsAsked = false;  // a call asked for its rows (affected or fetched)
    Histogram callTimes;
    Histogram callTimesUs;  // the calls' µs (stamped requests by their stamps, others by their ms)
};

// Errors of one code and rc whose messages differ only in their values
// (messagePattern), with the first of them as the example.
struct ErrorGroup {
    int64_t code = 0, rc = 0;
    std::string pattern;
    std::string message, statement, kind, tag;  // of the first error
    Place place;
    uint64_t count = 0;
};

struct SlowRequest {
    Place place;
    std::string tag, kind, statement;
    uint64_t ms;
    uint64_t us;
};

// The statement a connection runs now and the time gathered for its call.
struct CallState {
    int64_t statement = -1;
    bool open = false;
    bool executed = false;
    bool rowsAsked = false;
    uint64_t ms = 0, rows = 0, errors = 0;
    uint64_t us = 0;
};

// What the model follows of a connection while it is open: its entry in
// the list (-1 beyond the bound), its info as the reader gave it last, the
// statement call it runs, and whether it passes the report's filter (known
// anew when its info changes, not on every request). Plain data.
struct OpenConnection {
    int64_t id = -1;
    ConnectionInfo info;
    CallState call;
    bool passes = false;
    bool inUse = false;
    // A request with a time stamp passed --since/--until: the connection is
    // listed whatever its banner's time.
    bool stampedIn = false;
    // A request with a time stamp was seen, and a request was counted: a
    // connection of stamped requests that time bounds leave none of is not
    // listed, whatever its banner's time.
    bool stampedSeen = false;
    bool counted = false;
    // Where the next request without a time stamp is placed (µs, its
    // offset): after the one before, from the session's banner on.
    int64_t nextUs = 0;
    int32_t offsetMinutes = 0;
};

class Model {
public:
    Model(const Filter& filter = Filter(), uint64_t slowMs = UINT64_MAX, bool doubleByte = false)
        : filter_(filter), slowMs_(slowMs), doubleByte_(doubleByte) {}

    // ---- fed by the reader ----
    uint32_t addFile(const std::string& name);
    void countInput(uint64_t bytes, uint64_t lines, uint64_t records) {
        bytes_ += bytes, lines_ += lines, records_ += records;
    }
    void problem(Problem kind, Place place, const std::string& excerpt);
    int64_t addSession(const Session& s);
    // A connection starts: the handle by which the reader names it until it
    // ends (handles of ended connections are given again).
    uint32_t startConnection(const ConnectionInfo& info);
    void updateConnection(uint32_t handle, const ConnectionInfo& info);
    // shared: another process wrote with the same tag while it was open.
    void endConnection(uint32_t handle, bool closed, bool shared);
    // A finished request of a connection.
    void addRequest(uint32_t handle, const Request& r);
    // A time whose request was counted without it (two processes on one
    // tag): database time of the connection, no request more, a guess.
    void addUnmatchedTime(uint32_t handle, uint64_t ms);

    // Told of every request the report counts, as it is counted, and of
    // every connection's end (null: none); the files of this model are
    // those from fileBase on among all the run reads (their places told so).
    void setObserver(RequestObserver* observer, uint32_t fileBase = 0) {
        observer_ = observer;
        observerFileBase_ = fileBase;
    }

    // ---- read by the outputs ----
    const std::vector<std::string>& files() const { return files_; }
    uint64_t bytes() const { return bytes_; }
    uint64_t lines() const { return lines_; }
    // Trace records read (banners, requests, results), whatever the filter.
    uint64_t records() const { return records_; }
    uint64_t sessionCount() const { return sessionCount_; }
    const std::vector<Session>& sessions() const { return sessions_; }
    uint64_t connectionCount() const { return connectionCount_; }
    uint64_t openConnections() const;
    const std::vector<Connection>& connections() const { return connections_; }
    uint64_t requests() const { return requests_; }
    uint64_t ms() const { return ms_; }
    // Database time in µs: of requests with a time stamp by their stamps,
    // of every other by its milliseconds; and how many had a stamp (the
    // outputs show µs only when some had).
    uint64_t us() const { return us_; }
    uint64_t stampedRequests() const { return stamped_; }
    uint64_t errors() const { return errors_; }
    // Fetches that ended with code 100, the end of their rows (no errors).
    uint64_t endOfRows() const { return endOfRows_; }
    const std::string& firstTime() const { return firstTime_; }
    const std::string& lastTime() const { return lastTime_; }
    const std::unordered_map<std::string, KindStats>& kinds() const { return kinds_; }
    const std::vector<StatementStats>& statements() const { return statements_; }
    const std::vector<ErrorGroup>& errorGroups() const { return errorGroups_; }
    uint64_t errorGroupsLeftOut() const { return errorGroupsLeftOut_; }
    const std::vector<SlowRequest>& slow() const { return slow_; }
    uint64_t slowCount() const { return slowCount_; }
    uint64_t slowMs() const { return slowMs_; }
    const Histogram& requestTimes() const { return requestTimes_; }
    // The same in µs (stamped requests by their stamps, others by their ms).
    const Histogram& requestTimesUs() const { return requestTimesUs_; }
    const uint64_t* problemCounts() const { return problemCounts_; }
    // Whether a figure reached kFigureMax and was kept there.
    bool capped() const { return capped_; }
    const std::vector<ProblemPlace>& problemPlaces() const { return problemPlaces_; }
    const Attribution& attribution() const { return attribution_; }
    const Filter& filter() const { return filter_; }
    bool doubleByte() const { return doubleByte_; }
    // The name of a timeline item's kind.
    const std::string& kindName(uint16_t k) const { return kindNames_[k]; }

    // Adds a model of other files, read apart, behind this one.
    void merge(const Model& other);

private:
    friend struct ModelState;   // the state file (state_file.cpp) writes and reads every figure
    friend struct ReaderState;  // reader_state.cpp: the open connections, at a mark

    bool passes(const ConnectionInfo& info) const;
    bool passesBesidesTime(const ConnectionInfo& info) const;
    bool timeBounds() const { return filter_.sinceAt.set || filter_.untilAt.set; }
    void observe(OpenConnection& o, const Request& r, const std::string* statement);
    int64_t statementFor(const Request& r);
    void closeCall(CallState& call);
    uint16_t kindIndex(const std::string& kind);
    void countGuess(uint32_t file, int64_t id);
    void addSharedTag(const std::string& tag);
    KindStats& kindStats(const std::string& kind);

    Filter filter_;
    uint64_t slowMs_;
    bool doubleByte_;
    std::vector<std::string> files_;
    uint64_t bytes_ = 0, lines_ = 0, records_ = 0;
    std::vector<Session> sessions_;
    uint64_t sessionCount_ = 0;
    std::vector<Connection> connections_;
    std::vector<OpenConnection> open_;  // by handle
    std::vector<uint32_t> freeHandles_;
    uint64_t connectionCount_ = 0, openBeyond_ = 0;
    // A figure added to a sum, or taken, within kFigureMax: beyond, kept
    // there and said (capped_).
    void sum(uint64_t& total, uint64_t v) {
        if (!addExactly(total, v)) total = kFigureMax, capped_ = true;
    }
    uint64_t within(uint64_t v) {
        if (v <= kFigureMax) return v;
        capped_ = true;
        return kFigureMax;
    }
    bool capped_ = false;
    uint64_t requests_ = 0, ms_ = 0, errors_ = 0, endOfRows_ = 0;
    uint64_t us_ = 0, stamped_ = 0;
    std::string firstTime_, lastTime_;
    std::unordered_map<std::string, KindStats> kinds_;
    std::vector<std::string> kindNames_;
    std::unordered_map<std::string, int64_t> statementIndex_;
    std::vector<StatementStats> statements_;
    std::map<std::tuple<int64_t, int64_t, std::string>, size_t> errorIndex_;
    std::vector<ErrorGroup> errorGroups_;
    uint64_t errorGroupsLeftOut_ = 0;
    std::vector<SlowRequest> slow_;
    uint64_t slowCount_ = 0;
    Histogram requestTimes_;
    Histogram requestTimesUs_;
    uint64_t problemCounts_[kProblemKinds] = {};
    std::vector<ProblemPlace> problemPlaces_;
    Attribution attribution_;

    // Working room of the bookkeeping, kept from one request to the next so
    // that a request costs no allocation: a procedure's name, a
    // fingerprint, an error's key. Not part of what the model knows.
    std::string named_, fingerprint_;
    std::tuple<int64_t, int64_t, std::string> errorKey_;
    // The kinds counted lately, by a few bytes of their name, so that a
    // request finds its figures by a comparison rather than a hash of its
    // kind. They point into this model's own map: a copy starts without them.
    struct KindCache {
        static constexpr size_t kSize = 64;
        std::pair<const std::string, KindStats>* entries[kSize] = {};
        KindCache() = default;
        KindCache(const KindCache&) {}
        KindCache& operator=(const KindCache&) {
            for (auto*& e : entries) e = nullptr;
            return *this;
        }
    } kindCache_;
    RequestObserver* observer_ = nullptr;
    uint32_t observerFileBase_ = 0;
};

}  // namespace tracereport
