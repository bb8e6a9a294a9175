// What a report knows after reading traces: files, sessions, connections,
// requests by kind, statements by fingerprint with their calls, errors,
// slow requests and the problems met in the input. The reader hands it
// finished requests; the outputs only read it. Models of files read apart
// merge into one.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/base/histogram.h"
#include "tools/tracereport/base/records.h"

namespace tracereport {

class RequestObserver;
template <class M, class V>
struct Figure;

// How the times of a report were given to their requests: taken from a line
// of the request's own connection, or matched by guess (a time that stood on
// another connection's line, or on a tag that two processes shared).
struct Attribution {
    uint64_t guessedTimes = 0;
    std::vector<uint64_t> guessedByFile;  // by file index
    std::set<std::string> sharedTags;     // at most Limits::sharedTags of them
    uint64_t sharedTagsLeftOut = 0;       // further connections with a shared tag
};

// Where an input was read: the machine's name and the file's full path
// (empty where unknown: standard input, states made before they were kept).
struct FileSource {
    std::string machine, path;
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
    void setSource(uint32_t file, const FileSource& source) { sources_[file] = source; }
    void countInput(uint64_t bytes, uint64_t lines, uint64_t records) {
        bytes_ += bytes, lines_ += lines, records_ += records;
    }
    void problem(Problem kind, Place place, const std::string& excerpt);
    int64_t addSession(const Session& s);
    // A connection starts: the handle by which the reader names it until it
    // ends (handles of ended connections are given again).
    uint32_t startConnection(const ConnectionInfo& info);
    void updateConnection(uint32_t handle, const ConnectionInfo& info);
    // An open connection's info as the reader gave it last (the reader keeps none).
    const ConnectionInfo& connectionInfo(uint32_t handle) const { return open_[handle].info; }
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
    const std::vector<FileSource>& sources() const { return sources_; }  // by file
    uint64_t bytes() const { return bytes_; }
    uint64_t lines() const { return lines_; }
    // Trace records read (banners, requests, results), whatever the filter.
    uint64_t records() const { return records_; }
    uint64_t sessionCount() const { return sessionCount_; }
    const std::vector<Session>& sessions() const { return sessions_; }
    // Whether a session counts in the report (its banner passes --since, --until).
    bool sessionCounted(const Session& s) const;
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

    // The model's own totals, as a table of figures (model/figures.cpp).
    static const std::vector<Figure<Model, Model>>& totalFigures();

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
    // merge's parts, and the sum within the bound it merges figures by.
    void mergeConnections(const Model& o, uint32_t fileOffset, int64_t sessionOffset);
    void mergeStatements(const Model& o, uint32_t fileOffset);
    void mergeErrorGroups(const Model& o, uint32_t fileOffset);
    std::function<void(uint64_t&, uint64_t)> summing();

    Filter filter_;
    uint64_t slowMs_;
    bool doubleByte_;
    std::vector<std::string> files_;
    std::vector<FileSource> sources_;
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
