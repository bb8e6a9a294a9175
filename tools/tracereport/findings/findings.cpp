// The detector of findings: each connection's requests grouped into
// statement executions (a prepare or an execute with the requests that
// follow it), the executions tallied and run together per connection, and
// each pattern that passes its thresholds made a finding when its run ends
// or its connection does.
#include "tools/tracereport/findings/findings.h"

#include <string.h>

#include <algorithm>

#include "tools/tracereport/base/text_hash.h"

namespace tracereport {

// The kinds: name, title, what to change, what the count threshold counts,
// and the defaults (more than count; at least ms where any time was measured).
const FindingKindInfo kFindingKindTable[kFindingKinds] = {
    {"loop", "statement run once per row (N+1)", "one statement with a join or an IN list instead of one per row",
     "executions in an unbroken run", 5, 50},
    {"reprepare", "same text prepared again and again", "prepare it once and execute it with new bound values",
     "prepares of one text", 5, 50},
    {"literals", "values built into the SQL text",
     "bound values instead of literals (one plan reused, and no SQL injection)", "distinct texts of one shape", 5, 50},
    {"repeated", "same statement and values executed again and again",
     "keep the result in the application instead of asking again", "executions of texts run again with the same values",
     5, 50},
    {"row-at-a-time", "rows fetched one request at a time", "fetch rows in blocks (a larger fetch size)",
     "fetch requests, of selects each with more than the threshold", 100, 50},
    {"commit-per-row", "a commit after every modifying statement",
     "commit once for the whole batch, not after every row", "commits in a run, each after one modifying statement", 10,
     50},
    {"long-transaction", "long transaction", "keep transactions short: commit sooner, do the other work outside",
     "transactions as long as the threshold or longer", 0, 5000},
    {"idle-in-transaction", "idle in a transaction",
     "do not wait inside a transaction: commit before the pause or start it after",
     "pauses inside transactions as long as the threshold or longer", 0, 1000},
    {"error-loop", "same statement failing again and again", "find the cause of the failure instead of retrying",
     "failures of one statement with one error", 5, 0},
};

const FindingKindInfo& kindInfo(FindingKind k) { return kFindingKindTable[(int)k]; }

// The name must match exactly, upper and lower case told apart. Where none matches, out stays as
// the caller left it.
bool findingKindOf(const std::string& name, FindingKind& out) {
    for (int i = 0; i < kFindingKinds; ++i)
        if (name == kFindingKindTable[i].name) return out = (FindingKind)i, true;
    return false;
}

FindingThresholds::FindingThresholds() {
    for (int i = 0; i < kFindingKinds; ++i) count[i] = kFindingKindTable[i].count, ms[i] = kFindingKindTable[i].ms;
}

namespace {

// Takes digits alone: a sign, a space or an empty text is refused. On failure out may hold the
// digits read so far, so callers must not use it then. At most 15 digits keep the value below
// 10^15, so that a threshold in ms times 1000, as the detector compares it, still fits 64 bits.
bool readNumber(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 15) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (uint64_t)(c - '0');
    }
    return true;
}

}  // namespace

// Both numbers are read into locals and stored together at the end, so a refused setting leaves
// the thresholds as they were. Without "/MS" the kind's present ms stays: with the defaults,
// "loop=10" gives 10/50. "loop=10/" is refused, as the text after the slash is empty.
bool FindingThresholds::set(const std::string& setting, std::string& why) {
    const size_t eq = setting.find('=');
    FindingKind k;
    if (eq == std::string::npos || !findingKindOf(setting.substr(0, eq), k)) {
        why = "\"" + setting + "\" is not KIND=COUNT or KIND=COUNT/MS with a KIND of";
        for (const FindingKindInfo& i : kFindingKindTable) why += std::string(" ") + i.name;
        return false;
    }
    const std::string value = setting.substr(eq + 1);
    const size_t slash = value.find('/');
    uint64_t n = 0, m = ms[(int)k];
    if (!readNumber(value.substr(0, slash), n) ||
        (slash != std::string::npos && !readNumber(value.substr(slash + 1), m))) {
        why = "\"" + setting + "\": COUNT and MS are whole numbers (of up to 15 digits)";
        return false;
    }
    count[(int)k] = n, ms[(int)k] = m;
    return true;
}

std::string FindingThresholds::text() const {
    std::string t;
    for (int i = 0; i < kFindingKinds; ++i)
        t += std::string(i == 0 ? "" : " ") + kFindingKindTable[i].name + "=" + std::to_string(count[i]) + "/" +
             std::to_string(ms[i]);
    return t;
}

// Greater times come first, and the remaining fields only break ties, so that the order does not
// depend on the order of arrival. It has to stay a strict ordering (false for equal findings),
// since RankedFindings sorts its multiset by it.
bool findingBefore(const Finding& a, const Finding& b) {
    if (a.us != b.us) return a.us > b.us;
    if (a.ms != b.ms) return a.ms > b.ms;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.connection != b.connection) return a.connection < b.connection;
    if (a.first.file != b.first.file) return a.first.file < b.first.file;
    if (a.first.line != b.first.line) return a.first.line < b.first.line;
    return a.statements < b.statements;
}

namespace {

bool placeBefore(const Place& a, const Place& b) { return a.file != b.file ? a.file < b.file : a.line < b.line; }

// Sums what is counted per finding, but takes the greater connectionMs and longestUs: the first is
// already a total of the whole connection, and a sum would count it twice. Statements of f not
// there yet go to the end, so the pattern's own stays first. This changes us, by which findings
// are ranked, so it must not be done to one that sits in the ranking.
void addInto(Finding& to, const Finding& f) {
    to.count += f.count, to.ms += f.ms, to.us += f.us, to.savedMs += f.savedMs;
    to.rows += f.rows, to.requests += f.requests;
    to.connectionMs = std::max(to.connectionMs, f.connectionMs);
    to.longestUs = std::max(to.longestUs, f.longestUs);
    to.stamped = to.stamped || f.stamped;
    for (const std::string& s : f.statements)
        if (std::find(to.statements.begin(), to.statements.end(), s) == to.statements.end()) to.statements.push_back(s);
    if (placeBefore(f.first, to.first)) to.first = f.first;
    if (placeBefore(to.last, f.last)) to.last = f.last;
}

// Whether a statement changes rows: its first word.
bool modifiesRows(const std::string& fingerprint) {
    static const char* const kWords[] = {"insert", "update", "delete", "merge", "replace", "upsert"};
    size_t i = 0;
    while (i < fingerprint.size() && (fingerprint[i] == ' ' || fingerprint[i] == '(')) ++i;
    for (const char* w : kWords) {
        const size_t n = strlen(w);
        if (fingerprint.size() - i < n) continue;
        bool same = true;
        // The bit 0x20 makes an ASCII capital small, so "INSERT" matches "insert".
        for (size_t k = 0; k < n && same; ++k) same = (fingerprint[i + k] | 0x20) == w[k];
        // The word must end there: "update t" matches, "updates" does not.
        if (same && (fingerprint.size() == i + n || !isalnum((unsigned char)fingerprint[i + n]))) return true;
    }
    return false;
}

// A tally grows by one with its time.
void tally(Tally& t, const ExecutionState& c, uint64_t partMs, uint64_t partUs, uint64_t values) {
    // The first execution sets what the tally is compared with and where it starts; the shape is
    // taken from it alone.
    if (t.count == 0) t.first = c.first, t.firstValues = values, t.shape = c.shape;
    // Comparing with the first values is enough: if any two differ, at least one of them differs
    // from the first.
    t.varied = t.varied || values != t.firstValues;
    ++t.count;
    t.ms += c.ms, t.us += c.us, t.partMs += partMs, t.partUs += partUs;
    t.stamped = t.stamped || c.stamped, t.timed = t.timed || c.timed;
    t.last = c.last;
}

// A null result means that no tally is kept for the key, so callers test it before they tally.
template <class T>
T* tallyOf(TallyTable<T>& m, uint64_t key) {
    return m.findOrAdd(key, kTalliesKept);
}

// All of a total but one even share: what doing it once instead of count
// times would save.
uint64_t allButOne(uint64_t total, uint64_t count) { return count == 0 ? 0 : total - total / count; }

}  // namespace

namespace {

// Only the first statement counts, so loops over one statement driven by different sources become
// one finding. Kinds without a statement, such as long transactions, have one identity per
// connection.
std::string identityOf(const Finding& f) {
    std::string k = std::to_string((int)f.kind) + ":" + f.connection;
    if (!f.statements.empty()) k += '\n' + f.statements[0];
    return k;
}

}  // namespace

void RankedFindings::add(const Finding& f) {
    listed_ = false;
    const std::string identity = identityOf(f);
    auto same = byIdentity_.find(identity);
    if (same == byIdentity_.end()) {
        byIdentity_.emplace(identity, ranked_.insert(f));
        return;
    }
    // The ranking depends on the times that addInto() changes, so the finding is copied, taken out
    // and inserted again at its new place. The index must then get the new iterator, as erasing
    // ends the old one.
    Finding placed = *same->second;
    addInto(placed, f);
    ranked_.erase(same->second);
    same->second = ranked_.insert(std::move(placed));
}

// Drops from the end of the ranking, the least time first. A finding dropped here leaves the index
// too, so a later one of the same identity starts from nothing.
void RankedFindings::keep(uint64_t& leftOut) {
    while (ranked_.size() > kFindingsKept) {
        listed_ = false;
        auto last = std::prev(ranked_.end());
        auto at = byIdentity_.find(identityOf(*last));
        // After assign() two ranked findings may share an identity while the index points to only
        // one of them. The entry goes only when it points to the finding being dropped.
        if (at != byIdentity_.end() && at->second == last) byIdentity_.erase(at);
        ranked_.erase(last);
        ++leftOut;
    }
}

// Takes the list as it is: findings of equal identity are not added together, and the index keeps
// the last of them.
void RankedFindings::assign(const std::vector<Finding>& list) {
    ranked_.clear(), byIdentity_.clear();
    listed_ = false;
    for (const Finding& f : list) byIdentity_[identityOf(f)] = ranked_.insert(f);
}

// The copy is made at the first call after a change, so that a series of add() calls does not copy
// the findings each time. A reference returned earlier shows the new contents from then on.
const std::vector<Finding>& RankedFindings::list() const {
    if (!listed_) list_.assign(ranked_.begin(), ranked_.end()), listed_ = true;
    return list_;
}

// The cut comes after everything was added: a finding that ranks low in one list may rise once its
// part from the other is added.
void mergeFindings(std::vector<Finding>& list, const std::vector<Finding>& more, uint64_t& leftOut) {
    RankedFindings ranked;
    ranked.assign(list);
    for (const Finding& f : more) ranked.add(f);
    ranked.keep(leftOut);
    list = ranked.list();
}

// The count must be above its threshold, the time at least at its own. With loop=5/50, 6
// executions of 50000 µs together pass; 5 executions, or 49999 µs, do not. Where no time was
// measured the count decides alone.
bool FindingsDetector::passes(FindingKind k, uint64_t count, uint64_t us, bool timed) const {
    return count > thresholds_.count[(int)k] && (!timed || us >= thresholds_.ms[(int)k] * 1000);
}

const std::string& FindingsDetector::textOf(uint64_t shape) const {
    static const std::string none;
    const ShapeText* t = shape != 0 ? shapeTexts_.find(shape) : nullptr;
    return t != nullptr ? t->text : none;
}

// modifies() is called for what it stores, the fingerprint under its key; its answer is not needed
// here.
uint64_t FindingsDetector::keep(const std::string& fingerprint) {
    const uint64_t shape = statementKey(fingerprint);
    modifies(shape, fingerprint);
    return shape;
}

bool FindingsDetector::modifies(uint64_t shape, const std::string& fingerprint) {
    if (shape == 0) return false;
    ShapeText* t = shapeTexts_.findOrAdd(shape, kShapesKept);
    // With no entry to be had, the answer comes from the fingerprint at hand and nothing is
    // remembered.
    if (t == nullptr) return modifiesRows(fingerprint);
    // A fingerprint is usually told only with the first request of its statement. It is stored
    // then, and later calls with an empty one get the stored answer.
    if (t->text.empty() && !fingerprint.empty()) t->text = fingerprint, t->modifies = modifiesRows(t->text);
    return t->modifies;
}

// count and the times are passed beside the tally because kinds measure different parts of it:
// reprepare takes the prepares' time, repeated the whole executions'. The tally itself gives the
// shape, the stamp and the places. The ranking is cut after each finding, so it stays within
// kFindingsKept.
void FindingsDetector::add(const ConnectionState& s, const std::string& key, FindingKind kind, const Tally& t,
                           uint64_t count, uint64_t ms, uint64_t us, uint64_t savedMs, uint64_t longestUs) {
    Finding f;
    f.longestUs = longestUs;
    f.kind = kind;
    f.connection = key;
    f.tag = s.tag;
    if (!textOf(t.shape).empty()) f.statements.push_back(textOf(t.shape));
    f.count = count, f.ms = ms, f.us = us, f.savedMs = savedMs;
    f.stamped = t.stamped;
    f.first = t.first, f.last = t.last;
    findings_.add(f), findings_.keep(leftOut_);
}

// Goes through a batch even without a thread between, so that both ways of feeding the detector
// share take().
void FindingsDetector::request(const ConnectionInfo& c, const TracedProcess&, const Request& r,
                               const StatementRef& statement, const RequestTiming&) {
    events_.request(c, r, statement, pending_);
    take(pending_);
    pending_.clear();
}

void FindingsDetector::take(FindingBatch& b) {
    b.rewind();
    FindingEvent e;
    while (b.next(e)) {
        if (e.type == FindingEvent::Type::request) {
            // A request whose number belongs to no open connection is passed over.
            if (e.id < byId_.size() && byId_[e.id] != nullptr) takeRequest(e, b.textOf(e));
        } else if (e.type == FindingEvent::Type::connection) {
            // emplace() leaves the state of a key already open as it is, and only the tag is set
            // anew. The pointer put into byId_ stays good while other connections come and go, as
            // a std::map does not move its entries.
            Entry& entry = *open_.emplace(b.textOf(e), ConnectionState()).first;
            entry.second.tag = b.textOf(e, 1);
            if (byId_.size() <= e.id) byId_.resize((size_t)e.id + 1, nullptr);
            byId_[e.id] = &entry;
        } else {
            // The pointer is cleared before its entry is erased, so that no later event reaches
            // the erased state through the number.
            if (e.id < byId_.size()) byId_[e.id] = nullptr;
            auto it = open_.find(b.textOf(e));
            if (it == open_.end()) continue;
            endConnection(it->second, it->first);
            open_.erase(it);
        }
    }
}

// The order of the steps matters. The pause is measured against the previous request before that
// one's end is overwritten; then the request opens or continues a call, gives it its values, marks
// it executed and adds its time. A commit or rollback comes last and closes the call.
void FindingsDetector::takeRequest(const FindingEvent& r, const std::string& fingerprint) {
    Entry& entry = *byId_[r.id];
    const std::string& key = entry.first;
    ConnectionState& s = entry.second;
    const uint64_t us = r.stamped ? r.us : r.ms * 1000;
    s.ms += r.ms;
    // Pauses inside a transaction, by the stamps.
    if (s.inTransaction) {
        if (!r.stamped) {
            // One request without stamps leaves the end of the last one unknown, so from here on
            // neither the pauses nor the length of this transaction are measured. Pauses counted
            // before it stay.
            s.transactionTimed = false;
        } else {
            // From the end of the previous request to the start of this one. Requests that overlap
            // give a negative gap, which must be ruled out before the cast to unsigned.
            const int64_t gap = r.startUs - s.lastEndUs;
            if (s.transactionTimed && gap > 0 &&
                (uint64_t)gap >= thresholds_.ms[(int)FindingKind::idleInTransaction] * 1000) {
                ++s.idleCount;
                s.idleUs += (uint64_t)gap;
                if ((uint64_t)gap > s.idleLongestUs)
                    s.idleLongestUs = (uint64_t)gap, s.idleFirst = s.lastPlace, s.idleLast = r.place;
            }
            s.transactionDbUs += us;
        }
    }
    if (r.stamped) s.lastEndUs = r.startUs + (int64_t)r.us;
    s.lastPlace = r.place;

    ExecutionState& call = s.call;
    const bool bind = r.kind == KindClass::bind;
    const bool startsAnew = r.role == Role::prepares || r.role == Role::runs || (r.role == Role::executes && r.hasText);
    if (startsAnew) {
        // The previous call is tallied before its fields are overwritten. Closing also resets it,
        // so only what differs from the defaults is set below.
        closeCall(s, key);
        call.open = true;
        call.shape = r.shape;
        call.modifies = modifies(r.shape, fingerprint);
        call.textHash = r.textHash;
        call.valuesHash = r.valuesHash;
        call.ownText = true;
        call.prepared = r.role == Role::prepares;
        call.first = r.place;
        // Kept apart from the call's whole time, so that preparing again is judged by the prepares
        // alone.
        if (call.prepared) call.prepareMs = r.ms, call.prepareUs = us;
        // Values bound before this statement began do not belong to it.
        s.pendingValues = 0;
    } else if ((r.role == Role::executes || bind) && call.open && call.executed) {
        // The prepared statement bound or executed again: an execution of its own.
        ExecutionState again;
        // ownText and prepared stay false: this execution counts for loops and repeats, but not as
        // another prepare or another text sent. The old values are carried over, as an execute
        // without a new bind runs with them again. All this is copied before closeCall() resets
        // the call.
        again.open = true;
        again.shape = call.shape;
        again.modifies = call.modifies;
        again.textHash = call.textHash;
        again.valuesHash = call.valuesHash;
        again.first = r.place;
        closeCall(s, key);
        call = again;
    } else if (r.role == Role::executes && !call.open) {
        // An execute with no call open, as after a commit, which closes the call. It carries no
        // text of its own, so the shape's key stands in for the text's hash.
        call.open = true;
        call.shape = r.shape;
        call.modifies = modifies(r.shape, fingerprint);
        call.textHash = r.shape;
        call.first = r.place;
    }
    if (bind) {
        // A bind after an execution has opened a new call above, so the values wait in
        // pendingValues only while no call is open.
        if (call.open && !call.executed)
            call.valuesHash = r.valuesHash;
        else
            s.pendingValues = r.valuesHash;
    }
    if (r.role == Role::executes || r.role == Role::runs) {
        if (s.pendingValues != 0) call.valuesHash = s.pendingValues, s.pendingValues = 0;
        call.executed = true;
        // A transaction is taken to begin with its first stamped execution that changes rows;
        // selects before it do not count. This request's time is set here, because the pause step
        // above ran before the transaction was open.
        if (!s.inTransaction && r.stamped && call.modifies) {
            s.inTransaction = true;
            s.transactionTimed = true;
            s.transactionStartUs = r.startUs;
            s.transactionDbUs = r.us;
            s.transactionFirst = r.place;
        }
    }
    // Requests of other roles count in the connection's total time, but not in the call's.
    if (call.open && r.role != Role::other) {
        call.ms += r.ms, call.us += us;
        call.stamped = call.stamped || r.stamped;
        // A stamp counts as a measured time even when it shows 0 µs; without one, only a time
        // above 0 ms does.
        call.timed = call.timed || r.stamped || r.ms > 0;
        call.last = r.place;
        if (r.kind == KindClass::fetch) {
            ++call.fetches;
            call.rows += r.rowsFetched;
            call.fetchMs += r.ms, call.fetchUs += us;
        }
        // The first error of a call is the one it is tallied under.
        if (r.error && !call.failed) call.failed = true, call.errorHash = r.errorHash;
    }

    const bool commit = r.kind == KindClass::commit, rollback = r.kind == KindClass::rollback;
    if (commit || rollback) {
        // Closed first, so that the last statement before the commit is already in
        // modifiedSinceCommit when it is read below.
        closeCall(s, key);
        RunState& run = s.commits;
        // Exactly one modifying execution since the last commit continues the run; none, several
        // or a rollback end it. By the default count of 10 it takes 11 such commits in a row.
        if (commit && s.modifiedSinceCommit == 1 && s.modifiedShape != 0) {
            if (run.count == 0) run.shape = s.modifiedShape, run.first = r.place;
            ++run.count;
            run.ms += r.ms, run.us += us;
            run.stamped = run.stamped || r.stamped, run.timed = run.timed || r.stamped || r.ms > 0;
            run.last = r.place;
        } else {
            endCommits(s, key);
        }
        s.modifiedSinceCommit = 0;
        s.modifiedShape = 0;
        if (s.inTransaction && s.transactionTimed && r.stamped) {
            // From the start of the first modifying request to the end of the commit or rollback.
            // Stamps that run backwards give 0 instead of wrapping round to a huge length.
            const uint64_t length = (uint64_t)std::max<int64_t>(0, r.startUs + (int64_t)r.us - s.transactionStartUs);
            if (length >= thresholds_.ms[(int)FindingKind::longTransaction] * 1000) {
                ++s.longCount;
                if (length > s.longUs) {
                    s.longUs = length;
                    // What the database did not work on. A length of 6000000 µs with 1500000 µs of
                    // requests leaves 4500000 µs, later shown as 4500 ms saved.
                    s.longIdleUs = length > s.transactionDbUs ? length - s.transactionDbUs : 0;
                    s.longFirst = s.transactionFirst, s.longLast = r.place;
                }
            }
        }
        s.inTransaction = false;
    }
}

// Turns the open call into tallies and runs, then resets it. A failed call counts among the errors
// alone: it is neither a prepare nor an execution, and it does not break a loop's run.
void FindingsDetector::closeCall(ConnectionState& s, const std::string& key) {
    ExecutionState& c = s.call;
    if (!c.open) return;
    if (c.failed) {
        if (Tally* t = tallyOf(s.errors, pairKey(c.shape, c.errorHash))) tally(*t, c, 0, 0, 0);
    } else if (c.prepared) {
        // The values go along so that the tally knows whether they varied; endConnection() reports
        // only prepares whose values did.
        if (Tally* t = tallyOf(s.prepares, c.textHash)) tally(*t, c, c.prepareMs, c.prepareUs, c.valuesHash);
    }
    if (c.executed && !c.failed) {
        // One key for the text with its values: equal keys are repeats, while different keys in
        // one run make a loop.
        const uint64_t values = pairKey(c.textHash, c.valuesHash);
        Tally* executions = tallyOf(s.executions, values);
        if (executions != nullptr) tally(*executions, c, 0, 0, 0);
        if (c.ownText) {
            if (ShapeTally* t = tallyOf(s.shapes, c.shape)) {
                // A text already listed through this tally need not be looked up again. At most
                // kShapeTextsKept texts are kept, and a shape's count of distinct texts stops
                // there.
                if (t->texts.size() < kShapeTextsKept && (executions == nullptr || !executions->listed))
                    t->texts.insert(c.textHash);
                if (executions != nullptr) executions->listed = true;
                tally(*t, c, c.prepareMs, c.prepareUs, 0);
            }
        }
        // An execution that was fetched from is taken for a select. One without a fetch ends the
        // loop's run.
        if (c.fetches > 0) {
            RunState& run = s.loop;
            if (run.count != 0 && run.shape != c.shape) endLoop(s, key);
            if (run.count == 0) {
                run.shape = c.shape;
                run.firstKey = values;
                run.first = c.first;
                // The select before the run is its possible source. If A fetched 100 rows and B is
                // then run once per row, the first B ends A's run and notes A with its 100 rows.
                // After an interrupted run of the same shape there is no source to name.
                if (s.lastSelect != c.shape) run.source = s.lastSelect, run.sourceRows = s.lastSelectRows;
            }
            ++run.count;
            run.varied = run.varied || values != run.firstKey;
            run.ms += c.ms, run.us += c.us;
            run.stamped = run.stamped || c.stamped, run.timed = run.timed || c.timed;
            run.last = c.last;
            s.lastSelect = c.shape;
            s.lastSelectRows = c.rows;
        } else {
            endLoop(s, key);
            if (c.modifies) {
                ++s.modifiedSinceCommit;
                s.modifiedShape = c.shape;
            }
        }
        // Only a select that alone passes the count and got at most one row per fetch on average:
        // 150 fetches for 150 rows count, 150 fetches for 1500 rows do not.
        if (c.fetches > thresholds_.count[(int)FindingKind::rowAtATime] && c.rows <= c.fetches) {
            if (Tally* t = tallyOf(s.rowFetches, c.shape)) {
                tally(*t, c, c.fetchMs, c.fetchUs, 0);
                t->rows += c.rows, t->requests += c.fetches;
            }
        }
    }
    c = ExecutionState();
}

void FindingsDetector::endLoop(ConnectionState& s, const std::string& key) {
    RunState& run = s.loop;
    // A run with the same text and values throughout is left to the repeated kind.
    if (run.count != 0 && run.varied && passes(FindingKind::loop, run.count, run.us, run.timed)) {
        Finding f;
        f.kind = FindingKind::loop;
        f.connection = key;
        f.tag = s.tag;
        if (!textOf(run.shape).empty()) f.statements.push_back(textOf(run.shape));
        // The source: the select before the run, when it fetched a row for
        // each execution of the run.
        if (run.source != 0 && run.sourceRows >= run.count) {
            if (!textOf(run.source).empty()) f.statements.push_back(textOf(run.source));
            f.rows = run.sourceRows;
        }
        f.count = run.count, f.ms = run.ms, f.us = run.us, f.stamped = run.stamped;
        // A run of 100 executions taking 200 ms would save 198 ms, all but one even share.
        f.savedMs = allButOne(run.ms, run.count);
        // One run; when findings of the same identity are added together, this becomes the number
        // of runs.
        f.requests = 1;
        f.first = run.first, f.last = run.last;
        findings_.add(f), findings_.keep(leftOut_);
    }
    // Reset whether or not the run passed, so the next one starts from 0.
    run = RunState();
}

// The time is that of the commits alone, without the statements between them.
void FindingsDetector::endCommits(ConnectionState& s, const std::string& key) {
    RunState& run = s.commits;
    if (run.count != 0 && passes(FindingKind::commitPerRow, run.count, run.us, run.timed)) {
        Tally t;
        t.shape = run.shape, t.stamped = run.stamped, t.first = run.first, t.last = run.last;
        add(s, key, FindingKind::commitPerRow, t, run.count, run.ms, run.us, allButOne(run.ms, run.count));
    }
    run = RunState();
}

// The open call goes first, as closing it can still extend a run or add to a tally; then the runs
// end, and the tallies are read last. The state is not reset, so it must be dropped afterwards, or
// the same tallies would be reported twice.
void FindingsDetector::endConnection(ConnectionState& s, const std::string& key) {
    closeCall(s, key);
    endLoop(s, key);
    endCommits(s, key);
    for (const Tally& t : s.prepares.tallies()) {
        if (t.varied && passes(FindingKind::reprepare, t.count, t.partUs, t.timed))
            add(s, key, FindingKind::reprepare, t, t.count, t.partMs, t.partUs, allButOne(t.partMs, t.count));
    }
    for (const ShapeTally& t : s.shapes.tallies()) {
        // The count is of distinct texts and the time that of the whole executions, but the saving
        // is reckoned from the prepares' part.
        const uint64_t texts = t.texts.size();
        if (passes(FindingKind::literals, texts, t.us, t.timed))
            add(s, key, FindingKind::literals, t, texts, t.ms, t.us, allButOne(t.partMs, t.count));
    }
    for (const Tally& t : s.executions.tallies()) {
        if (passes(FindingKind::repeated, t.count, t.us, t.timed))
            add(s, key, FindingKind::repeated, t, t.count, t.ms, t.us, allButOne(t.ms, t.count));
    }
    for (const Tally& t : s.rowFetches.tallies()) {
        if (!passes(FindingKind::rowAtATime, t.requests, t.partUs, t.timed)) continue;
        Finding f;
        f.kind = FindingKind::rowAtATime;
        f.connection = key, f.tag = s.tag;
        if (!textOf(t.shape).empty()) f.statements.push_back(textOf(t.shape));
        f.count = t.requests, f.ms = t.partMs, f.us = t.partUs, f.stamped = t.stamped;
        // Fetched a hundred rows a request, the fetches would be a hundredth.
        f.savedMs = t.partMs - t.partMs / 100;
        f.rows = t.rows, f.requests = t.count, f.connectionMs = s.ms;
        f.first = t.first, f.last = t.last;
        findings_.add(f), findings_.keep(leftOut_);
    }
    for (const Tally& t : s.errors.tallies()) {
        // All of the time counts as saved, since none of the failures needed to happen.
        if (passes(FindingKind::errorLoop, t.count, t.us, t.timed))
            add(s, key, FindingKind::errorLoop, t, t.count, t.ms, t.us, t.ms);
    }
    // Each transaction was held against the ms threshold when it ended, so only the count is left
    // to test; by the default of 0 one is enough. The time given is the longest one's, not a sum.
    if (s.longCount > thresholds_.count[(int)FindingKind::longTransaction]) {
        Tally t;
        t.stamped = true, t.first = s.longFirst, t.last = s.longLast;
        add(s, key, FindingKind::longTransaction, t, s.longCount, s.longUs / 1000, s.longUs, s.longIdleUs / 1000);
    }
    if (s.idleCount > thresholds_.count[(int)FindingKind::idleInTransaction]) {
        Tally t;
        t.stamped = true, t.first = s.idleFirst, t.last = s.idleLast;
        // Here the time is the sum of the pauses, with the longest given beside it; the places are
        // those around the longest.
        add(s, key, FindingKind::idleInTransaction, t, s.idleCount, s.idleUs / 1000, s.idleUs, s.idleUs / 1000,
            s.idleLongestUs);
    }
}

void FindingsDetector::connectionEnded(const ConnectionInfo& c) {
    events_.connectionEnded(c, pending_);
    take(pending_);
    pending_.clear();
}

// The findings stay readable afterwards. byId_ points into open_, so the two are emptied together,
// and events_ forgets its connections so that each would be told anew before its next request.
bool FindingsDetector::finish() {
    for (auto& kv : open_) endConnection(kv.second, kv.first);
    open_.clear();
    byId_.clear();
    events_.clear();
    return true;
}

}  // namespace tracereport
