// The detector of findings: each connection's requests grouped into
// statement executions (a prepare or an execute with the requests that
// follow it), the executions tallied and run together per connection, and
// each pattern that passes its thresholds made a finding when its run ends
// or its connection does.
#include "tools/tracereport/findings/findings.h"

#include <string.h>

#include <algorithm>

#include "tools/tracereport/base/statement_id.h"
#include "tracedriver/records/commands.h"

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

bool findingKindOf(const std::string& name, FindingKind& out) {
    for (int i = 0; i < kFindingKinds; ++i)
        if (name == kFindingKindTable[i].name) return out = (FindingKind)i, true;
    return false;
}

FindingThresholds::FindingThresholds() {
    for (int i = 0; i < kFindingKinds; ++i) count[i] = kFindingKindTable[i].count, ms[i] = kFindingKindTable[i].ms;
}

namespace {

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

bool sameFinding(const Finding& a, const Finding& b) {
    return a.kind == b.kind && a.connection == b.connection &&
           (a.statements.empty() ? b.statements.empty() : !b.statements.empty() && a.statements[0] == b.statements[0]);
}

bool placeBefore(const Place& a, const Place& b) { return a.file != b.file ? a.file < b.file : a.line < b.line; }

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
bool modifies(const std::string& fingerprint) {
    static const char* const kWords[] = {"insert", "update", "delete", "merge", "replace", "upsert"};
    size_t i = 0;
    while (i < fingerprint.size() && (fingerprint[i] == ' ' || fingerprint[i] == '(')) ++i;
    for (const char* w : kWords) {
        const size_t n = strlen(w);
        if (fingerprint.size() - i < n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) same = (fingerprint[i + k] | 0x20) == w[k];
        if (same && (fingerprint.size() == i + n || !isalnum((unsigned char)fingerprint[i + n]))) return true;
    }
    return false;
}

uint64_t pairHash(uint64_t a, uint64_t b) {
    char bytes[16];
    memcpy(bytes, &a, 8), memcpy(bytes + 8, &b, 8);
    return fnv1a64(std::string_view(bytes, 16));
}

// A tally grows by one with its time. Its statement is kept from its second
// time on (a key of one text, seen again, has the same one), or at once
// where once can be a finding (textAtOnce): most keys are seen once.
void tally(Tally& t, const std::string& fingerprint, const ExecutionState& c, uint64_t partMs, uint64_t partUs,
           uint64_t values, bool textAtOnce = true) {
    if (t.count == 0) t.first = c.first, t.firstValues = values;
    if (t.fingerprint.empty() && (t.count != 0 || textAtOnce)) t.fingerprint = fingerprint;
    t.varied = t.varied || values != t.firstValues;
    ++t.count;
    t.ms += c.ms, t.us += c.us, t.partMs += partMs, t.partUs += partUs;
    t.stamped = t.stamped || c.stamped, t.timed = t.timed || c.timed;
    t.last = c.last;
}

Tally* tallyOf(TallyMap& m, uint64_t key) { return m.findOrAdd(key, kTalliesKept); }

// A tally of a map with room left (or already there).
template <class Map, class Key>
Tally* tallyOf(Map& m, const Key& key) {
    auto it = m.find(key);
    if (it != m.end()) return &it->second;
    if (m.size() >= kTalliesKept) return nullptr;
    return &m[key];
}

// All of a total but one even share: what doing it once instead of count
// times would save.
uint64_t allButOne(uint64_t total, uint64_t count) { return count == 0 ? 0 : total - total / count; }

}  // namespace

void mergeFindings(std::vector<Finding>& list, const std::vector<Finding>& more, uint64_t& leftOut) {
    // The list stays ranked: each finding (or the one it is added into) is
    // put in its place, as findings come one at a time.
    if (!std::is_sorted(list.begin(), list.end(), findingBefore)) std::sort(list.begin(), list.end(), findingBefore);
    for (const Finding& f : more) {
        auto same = std::find_if(list.begin(), list.end(), [&](const Finding& g) { return sameFinding(g, f); });
        Finding placed = f;
        if (same != list.end()) {
            addInto(*same, f);
            placed = std::move(*same);
            list.erase(same);
        }
        list.insert(std::upper_bound(list.begin(), list.end(), placed, findingBefore), std::move(placed));
    }
    if (list.size() > kFindingsKept) {
        leftOut += list.size() - kFindingsKept;
        list.resize(kFindingsKept);
    }
}

bool FindingsDetector::passes(FindingKind k, uint64_t count, uint64_t us, bool timed) const {
    return count > thresholds_.count[(int)k] && (!timed || us >= thresholds_.ms[(int)k] * 1000);
}

void FindingsDetector::add(const ConnectionState& s, const std::string& key, FindingKind kind, const Tally& t,
                           uint64_t count, uint64_t ms, uint64_t us, uint64_t savedMs, uint64_t longestUs) {
    Finding f;
    f.longestUs = longestUs;
    f.kind = kind;
    f.connection = key;
    f.tag = s.tag;
    if (!t.fingerprint.empty()) f.statements.push_back(t.fingerprint);
    f.count = count, f.ms = ms, f.us = us, f.savedMs = savedMs;
    f.stamped = t.stamped;
    f.first = t.first, f.last = t.last;
    mergeFindings(findings_, {f}, leftOut_);
}

void FindingsDetector::request(const ConnectionInfo& c, const TracedProcess&, const Request& r,
                               const std::string& fingerprint, const RequestTiming&) {
    // Requests come in runs of one connection: its key and state kept from
    // the last request.
    if (last_ == nullptr || c.file != lastFile_ || c.place.line != lastLine_ || c.tag != last_->second.tag) {
        last_ = &*open_.emplace(connectionKey(c), ConnectionState()).first;
        lastFile_ = c.file, lastLine_ = c.place.line;
        last_->second.tag = c.tag;
    }
    const std::string& key = last_->first;
    ConnectionState& s = last_->second;
    const uint64_t us = r.stamped ? r.us : r.ms * 1000;
    s.ms += r.ms;
    // Pauses inside a transaction, by the stamps.
    if (s.inTransaction) {
        if (!r.stamped) {
            s.transactionTimed = false;
        } else {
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
    const bool bind = r.kind == requestCode(DBI_BIND_FOR_INPUT_PARMS)->description;
    const bool startsAnew =
        r.role == Role::prepares || r.role == Role::runs || (r.role == Role::executes && !r.text.empty());
    if (startsAnew) {
        closeCall(s, key);
        call.open = true;
        call.fingerprint = fingerprint;
        call.textHash = fnv1a64(r.text);
        call.valuesHash = r.valuesHash;
        call.ownText = true;
        call.prepared = r.role == Role::prepares;
        call.first = r.place;
        if (call.prepared) call.prepareMs = r.ms, call.prepareUs = us;
        s.pendingValues = 0;
    } else if ((r.role == Role::executes || bind) && call.open && call.executed) {
        // The prepared statement bound or executed again: an execution of its own.
        ExecutionState again;
        again.open = true;
        again.fingerprint = call.fingerprint;
        again.textHash = call.textHash;
        again.valuesHash = call.valuesHash;
        again.first = r.place;
        closeCall(s, key);
        call = std::move(again);
    } else if (r.role == Role::executes && !call.open) {
        call.open = true;
        call.fingerprint = fingerprint;
        call.textHash = fnv1a64(fingerprint);
        call.first = r.place;
    }
    if (bind) {
        if (call.open && !call.executed)
            call.valuesHash = r.valuesHash;
        else
            s.pendingValues = r.valuesHash;
    }
    if (r.role == Role::executes || r.role == Role::runs) {
        if (s.pendingValues != 0) call.valuesHash = s.pendingValues, s.pendingValues = 0;
        call.executed = true;
        if (!s.inTransaction && r.stamped && modifies(call.fingerprint)) {
            s.inTransaction = true;
            s.transactionTimed = true;
            s.transactionStartUs = r.startUs;
            s.transactionDbUs = r.us;
            s.transactionFirst = r.place;
        }
    }
    if (call.open && r.role != Role::other) {
        call.ms += r.ms, call.us += us;
        call.stamped = call.stamped || r.stamped;
        call.timed = call.timed || r.stamped || r.ms > 0;
        call.last = r.place;
        if (r.kind.compare(0, 6, "FETCH ") == 0) {
            ++call.fetches;
            call.rows += r.rowsFetched;
            call.fetchMs += r.ms, call.fetchUs += us;
        }
        if (isError(r) && !call.failed) call.failed = true, call.errorHash = pairHash((uint64_t)r.code, (uint64_t)r.rc);
    }

    const bool commit = r.kind == "COMMIT", rollback = r.kind == "ROLLBACK";
    if (commit || rollback) {
        closeCall(s, key);
        RunState& run = s.commits;
        if (commit && s.modifiedSinceCommit == 1 && !s.modifiedShape.empty()) {
            if (run.count == 0) run.fingerprint = s.modifiedShape, run.first = r.place;
            ++run.count;
            run.ms += r.ms, run.us += us;
            run.stamped = run.stamped || r.stamped, run.timed = run.timed || r.stamped || r.ms > 0;
            run.last = r.place;
        } else {
            endCommits(s, key);
        }
        s.modifiedSinceCommit = 0;
        s.modifiedShape.clear();
        if (s.inTransaction && s.transactionTimed && r.stamped) {
            const uint64_t length = (uint64_t)std::max<int64_t>(0, r.startUs + (int64_t)r.us - s.transactionStartUs);
            if (length >= thresholds_.ms[(int)FindingKind::longTransaction] * 1000) {
                ++s.longCount;
                if (length > s.longUs) {
                    s.longUs = length;
                    s.longIdleUs = length > s.transactionDbUs ? length - s.transactionDbUs : 0;
                    s.longFirst = s.transactionFirst, s.longLast = r.place;
                }
            }
        }
        s.inTransaction = false;
    }
}

void FindingsDetector::closeCall(ConnectionState& s, const std::string& key) {
    ExecutionState& c = s.call;
    if (!c.open) return;
    // Whether a kind's threshold lets a key seen once be a finding.
    auto once = [this](FindingKind k) { return thresholds_.count[(int)k] == 0; };
    if (c.failed) {
        if (Tally* t = tallyOf(s.errors, pairHash(fnv1a64(c.fingerprint), c.errorHash)))
            tally(*t, c.fingerprint, c, 0, 0, 0, once(FindingKind::errorLoop));
    } else if (c.prepared) {
        if (Tally* t = tallyOf(s.prepares, c.textHash))
            tally(*t, c.fingerprint, c, c.prepareMs, c.prepareUs, c.valuesHash, once(FindingKind::reprepare));
    }
    if (c.executed && !c.failed) {
        const uint64_t values = pairHash(c.textHash, c.valuesHash);
        if (Tally* t = tallyOf(s.executions, values)) tally(*t, c.fingerprint, c, 0, 0, 0, once(FindingKind::repeated));
        if (c.ownText) {
            KeySet& texts = s.shapeTexts[c.fingerprint];
            if (texts.size() < kShapeTextsKept) texts.insert(c.textHash);
            if (Tally* t = tallyOf(s.shapes, c.fingerprint)) tally(*t, c.fingerprint, c, c.prepareMs, c.prepareUs, 0);
        }
        if (c.fetches > 0) {
            RunState& run = s.loop;
            if (run.count != 0 && run.fingerprint != c.fingerprint) endLoop(s, key);
            if (run.count == 0) {
                run.fingerprint = c.fingerprint;
                run.firstKey = values;
                run.first = c.first;
                if (s.lastSelect != c.fingerprint) run.source = s.lastSelect, run.sourceRows = s.lastSelectRows;
            }
            ++run.count;
            run.varied = run.varied || values != run.firstKey;
            run.ms += c.ms, run.us += c.us;
            run.stamped = run.stamped || c.stamped, run.timed = run.timed || c.timed;
            run.last = c.last;
            s.lastSelect = c.fingerprint;
            s.lastSelectRows = c.rows;
        } else {
            endLoop(s, key);
            if (modifies(c.fingerprint)) {
                ++s.modifiedSinceCommit;
                s.modifiedShape = c.fingerprint;
            }
        }
        if (c.fetches > thresholds_.count[(int)FindingKind::rowAtATime] && c.rows <= c.fetches) {
            if (Tally* t = tallyOf(s.rowFetches, c.fingerprint)) {
                tally(*t, c.fingerprint, c, c.fetchMs, c.fetchUs, 0);
                t->rows += c.rows, t->requests += c.fetches;
            }
        }
    }
    // Cleared for the next, its statement's room kept (the next is most
    // often of the same length or shorter).
    std::string room = std::move(c.fingerprint);
    room.clear();
    c = ExecutionState();
    c.fingerprint = std::move(room);
}

void FindingsDetector::endLoop(ConnectionState& s, const std::string& key) {
    RunState& run = s.loop;
    if (run.count != 0 && run.varied && passes(FindingKind::loop, run.count, run.us, run.timed)) {
        Finding f;
        f.kind = FindingKind::loop;
        f.connection = key;
        f.tag = s.tag;
        f.statements.push_back(run.fingerprint);
        // The source: the select before the run, when it fetched a row for
        // each execution of the run.
        if (!run.source.empty() && run.sourceRows >= run.count) {
            f.statements.push_back(run.source);
            f.rows = run.sourceRows;
        }
        f.count = run.count, f.ms = run.ms, f.us = run.us, f.stamped = run.stamped;
        f.savedMs = allButOne(run.ms, run.count);
        f.requests = 1;
        f.first = run.first, f.last = run.last;
        mergeFindings(findings_, {f}, leftOut_);
    }
    run = RunState();
}

void FindingsDetector::endCommits(ConnectionState& s, const std::string& key) {
    RunState& run = s.commits;
    if (run.count != 0 && passes(FindingKind::commitPerRow, run.count, run.us, run.timed)) {
        Tally t;
        t.fingerprint = run.fingerprint, t.stamped = run.stamped, t.first = run.first, t.last = run.last;
        add(s, key, FindingKind::commitPerRow, t, run.count, run.ms, run.us, allButOne(run.ms, run.count));
    }
    run = RunState();
}

void FindingsDetector::endConnection(ConnectionState& s, const std::string& key) {
    closeCall(s, key);
    endLoop(s, key);
    endCommits(s, key);
    for (const Tally& t : s.prepares.tallies()) {
        if (t.varied && passes(FindingKind::reprepare, t.count, t.partUs, t.timed))
            add(s, key, FindingKind::reprepare, t, t.count, t.partMs, t.partUs, allButOne(t.partMs, t.count));
    }
    for (const auto& kv : s.shapes) {
        const Tally& t = kv.second;
        const uint64_t texts = s.shapeTexts[kv.first].size();
        if (passes(FindingKind::literals, texts, t.us, t.timed))
            add(s, key, FindingKind::literals, t, texts, t.ms, t.us, allButOne(t.partMs, t.count));
    }
    for (const Tally& t : s.executions.tallies()) {
        if (passes(FindingKind::repeated, t.count, t.us, t.timed))
            add(s, key, FindingKind::repeated, t, t.count, t.ms, t.us, allButOne(t.ms, t.count));
    }
    for (const auto& kv : s.rowFetches) {
        const Tally& t = kv.second;
        if (!passes(FindingKind::rowAtATime, t.requests, t.partUs, t.timed)) continue;
        Finding f;
        f.kind = FindingKind::rowAtATime;
        f.connection = key, f.tag = s.tag;
        f.statements.push_back(t.fingerprint);
        f.count = t.requests, f.ms = t.partMs, f.us = t.partUs, f.stamped = t.stamped;
        // Fetched a hundred rows a request, the fetches would be a hundredth.
        f.savedMs = t.partMs - t.partMs / 100;
        f.rows = t.rows, f.requests = t.count, f.connectionMs = s.ms;
        f.first = t.first, f.last = t.last;
        mergeFindings(findings_, {f}, leftOut_);
    }
    for (const Tally& t : s.errors.tallies()) {
        if (passes(FindingKind::errorLoop, t.count, t.us, t.timed))
            add(s, key, FindingKind::errorLoop, t, t.count, t.ms, t.us, t.ms);
    }
    if (s.longCount > thresholds_.count[(int)FindingKind::longTransaction]) {
        Tally t;
        t.stamped = true, t.first = s.longFirst, t.last = s.longLast;
        add(s, key, FindingKind::longTransaction, t, s.longCount, s.longUs / 1000, s.longUs, s.longIdleUs / 1000);
    }
    if (s.idleCount > thresholds_.count[(int)FindingKind::idleInTransaction]) {
        Tally t;
        t.stamped = true, t.first = s.idleFirst, t.last = s.idleLast;
        add(s, key, FindingKind::idleInTransaction, t, s.idleCount, s.idleUs / 1000, s.idleUs, s.idleUs / 1000,
            s.idleLongestUs);
    }
}

void FindingsDetector::connectionEnded(const ConnectionInfo& c) {
    const std::string key = connectionKey(c);
    auto it = open_.find(key);
    if (it == open_.end()) return;
    last_ = nullptr;
    endConnection(it->second, key);
    open_.erase(it);
}

bool FindingsDetector::finish() {
    for (auto& kv : open_) endConnection(kv.second, kv.first);
    open_.clear();
    last_ = nullptr;
    return true;
}

}  // namespace tracereport
