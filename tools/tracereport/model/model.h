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
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/model/model_feed.h"

namespace tracereport {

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
    uint64_t minUs = 0;      // its shortest call (by its stamp, else by its ms); 0 before its first
    bool rowsAsked = false;  // a call asked for its rows (affected or fetched)
    Histogram callTimes;
    Histogram callTimesUs;  // the calls' µs (stamped requests by their stamps, others by their ms)
};

// A statement as the outputs show it and the comparison compares it: the
// model's figures and those derived from them (computed once, when the
// summary is made or a baseline is read), no distributions.
struct StatementLine {
    uint64_t rank = 0;
    std::string id, fingerprint, example, first;  // example: as shown (anonymized); first: its place as text
    uint64_t calls = 0, ms = 0, maxMs = 0, us = 0, maxUs = 0, rows = 0, errors = 0;
    bool rowsAsked = false;
    double share = 0, meanMs = 0, meanUs = 0;
    uint64_t medianMs = 0, p95Ms = 0, medianUs = 0, p95Us = 0;
    uint64_t minUs = 0;
    bool stamped = false;  // its run had time stamps: its figures of onlyStamped are shown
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
    // The process as observers are told it (kept from the info).
    TracedProcess process;

    // Its fields, inside an object the caller opens; Out and In are the
    // state file's writer and reader (state/reader_state.cpp), with info()
    // for a connection's info. restore checks its indexes against the
    // model's connections and statements.
    template <class Out>
    void save(Out& o) const;
    template <class In>
    bool restore(const JsonValue& e, In& in, const std::string& here, size_t connections, size_t statements);
};

class Model : public ModelFeed {
public:
    Model(const Filter& filter = Filter(), uint64_t slowMs = UINT64_MAX, bool doubleByte = false)
        : filter_(filter), slowMs_(slowMs), doubleByte_(doubleByte) {}

    // ---- fed by the reader ----
    uint32_t addFile(const std::string& name);
    void setSource(uint32_t file, const FileSource& source) { sources_[file] = source; }
    void countInput(uint64_t bytes, uint64_t lines, uint64_t records) {
        bytes_ += bytes, lines_ += lines, records_ += records;
    }
    // (As ModelFeed says.)
    void problem(Problem kind, Place place, const std::string& excerpt) override;
    int64_t addSession(const Session& s) override;
    uint32_t startConnection(const ConnectionInfo& info) override;
    void updateConnection(uint32_t handle, const ConnectionInfo& info) override;
    const ConnectionInfo& connectionInfo(uint32_t handle) const override { return open_[handle].info; }
    void endConnection(uint32_t handle, bool closed, bool shared) override;
    void addRequest(uint32_t handle, const Request& r) override;
    void addUnmatchedTime(uint32_t handle, uint64_t ms) override;
    std::string sessionKey(int64_t session) const override { return sessions_[(size_t)session].key; }
    uint64_t problemsSoFar() override {
        uint64_t n = 0;
        for (uint64_t c : problemCounts_) n += c;
        return n;
    }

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

    // Whether the model fingerprints a request's text itself: it counts to
    // a statement, which is no procedure's, and has no fingerprint yet.
    static bool fingerprintsText(const Request& r) {
        const Role role = r.role == Role::executes && !r.text.empty() ? Role::runs : r.role;
        return (role == Role::prepares || role == Role::runs) && !(r.role == Role::runs && r.kind != "EXECUTE") &&
               !r.fingerprinted;
    }

    // Adds a model of other files, read apart, behind this one.
    void merge(const Model& other);

    // The model's own totals, as a table of figures (model/figures.cpp).
    static const std::vector<Figure<Model, Model>>& totalFigures();

    // ---- kept at a mark of the reader ----
    // The open connections and the free handles, as one object (Out, In:
    // as OpenConnection's); restore checks every handle and index.
    template <class Out>
    void saveOpen(Out& o) const;
    template <class In>
    bool restoreOpen(const JsonValue& v, In& in);
    // The model's handles, true for each open connection.
    std::vector<bool> openHandles() const;

private:
    friend struct ModelState;  // the state file (state_file.cpp) writes and reads every figure

    bool passes(const ConnectionInfo& info) const;
    bool passesBesidesTime(const ConnectionInfo& info) const;
    bool timeBounds() const { return filter_.sinceAt.set || filter_.untilAt.set; }
    void observe(OpenConnection& o, const Request& r, const int64_t* statement);
    // statementKey() of a statement's fingerprint, worked out once.
    uint64_t statementKeyOf(size_t statement);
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
    std::vector<uint64_t> statementKeys_;  // of statements_, from the first on, as observers need them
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

template <class Out>
void OpenConnection::save(Out& o) const {
    o.key("id").integer(id);
    o.key("passes").boolean(passes);
    o.key("stampedIn").boolean(stampedIn);
    o.key("stampedSeen").boolean(stampedSeen);
    o.key("counted").boolean(counted);
    o.key("nextUs").integer(nextUs);
    o.key("offsetMinutes").integer(offsetMinutes);
    o.key("info");
    o.info(info);
    o.key("call").open('{');
    o.key("statement").integer(call.statement);
    o.key("open").boolean(call.open);
    o.key("executed").boolean(call.executed);
    o.key("rowsAsked").boolean(call.rowsAsked);
    o.key("ms").count(call.ms);
    o.key("us").count(call.us);
    o.key("rows").count(call.rows);
    o.key("errors").count(call.errors);
    o.close('}');
}

template <class In>
bool OpenConnection::restore(const JsonValue& e, In& in, const std::string& here, size_t connections,
                             size_t statements) {
    const JsonValue* i = in.member(e, "info", here);
    const JsonValue* c = in.member(e, "call", here);
    if (i == nullptr || c == nullptr || !in.integer(e, "id", id, here) || !in.flag(e, "passes", passes, here) ||
        !in.info(*i, info, here + ".info"))
        return false;
    if (e.find("nextUs") != nullptr) {
        int64_t offset = 0;
        if (!in.flag(e, "stampedIn", stampedIn, here) || !in.integer(e, "nextUs", nextUs, here) ||
            !in.integer(e, "offsetMinutes", offset, here))
            return false;
        if (offset < -24 * 60 || offset > 24 * 60) return in.fail(here + ".offsetMinutes", "beyond a day");
        offsetMinutes = (int32_t)offset;
    }
    // Older states: no stamp seen (the connection listed by its banner).
    if (e.find("stampedSeen") != nullptr &&
        (!in.flag(e, "stampedSeen", stampedSeen, here) || !in.flag(e, "counted", counted, here)))
        return false;
    if (id < -1 || id >= (int64_t)connections)
        return in.fail(here + ".id", "names a connection the model does not list");
    const std::string at = here + ".call";
    CallState& s = call;
    if (!in.integer(*c, "statement", s.statement, at) || !in.flag(*c, "open", s.open, at) ||
        !in.flag(*c, "executed", s.executed, at) || !in.flag(*c, "rowsAsked", s.rowsAsked, at) ||
        !in.count(*c, "ms", s.ms, at) || !in.count(*c, "rows", s.rows, at) || !in.count(*c, "errors", s.errors, at) ||
        !in.microseconds(*c, s.ms, s.us, at))
        return false;
    if (s.statement < -1 || s.statement >= (int64_t)statements)
        return in.fail(at + ".statement", "names a statement the model does not hold");
    return true;
}

template <class Out>
void Model::saveOpen(Out& o) const {
    o.open('{');
    o.key("handles").count(open_.size());
    o.key("free").open('[');
    for (uint32_t h : freeHandles_) o.count(h);
    o.close(']');
    o.key("open").open('[');
    for (size_t h = 0; h < open_.size(); ++h) {
        if (!open_[h].inUse) continue;
        o.open('{');
        o.key("handle").count(h);
        open_[h].save(o);
        o.close('}');
    }
    o.close(']');
    o.close('}');
}

template <class In>
bool Model::restoreOpen(const JsonValue& v, In& in) {
    const std::string at = "model";
    uint64_t handles = 0;
    if (!in.count(v, "handles", handles, at)) return false;
    if (handles > (uint64_t)UINT32_MAX) return in.fail(at + ".handles", "beyond 32 bits");
    open_.assign((size_t)handles, OpenConnection());
    const std::vector<JsonValue>* open = in.list(v, "open", at, (size_t)handles);
    const std::vector<JsonValue>* free = in.list(v, "free", at, (size_t)handles);
    if (open == nullptr || free == nullptr) return false;
    for (size_t i = 0; i < open->size(); ++i) {
        const std::string here = at + ".open[" + std::to_string(i) + "]";
        const JsonValue& e = (*open)[i];
        uint32_t h = 0;
        if (!in.count32(e, "handle", h, here)) return false;
        if (h >= handles || open_[h].inUse) return in.fail(here + ".handle", "not a handle, or one used twice");
        open_[h].inUse = true;
        if (!open_[h].restore(e, in, here, connections_.size(), statements_.size())) return false;
    }
    std::vector<char> freed((size_t)handles, 0);
    freeHandles_.clear();
    for (const JsonValue& f : *free) {
        uint64_t h = 0;
        if (!in.count(f, h, at + ".free")) return false;
        if (h >= handles || open_[(size_t)h].inUse || freed[(size_t)h])
            return in.fail(at + ".free", "not a free handle, or one given twice");
        freed[(size_t)h] = 1;
        freeHandles_.push_back((uint32_t)h);
    }
    if (open->size() + free->size() != handles) return in.fail(at, "its handles are neither open nor free, or both");
    return true;
}

}  // namespace tracereport
