// Findings: what to change, read from each connection's sequence of
// requests (a statement run once per row of another, the same text prepared
// again and again, values built into SQL text, one result asked for again
// and again, rows fetched one request at a time, a commit after every row,
// long and idle transactions, one failure again and again). The detector is
// fed each finished request once, in file order; what it keeps of a
// connection is plain data, so that it can be saved at a file's mark,
// restored, and its findings merged with those of other runs.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/findings/finding_event.h"
#include "tools/tracereport/findings/tally_table.h"

namespace tracereport {

enum class FindingKind {
    loop,
    reprepare,
    literals,
    repeated,
    rowAtATime,
    commitPerRow,
    longTransaction,
    idleInTransaction,
    errorLoop
};
const int kFindingKinds = 9;

// The kinds of finding, in the order of FindingKind: the name in the JSON
// and the options, a title, what to change, and the defaults of the two
// thresholds: a finding needs more than count of what the kind counts and,
// where the trace measured any time of it, at least ms of database time.
struct FindingKindInfo {
    const char* name;
    const char* title;
    const char* change;
    const char* counts;  // what a finding's count counts (the threshold's count: of one select's fetches)
    uint64_t count;
    uint64_t ms;
};
extern const FindingKindInfo kFindingKindTable[kFindingKinds];
const FindingKindInfo& kindInfo(FindingKind k);
// The kind of a name ("loop"); false when there is none.
bool findingKindOf(const std::string& name, FindingKind& out);

// The thresholds in use, one pair per kind (the table's defaults unless
// options change them).
struct FindingThresholds {
    uint64_t count[kFindingKinds];
    uint64_t ms[kFindingKinds];
    FindingThresholds();
    // "KIND=COUNT" or "KIND=COUNT/MS" (as --find takes it); false with why.
    bool set(const std::string& setting, std::string& why);
    // Every kind's, "loop=5/50 reprepare=5/50 ...": what a state keeps of them.
    std::string text() const;
};

// One finding: its kind, its connection, the statements (fingerprints in
// the traces' code page: the one of the pattern first, for a loop the
// source after it), how often, the database time it involves (µs beside,
// counting stamped requests by their stamps), the time a change would save,
// and its first and last place.
struct Finding {
    FindingKind kind = FindingKind::loop;
    std::string connection;  // connectionKey(): tells connections apart
    std::string tag;
    std::vector<std::string> statements;
    uint64_t count = 0;
    uint64_t ms = 0, us = 0;
    bool stamped = false;
    uint64_t savedMs = 0;
    uint64_t rows = 0;          // loop: the rows of the source that drove it; row-at-a-time: rows fetched
    uint64_t requests = 0;      // row-at-a-time: fetch requests; loop: runs
    uint64_t connectionMs = 0;  // row-at-a-time: the connection's database time
    uint64_t longestUs = 0;     // idle-in-transaction: the longest pause
    Place first, last;
};

// The ranking: by the time involved (µs), then kind, connection, place.
bool findingBefore(const Finding& a, const Finding& b);
// Adds more to list: a finding of the same kind, connection and first
// statement as one there is added into it; then ranks the list and keeps
// at most kFindingsKept (the rest counted in leftOut).
const size_t kFindingsKept = 2000;
void mergeFindings(std::vector<Finding>& list, const std::vector<Finding>& more, uint64_t& leftOut);

// Findings kept ranked as they come: one is found by its kind, connection
// and first statement, and put in its place, without moving the others.
class RankedFindings {
public:
    // Adds f, or adds it into the one of the same kind, connection and first
    // statement; keep() then keeps at most kFindingsKept, the rest counted
    // in leftOut.
    void add(const Finding& f);
    void keep(uint64_t& leftOut);
    void assign(const std::vector<Finding>& list);
    // The findings in their rank.
    const std::vector<Finding>& list() const;

private:
    struct Before {
        bool operator()(const Finding& a, const Finding& b) const { return findingBefore(a, b); }
    };
    using Ranked = std::multiset<Finding, Before>;
    Ranked ranked_;
    std::unordered_map<std::string, Ranked::iterator> byIdentity_;
    mutable std::vector<Finding> list_;
    mutable bool listed_ = true;
};

// A statement's execution as the detector sees it: from its prepare (or
// its execute) to the next, with the requests that follow it. Statements
// are kept by their keys (statementKey()); the detector keeps each key's
// fingerprint once (FindingsDetector::textOf).
struct ExecutionState {
    bool open = false;
    uint64_t shape = 0;
    bool modifies = false;  // the statement changes rows
    uint64_t textHash = 0, valuesHash = 0;
    bool prepared = false, executed = false, ownText = false, failed = false;
    uint64_t errorHash = 0;
    uint64_t ms = 0, us = 0, prepareMs = 0, prepareUs = 0, fetchMs = 0, fetchUs = 0;
    uint64_t fetches = 0, rows = 0;
    bool stamped = false, timed = false;
    Place first, last;
};

// A tally of one key of a connection (a text, a text with its values, a
// statement with its error, a shape's distinct texts).
struct Tally {
    uint64_t shape = 0;
    uint64_t count = 0, ms = 0, us = 0;
    uint64_t partMs = 0, partUs = 0;  // of a part: the prepares, the fetches
    uint64_t rows = 0, requests = 0;  // rows and fetches of row-at-a-time
    uint64_t firstValues = 0;
    bool varied = false, stamped = false, timed = false;
    // (executions) its text is among its shape's texts: it need not be
    // looked for there again. Not kept in a state: looked for once more.
    bool listed = false;
    Place first, last;
};

// A shape's tally, with the distinct texts it was sent with (their hashes,
// up to kShapeTextsKept).
struct ShapeTally : Tally {
    KeySet texts;
};

// An unbroken run: of one shape's executions (loop), or of commits each
// after one modifying statement (commit-per-row).
struct RunState {
    uint64_t shape = 0, source = 0;
    uint64_t count = 0, ms = 0, us = 0, sourceRows = 0;
    uint64_t firstKey = 0;
    bool varied = false, stamped = false, timed = false;
    Place first, last;
};

// Tallies by a hash key: looked up once an execution, most keys seen once.
using TallyMap = TallyTable<Tally>;

// Everything the detector keeps of one open connection.
struct ConnectionState {
    std::string tag;
    ExecutionState call;
    uint64_t pendingValues = 0;  // bound values for the next execute
    RunState loop, commits;
    uint64_t lastSelect = 0;  // the last select of another shape, and its rows
    uint64_t lastSelectRows = 0;
    uint64_t modifiedSinceCommit = 0;
    uint64_t modifiedShape = 0;
    uint64_t ms = 0;
    Place lastPlace;
    TallyMap prepares, executions, errors, rowFetches;
    TallyTable<ShapeTally> shapes;
    // The transaction (stamped requests only): open from its first
    // modifying request.
    bool inTransaction = false, transactionTimed = true;
    int64_t transactionStartUs = 0, lastEndUs = 0;
    uint64_t transactionDbUs = 0;
    Place transactionFirst;
    uint64_t longCount = 0, longUs = 0, longIdleUs = 0;
    Place longFirst, longLast;
    uint64_t idleCount = 0, idleUs = 0, idleLongestUs = 0;
    Place idleFirst, idleLast;
};

// Bounds on what one connection keeps (beyond them keys are not tallied).
const size_t kTalliesKept = 256;
const size_t kShapeTextsKept = 64;
// A statement the detector has seen: its fingerprint and whether it
// changes rows.
struct ShapeText {
    std::string text;
    bool modifies = false;
};

// The detector: a RequestObserver fed in file order.
class FindingsDetector : public RequestObserver {
public:
    explicit FindingsDetector(const FindingThresholds& t = FindingThresholds()) : thresholds_(t) {}
    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;
    void connectionEnded(const ConnectionInfo& c) override;
    // Ends every connection still open (the end of the input).
    bool finish() override;
    // The detector behind its events (what request and connectionEnded
    // make of theirs): batches made by one FindingEvents, in their order.
    void take(FindingBatch& b);

    const std::vector<Finding>& findings() const { return findings_.list(); }
    uint64_t leftOut() const { return leftOut_; }
    const std::map<std::string, ConnectionState>& open() const { return open_; }

    // The detector as JSON into a state (its thresholds, its open
    // connections and its findings), and back into a detector of the same
    // thresholds; restore says where a fault is, or that the thresholds differ.
    std::string save() const;
    bool restore(const std::string& json, size_t files, std::string& error);
    // Whether json is a detector saved with thresholds t (else why not).
    static bool usable(const std::string& json, const FindingThresholds& t, std::string& why);

    // The fingerprint of a statement's key (empty when none is kept), and
    // the key of a fingerprint, kept from now on.
    const std::string& textOf(uint64_t shape) const;
    uint64_t keep(const std::string& fingerprint);
    // Adds the findings of a one-file detector saved after its end (a
    // state's input), its places moved to file fileBase of the run.
    bool addSaved(const std::string& json, uint32_t fileBase, std::string& error);

private:
    using Entry = std::pair<const std::string, ConnectionState>;
    void takeRequest(const FindingEvent& e, const std::string& fingerprint);
    bool modifies(uint64_t shape, const std::string& fingerprint);
    bool passes(FindingKind k, uint64_t count, uint64_t us, bool timed) const;
    void closeCall(ConnectionState& s, const std::string& key);
    void endLoop(ConnectionState& s, const std::string& key);
    void endCommits(ConnectionState& s, const std::string& key);
    void endConnection(ConnectionState& s, const std::string& key);
    void add(const ConnectionState& s, const std::string& key, FindingKind kind, const Tally& t, uint64_t count,
             uint64_t ms, uint64_t us, uint64_t savedMs, uint64_t longestUs = 0);
    FindingThresholds thresholds_;
    std::map<std::string, ConnectionState> open_;
    std::vector<Entry*> byId_;  // the open connections by their events' numbers
    TallyTable<ShapeText> shapeTexts_;
    FindingEvents events_;  // of the requests told to request()
    FindingBatch pending_;
    RankedFindings findings_;
    uint64_t leftOut_ = 0;
};

}  // namespace tracereport
