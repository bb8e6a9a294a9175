// The model's bookkeeping: a finished request goes to the totals, its kind,
// its connection, the statement it belongs to, its error group and the slow
// list. Describe, execute and fetch requests count to the statement their
// connection prepared last; a call of a statement is a prepare or an execute
// with the requests that follow it.
#include "tools/tracereport/model/model.h"

#include "tools/tracereport/base/request_observer.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "tools/tracereport/base/fingerprint.h"
#include "tools/tracereport/model/figures.h"
#include "tools/tracereport/base/vocabulary.h"

namespace tracereport {
namespace {

// Indexed by the value of Problem in problemName, so the order here has to follow that enum. A new
// kind without a text here would leave a null pointer at the end of the table.
const char* const kProblemNames[kProblemKinds] = {
    "line not understood", "line cut",   "bytes that are not text", "record cut short", "one tag in two processes",
    "no trace records",    "unreadable", "trace text lost",
};

// The fingerprint of the one row that takes further statements once the table is full;
// statementFor and mergeStatements look it up like that of an ordinary statement.
const char kOtherStatements[] = "(other statements)";

std::string lower(std::string s) {
    // Folds ASCII letters only. Other bytes stay as they are, so filters with accented letters
    // match in their exact case only.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// Byte by byte: the kinds are short, shorter than a call costs.
inline bool sameText(const char* a, const char* b, size_t n) {
    // Lengths are not compared here: both texts must hold at least n bytes, so callers check the
    // sizes first.
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::string cut(const std::string& s) { return s.size() <= Limits::text ? s : s.substr(0, Limits::text); }

}  // namespace

const char* problemName(Problem p) { return kProblemNames[(int)p]; }

Role roleOf(const std::string& kind) { return vocabulary().info(kind).role; }

uint32_t Model::addFile(const std::string& name) {
    // files_, sources_ and guessedByFile run in parallel, so all three grow together. The index
    // returned is the file number that connections and places carry, and merge later shifts it.
    files_.push_back(name);
    sources_.emplace_back();
    attribution_.guessedByFile.push_back(0);
    return (uint32_t)(files_.size() - 1);
}

void Model::problem(Problem kind, Place place, const std::string& excerpt) {
    // The count goes up even when the list of places is full, so the counts stay complete while
    // the places are only the first ones met.
    ++problemCounts_[(int)kind];
    if (problemPlaces_.size() >= Limits::problemPlaces) return;
    // Control bytes are shown escaped (\x01) and counted, never echoed.
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    uint64_t damaged = 0;
    // The loop runs to the end of the excerpt although only its first 80 bytes are shown, so the
    // number of damaged bytes covers the whole excerpt.
    for (size_t i = 0; i < excerpt.size(); ++i) {
        const unsigned char c = (unsigned char)excerpt[i];
        // A tab stays as it is, and bytes from 0x80 up pass unchanged, so text that is not ASCII
        // stays readable. A byte 0x1f is split into 1 and 15 and shown as \x1f.
        const bool control = (c < 0x20 && c != '\t') || c == 0x7f;
        damaged += control;
        if (i >= 80) continue;
        if (control)
            shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        else
            shown += (char)c;
    }
    if (damaged != 0) shown += " (" + std::to_string(damaged) + (damaged == 1 ? " byte" : " bytes") + " not text)";
    problemPlaces_.push_back({kind, place, shown});
}

// Keys are compared as text, which needs keys that sort in the order of time. The upper bound is
// compared only with as many characters of the key as it has itself: a bound of ten characters
// lets through every key that begins with those ten, so a shortened bound includes the whole
// period it names.
bool Model::sessionCounted(const Session& s) const {
    return (filter_.since.empty() || s.key >= filter_.since) &&
           (filter_.until.empty() || s.key.compare(0, filter_.until.size(), filter_.until) <= 0);
}

int64_t Model::addSession(const Session& s) {
    // Counting and the time range come before the limit, so sessions that no longer fit in the
    // list still show in both. A session outside the filter is stored too, as connections refer to
    // it by index.
    if (sessionCounted(s)) {
        ++sessionCount_;
        if (firstTime_.empty() || s.key < firstTime_) firstTime_ = s.key;
        if (lastTime_.empty() || s.key > lastTime_) lastTime_ = s.key;
    }
    // -1 stands for a session that is not kept; users of the index check for it before reading
    // sessions_.
    if (sessions_.size() >= Limits::sessions) return -1;
    sessions_.push_back(s);
    return (int64_t)sessions_.size() - 1;
}

bool Model::passesBesidesTime(const ConnectionInfo& info) const {
    // An empty filter lets everything through. The tag and the user must match whole, the engine
    // only in part, all three regardless of ASCII case.
    if (!filter_.connection.empty() && lower(filter_.connection) != lower(info.tag)) return false;
    if (!filter_.dbms.empty() && lower(info.engine()).find(lower(filter_.dbms)) == std::string::npos) return false;
    if (!filter_.user.empty() && lower(filter_.user) != lower(info.user)) return false;
    return true;
}

bool Model::passes(const ConnectionInfo& info) const {
    if (!passesBesidesTime(info)) return false;
    // A connection without a session key has no known time, so it fails as soon as either bound is
    // set.
    if (!filter_.since.empty() && (info.sessionKey.empty() || info.sessionKey < filter_.since)) return false;
    if (!filter_.until.empty() &&
        (info.sessionKey.empty() || info.sessionKey.compare(0, filter_.until.size(), filter_.until) > 0))
        return false;
    return true;
}

uint32_t Model::startConnection(const ConnectionInfo& info) {
    uint32_t handle;
    // A handle names a slot in open_ and is used again after endConnection, while the id is a
    // lasting index into connections_. Keep the two apart: a handle kept past its end may already
    // mean another connection.
    if (!freeHandles_.empty()) {
        handle = freeHandles_.back();
        freeHandles_.pop_back();
    } else {
        handle = (uint32_t)open_.size();
        open_.emplace_back();
    }
    OpenConnection& o = open_[handle];
    // A reused slot still holds the last connection's call, flags and times; without this reset
    // they would leak into the new one.
    o = OpenConnection();
    o.inUse = true;
    o.info = info;
    o.passes = passes(info);
    if (info.session >= 0 && (size_t)info.session < sessions_.size())
        bannerStartUs(sessions_[(size_t)info.session].key, o.nextUs);
    // Beyond the limit the connection gets no row and no id, but its requests still count in the
    // totals, kinds and statements. That is why the id is tested before each use.
    if (connections_.size() < Limits::connections) {
        Connection c;
        c.info = info;
        connections_.push_back(c);
        o.id = (int64_t)connections_.size() - 1;
    }
    return handle;
}

void Model::updateConnection(uint32_t handle, const ConnectionInfo& info) {
    // The filter is decided anew because the tag, user or engine may have changed. Requests added
    // before keep the decision made at their time; nothing is taken back or added later.
    OpenConnection& o = open_[handle];
    o.info = info;
    o.passes = passes(info);
    if (o.id >= 0) connections_[(size_t)o.id].info = info;
}

void Model::addSharedTag(const std::string& tag) {
    if (attribution_.sharedTags.count(tag) != 0) return;
    if (attribution_.sharedTags.size() < Limits::sharedTags)
        attribution_.sharedTags.insert(tag);
    else
        ++attribution_.sharedTagsLeftOut;
}

void Model::countGuess(uint32_t file, int64_t id) {
    // A guess is counted overall, for its file and for its connection, the last two only where
    // such a row exists.
    ++attribution_.guessedTimes;
    if (file < attribution_.guessedByFile.size()) ++attribution_.guessedByFile[file];
    if (id >= 0) ++connections_[(size_t)id].guessedTimes;
}

void Model::endConnection(uint32_t handle, bool closed, bool shared) {
    // The reference stays good after the handle is freed, because nothing below starts a
    // connection and so open_ does not grow.
    OpenConnection& o = open_[handle];
    o.inUse = false;
    freeHandles_.push_back(handle);
    // The last call has no later request to close it, so without this its time and rows would
    // never reach its statement.
    closeCall(o.call);
    const ConnectionInfo& info = o.info;
    const int64_t id = o.id;
    // With time bounds, a connection whose requests carry stamps is listed
    // by them: one of them inside, or (by its banner) a request without a
    // stamp counted.
    bool listed = o.stampedIn || (o.passes && !(timeBounds() && o.stampedSeen && !o.counted));
    // The observer hears of each ended connection, listed or not. It gets a copy with moved file
    // numbers, so the model's own numbers stay as they are.
    if (observer_ != nullptr) {
        ConnectionInfo told = info;
        told.file += observerFileBase_;
        told.place.file += observerFileBase_;
        observer_->connectionEnded(told);
    }
    if (listed) ++connectionCount_;
    if (listed && shared) addSharedTag(info.tag);
    // There is no row to mark for a connection beyond the limit, so one left open is kept only as
    // a number, which openConnections starts from.
    if (id < 0) {
        if (listed && !closed) ++openBeyond_;
        return;
    }
    Connection& c = connections_[(size_t)id];
    c.info = info;
    c.closed = closed;
    c.ended = true;
    c.listed = listed;
    c.shared = shared;
}

std::vector<bool> Model::openHandles() const {
    std::vector<bool> open(open_.size(), false);
    for (size_t h = 0; h < open_.size(); ++h) open[h] = open_[h].inUse;
    return open;
}

uint64_t Model::openConnections() const {
    // The listed and closed flags get their final values in endConnection, so the result is
    // settled only once all connections have ended.
    uint64_t n = openBeyond_;
    for (const Connection& c : connections_)
        if (c.listed && !c.closed) ++n;
    return n;
}

uint16_t Model::kindIndex(const std::string& kind) {
    // Names are only ever appended, so an index stored in a timeline stays valid. It means nothing
    // in another model, and mergeConnections translates it by name.
    for (size_t i = 0; i < kindNames_.size(); ++i)
        if (kindNames_[i] == kind) return (uint16_t)i;
    kindNames_.push_back(kind);
    return (uint16_t)(kindNames_.size() - 1);
}

int64_t Model::statementFor(const Request& r) {
    // A procedure call is known by its name.
    const bool procedure = r.role == Role::runs && r.kind != "EXECUTE";
    // (The request's own fingerprint is looked up as it is, not copied.)
    const std::string* given = !procedure && r.fingerprinted && !r.textCut ? &r.fingerprint : nullptr;
    // fingerprint_ and named_ are members so that their memory is used again from request to
    // request. The fingerprint is copied only when " ..." has to be added or a new row is made,
    // and worked out from the text only when the request brought none or is a procedure call.
    std::string& f = fingerprint_;
    if (given == nullptr && !procedure && r.fingerprinted) {
        f = r.fingerprint;
    } else if (given == nullptr) {
        if (procedure) {
            named_.assign("execute remote procedure ");
            named_ += r.text;
        }
        fingerprint(procedure ? named_ : r.text, doubleByte_, f);
    }
    const std::string& text = procedure ? named_ : r.text;
    // A cut text gets its own mark, so it is never counted to a complete statement that begins the
    // same way.
    if (given == nullptr && r.textCut) f += " ...";
    auto it = statementIndex_.find(given != nullptr ? *given : f);
    if (it != statementIndex_.end()) return it->second;
    if (given != nullptr) f = *given;
    // The last place is held back for the shared row. With a limit of 100, 99 statements get rows
    // of their own; the next new one creates the shared row as number 100, and later ones find it
    // there.
    const bool full = statements_.size() + 1 >= Limits::statements;
    if (full) {
        auto other = statementIndex_.find(kOtherStatements);
        if (other != statementIndex_.end()) return other->second;
        f = kOtherStatements;
    }
    StatementStats s;
    s.fingerprint = f;
    // The shared row stands for many different texts, so it gets no example.
    s.example = full ? std::string() : cut(text);
    s.place = r.place;
    // This may move all rows in memory, so pointers into statements_ taken earlier are no longer
    // good; calls therefore keep an index.
    statements_.push_back(std::move(s));
    statementIndex_.emplace(f, (int64_t)statements_.size() - 1);
    return (int64_t)statements_.size() - 1;
}

void Model::closeCall(CallState& call) {
    // Without an open call, or with one that has no statement, nothing is added and only the reset
    // below takes place.
    if (call.open && call.statement >= 0) {
        StatementStats& s = statements_[(size_t)call.statement];
        ++s.calls;
        sum(s.ms, call.ms);
        s.maxMs = std::max(s.maxMs, call.ms);
        sum(s.us, call.us);
        s.maxUs = std::max(s.maxUs, call.us);
        // calls has already gone up, so 1 means the first call, which sets the minimum whatever
        // value was there before.
        if (s.calls == 1 || call.us < s.minUs) s.minUs = call.us;
        sum(s.rows, call.rows);
        s.rowsAsked = s.rowsAsked || call.rowsAsked;
        sum(s.errors, call.errors);
        s.callTimes.add(call.ms);
        s.callTimesUs.add(call.us);
    }
    // call.statement is left alone on purpose: a later execute without a text needs it to open the
    // next call of the same statement.
    call.open = false;
    call.executed = false;
    call.ms = call.rows = call.errors = call.us = 0;
    call.rowsAsked = false;
}

KindStats& Model::kindStats(const std::string& kind) {
    // A small cache in front of kinds_, with one entry to a slot. The slot comes from the length
    // and the first and last byte: EXECUTE gives 7*7 + 69 + 69*3 = 325, taken modulo kSize. Two
    // kinds in one slot only push each other out, as the full name is compared before a hit. An
    // empty kind goes to slot 0, since it has no first or last byte to read.
    const size_t n = kind.size();
    const size_t slot =
        n == 0 ? 0 : (n * 7 + (unsigned char)kind[0] + (unsigned char)kind[n - 1] * 3) % KindCache::kSize;
    std::pair<const std::string, KindStats>* e = kindCache_.entries[slot];
    if (e != nullptr && e->first.size() == n && sameText(e->first.data(), kind.data(), n)) return e->second;
    e = &*kinds_.try_emplace(kind).first;
    // The cache holds plain pointers, so entries of kinds_ must neither move nor be erased while
    // the model is in use.
    kindCache_.entries[slot] = e;
    return e->second;
}

void Model::addRequest(uint32_t handle, const Request& r) {
    OpenConnection& o = open_[handle];
    // A request with a time stamp passes --since/--until by its own start,
    // every other by its session's banner.
    if (r.stamped) o.stampedSeen = true;
    // The first stamp of a session's connections gives its banner's offset.
    if (r.stamped && o.info.session >= 0 && (size_t)o.info.session < sessions_.size() &&
        !sessions_[(size_t)o.info.session].offsetKnown) {
        // Done before the filter, so that even a request outside the bounds can give its session
        // the offset.
        sessions_[(size_t)o.info.session].offsetKnown = true;
        sessions_[(size_t)o.info.session].offsetMinutes = r.offsetMinutes;
    }
    // A stamped request is judged by its own start even where its session's banner lies outside
    // the bounds. One that fails leaves no trace but stampedSeen, which endConnection needs to
    // decide on listing.
    if (r.stamped && timeBounds()) {
        if (!passesBesidesTime(o.info) || !withinBounds(filter_.sinceAt, filter_.untilAt, r.startUs, r.offsetMinutes))
            return;
        o.stampedIn = true;
    } else if (!o.passes) {
        return;
    }
    o.counted = true;
    const uint64_t rms = within(r.ms);
    const ConnectionInfo& info = o.info;
    const int64_t id = o.id;
    CallState& call = o.call;
    // The size is checked first because sameText reads six bytes without asking.
    const bool fetch = r.kind.size() >= 6 && sameText(r.kind.data(), "FETCH ", 6);
    const bool failed = isError(r);
    if (endsRows(r)) ++endOfRows_;
    ++requests_;
    sum(ms_, rms);
    // Without a stamp the microseconds come from the milliseconds, so 12 ms count as 12000 us and
    // both totals cover the same requests.
    const uint64_t us = within(r.stamped ? r.us : rms * 1000);
    sum(us_, us);
    if (r.stamped) ++stamped_;
    if (failed) ++errors_;
    if (r.guessed) countGuess(info.file, id);
    requestTimes_.add(rms);
    requestTimesUs_.add(us);
    KindStats& k = kindStats(r.kind);
    ++k.requests;
    sum(k.ms, rms);
    sum(k.us, us);
    if (failed) ++k.errors;

    Role role = r.role;
    if (role == Role::executes && !r.text.empty()) role = Role::runs;  // an execute that carries its statement
    // The call before is closed first, while call.statement still names its statement.
    // statementFor reads r.role, not the local role, so an execute with its own text is known by
    // that text and not taken for a procedure.
    if (role == Role::prepares || role == Role::runs) {
        closeCall(call);
        call.statement = statementFor(r);
        call.open = true;
        call.executed = role == Role::runs;
    } else if (role == Role::executes && call.statement >= 0) {
        // The first execute after a prepare joins the prepare's call, any further one starts a new
        // call. Prepare 5 ms, execute 10 ms, fetch 2 ms, execute 8 ms make two calls of one
        // statement, of 17 ms and 8 ms.
        if (call.executed || !call.open) {
            int64_t statement = call.statement;
            closeCall(call);
            call.statement = statement;
            call.open = true;
        }
        call.executed = true;
    }
    // A request of another role, or one that comes with no call open, still counts for the totals,
    // its kind and its connection, but for no statement.
    bool counted = role != Role::other && call.open && call.statement >= 0;
    if (counted) {
        sum(call.ms, rms);
        sum(call.us, us);
        if (r.rowsAffected > 0) call.rows += (uint64_t)r.rowsAffected;
        sum(call.rows, r.rowsFetched);
        // A reported count of 0 also sets the flag, so a call that touched no rows can be told
        // from one that gave no row count. A negative count means none was given.
        if (r.rowsAffected >= 0 || fetch) call.rowsAsked = true;
        if (failed) ++call.errors;
    }
    // Taken only after statementFor, which may move the rows; nothing further down adds a
    // statement, so the pointer holds to the end.
    const std::string* statement = counted ? &statements_[(size_t)call.statement].fingerprint : nullptr;

    if (id >= 0) {
        Connection& c = connections_[(size_t)id];
        // The entry must be added before c.ms grows, because c.ms is then the time of all earlier
        // requests and so the start of this one. Requests of 5 and 10 ms start at 0 and 5.
        if ((size_t)id < Limits::timelineConnections && c.timeline.size() < Limits::timelineRequests)
            c.timeline.push_back({c.ms, (uint32_t)std::min<uint64_t>(rms, UINT32_MAX), kindIndex(r.kind), failed});
        ++c.requests;
        sum(c.ms, rms);
        sum(c.us, us);
        if (failed) ++c.errors;
    }

    if (failed) {
        // Errors are grouped by both codes and the pattern of the message, so the same code with a
        // different pattern makes a group of its own. The key is a member to use its memory again.
        std::tuple<int64_t, int64_t, std::string>& key = errorKey_;
        std::get<0>(key) = r.code;
        std::get<1>(key) = r.rc;
        messagePattern(r.message, doubleByte_, std::get<2>(key));
        auto it = errorIndex_.find(key);
        if (it != errorIndex_.end()) {
            ++errorGroups_[it->second].count;
        } else if (errorGroups_.size() < Limits::errorGroups) {
            // The message, tag, kind, statement and place are those of the group's first error;
            // later ones only raise the count.
            ErrorGroup g;
            g.code = r.code;
            g.rc = r.rc;
            g.pattern = std::get<2>(key);
            g.message = r.message;
            g.tag = info.tag;
            g.kind = r.kind;
            g.statement = statement != nullptr ? *statement : "";
            g.place = r.place;
            g.count = 1;
            errorIndex_[key] = errorGroups_.size();
            errorGroups_.push_back(std::move(g));
        } else {
            // This counts errors, not groups: three errors of one group that found no room add 3.
            ++errorGroupsLeftOut_;
        }
    }
    // Slower than the bound by its stamp where it had one, else by its ticks.
    const bool slower = r.stamped ? slowMs_ <= UINT64_MAX / 1000 && us > slowMs_ * 1000 : rms > slowMs_;
    // With a bound of 100 ms, a stamped request of 100400 us is slow, while one without a stamp at
    // 100 ms is not. A bound too large to turn into microseconds is never exceeded by a stamped
    // request. The count goes on when the list is full, and the list keeps the first slow
    // requests, not the slowest.
    if (r.hasTime && slower) {
        ++slowCount_;
        if (slow_.size() < Limits::slowRequests)
            slow_.push_back({r.place, info.tag, r.kind, statement != nullptr ? *statement : "", rms, us});
    }
    // Reached only by requests that passed the filter. The statement goes along as an index, from
    // which observe gets both the text and the key.
    if (observer_ != nullptr) observe(o, r, counted ? &call.statement : nullptr);
}

// The observer gets the request with its time: its stamp, or placed right
// after the connection's request before it (from the banner's time on).
void Model::observe(OpenConnection& o, const Request& r, const int64_t* statement) {
    RequestTiming t;
    if (r.stamped) {
        t.startUs = r.startUs;
        t.offsetMinutes = r.offsetMinutes;
        t.durationUs = r.us;
    } else {
        t.startUs = o.nextUs;
        t.offsetMinutes = o.offsetMinutes;
        t.durationUs = r.ms * 1000;
        t.estimated = true;
    }
    // The end of this request is where the next one without a stamp begins. After a stamped start
    // at 1000000 us lasting 2000 us, an unstamped request of 3 ms is placed at 1002000 us and
    // moves the mark to 1005000 us. The offset carries over in the same way.
    o.nextUs = t.startUs + (int64_t)t.durationUs;
    o.offsetMinutes = t.offsetMinutes;
    // The process is rewritten only when the pid or program changed, which spares copying the
    // program name for each request.
    TracedProcess& process = o.process;
    if (process.pid != o.info.pid || process.program != o.info.program)
        process.pid = o.info.pid, process.program = o.info.program;
    static const std::string none;
    const StatementRef told(statement != nullptr ? statements_[(size_t)*statement].fingerprint : none,
                            statement != nullptr ? statementKeyOf((size_t)*statement) : 0);
    // With no offset the request and connection are passed on as they are; copies are made only
    // where file numbers have to be moved.
    if (observerFileBase_ == 0) {
        observer_->request(o.info, process, r, told, t);
        return;
    }
    ConnectionInfo info = o.info;
    info.file += observerFileBase_;
    info.place.file += observerFileBase_;
    Request moved = r;
    moved.place.file += observerFileBase_;
    observer_->request(info, process, moved, told, t);
}

uint64_t Model::statementKeyOf(size_t statement) {
    // Keys are worked out on demand and in the order of the rows: with three keys there and index
    // 5 asked for, those of 3, 4 and 5 are added. This relies on rows being only appended and
    // keeping their fingerprint.
    while (statementKeys_.size() <= statement)
        statementKeys_.push_back(statementKey(statements_[statementKeys_.size()].fingerprint));
    return statementKeys_[statement];
}

void Model::addUnmatchedTime(uint32_t handle, uint64_t ms) {
    const OpenConnection& o = open_[handle];
    // There is no request and so no stamp here, which leaves the filter decision made from the
    // banner.
    if (!o.passes) return;
    const ConnectionInfo& info = o.info;
    const int64_t id = o.id;
    ms = within(ms);
    sum(ms_, ms);
    sum(us_, ms * 1000);
    // Only time is added, no request, so this row can have time with a request count of 0; keep
    // that in mind before dividing by the count.
    KindStats& k = kinds_["(time of a request not told apart)"];
    sum(k.ms, ms);
    sum(k.us, ms * 1000);
    if (id >= 0) sum(connections_[(size_t)id].ms, ms), sum(connections_[(size_t)id].us, ms * 1000);
    countGuess(info.file, id);
}

namespace {

Place movedBy(Place p, uint32_t files) {
    p.file += files;
    return p;
}

}  // namespace

std::function<void(uint64_t&, uint64_t)> Model::summing() {
    // The function holds a pointer to this model and must not outlive it.
    return [this](uint64_t& total, uint64_t v) { sum(total, v); };
}

void Model::mergeConnections(const Model& o, uint32_t fileOffset, int64_t sessionOffset) {
    for (const Connection& c : o.connections_) {
        if (connections_.size() >= Limits::connections) {
            if (c.listed && !c.closed) ++openBeyond_;
            continue;
        }
        Connection t = c;
        t.info.file += fileOffset;
        t.info.place = movedBy(c.info.place, fileOffset);
        if (t.info.session >= 0) t.info.session += sessionOffset;
        // The same limit as in addRequest, applied to the row's place in this model. Clearing
        // first also keeps kinds that only a dropped timeline used out of kindNames_.
        if (connections_.size() >= Limits::timelineConnections) t.timeline.clear();
        for (TimelineItem& item : t.timeline) item.kind = kindIndex(o.kindNames_[item.kind]);
        connections_.push_back(std::move(t));
    }
}

void Model::mergeStatements(const Model& o, uint32_t fileOffset) {
    const auto add = summing();
    for (const StatementStats& s : o.statements_) {
        auto it = statementIndex_.find(s.fingerprint);
        if (it == statementIndex_.end() && statements_.size() + 1 >= Limits::statements)
            it = statementIndex_.find(kOtherStatements);
        if (it == statementIndex_.end()) {
            StatementStats t = s;
            // Only a copied row needs its place moved here; where the fingerprint is already
            // known, the figures are joined by the rules of statementFigures.
            t.place = movedBy(s.place, fileOffset);
            statements_.push_back(std::move(t));
            statementIndex_[s.fingerprint] = (int64_t)statements_.size() - 1;
            continue;
        }
        mergeFigures(statementFigures(), statements_[(size_t)it->second], s, add);
    }
}

void Model::mergeErrorGroups(const Model& o, uint32_t fileOffset) {
    const auto add = summing();
    for (const ErrorGroup& g : o.errorGroups_) {
        auto key = std::make_tuple(g.code, g.rc, g.pattern);
        auto it = errorIndex_.find(key);
        if (it != errorIndex_.end()) {
            mergeFigures(errorGroupFigures(), errorGroups_[it->second], g, add);
        } else if (errorGroups_.size() < Limits::errorGroups) {
            ErrorGroup t = g;
            t.place = movedBy(g.place, fileOffset);
            errorIndex_[key] = errorGroups_.size();
            errorGroups_.push_back(std::move(t));
        } else {
            // The whole count of the group is added, to stay in step with addRequest, which counts
            // single errors here.
            sum(errorGroupsLeftOut_, g.count);
        }
    }
}

// The totals by their table's rules; the lists each by its own, places
// moved behind this model's files.
void Model::merge(const Model& o) {
    // Must be read before files_ grows below, as it is the number the other model's file 0 gets.
    // With 3 files here, its file 1 becomes 4. Only finished figures are joined: calls still open
    // in the other model are not closed here, so its connections should have ended first.
    const uint32_t fileOffset = (uint32_t)files_.size();
    capped_ = capped_ || o.capped_;
    mergeFigures(totalFigures(), *this, o, summing());
    files_.insert(files_.end(), o.files_.begin(), o.files_.end());
    sources_.insert(sources_.end(), o.sources_.begin(), o.sources_.end());
    sum(attribution_.guessedTimes, o.attribution_.guessedTimes);
    attribution_.guessedByFile.insert(attribution_.guessedByFile.end(), o.attribution_.guessedByFile.begin(),
                                      o.attribution_.guessedByFile.end());
    for (const std::string& tag : o.attribution_.sharedTags) addSharedTag(tag);
    sum(attribution_.sharedTagsLeftOut, o.attribution_.sharedTagsLeftOut);
    // Likewise taken before the sessions are appended, so that mergeConnections can shift the
    // session indexes.
    const int64_t sessionOffset = (int64_t)sessions_.size();
    for (const Session& s : o.sessions_) {
        if (sessions_.size() >= Limits::sessions) break;
        Session t = s;
        t.place = movedBy(s.place, fileOffset);
        sessions_.push_back(t);
    }
    if (!o.firstTime_.empty() && (firstTime_.empty() || o.firstTime_ < firstTime_)) firstTime_ = o.firstTime_;
    if (!o.lastTime_.empty() && (lastTime_.empty() || o.lastTime_ > lastTime_)) lastTime_ = o.lastTime_;
    mergeConnections(o, fileOffset, sessionOffset);
    for (const auto& kv : o.kinds_) mergeFigures(kindFigures(), kinds_[kv.first], kv.second, summing());
    mergeStatements(o, fileOffset);
    mergeErrorGroups(o, fileOffset);
    // The list is filled in the order of merging, so the models merged first take the places there
    // are.
    for (const SlowRequest& s : o.slow_) {
        if (slow_.size() >= Limits::slowRequests) break;
        SlowRequest t = s;
        t.place = movedBy(s.place, fileOffset);
        slow_.push_back(t);
    }
    // The counts are added in full, while the places stop at the limit, as in problem.
    for (int i = 0; i < kProblemKinds; ++i) sum(problemCounts_[i], o.problemCounts_[i]);
    for (const ProblemPlace& p : o.problemPlaces_) {
        if (problemPlaces_.size() >= Limits::problemPlaces) break;
        problemPlaces_.push_back({p.kind, movedBy(p.place, fileOffset), p.excerpt});
    }
}

}  // namespace tracereport
