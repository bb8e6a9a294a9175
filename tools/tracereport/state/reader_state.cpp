// The reader's section of the state file, version 1. Its data is three
// lines:
//
//   16 hex digits: FNV-1a 64 of the rest (any damage is seen, never read on)
//   {"offset", "reader": {...}, "tracker": {...}, "matcher": {...},
//    "connections": {...}, "model": {...}}      the stages, as JSON
//   {...}                                       the model's figures at the mark
//
// Kind names that the stages hold as views of the vocabulary (a pooled
// time's interface name, a connection's request without a record) are kept
// as their texts and found in the vocabulary again; every index (slots,
// handles, sessions, statements, connections) is checked against what it
// points into, so that a section that does not fit is refused, not read on.
#include "tools/tracereport/state/reader_state.h"

#include <algorithm>
#include <set>

#include "tools/tracereport/state/state_json.h"
#include "tools/tracereport/base/vocabulary.h"

namespace tracereport {

namespace {

uint64_t fnv1a(const char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
    return h;
}

std::string hex16(uint64_t h) {
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) s[(size_t)i] = kStateHex[h & 15];
    return s;
}

void writeInfo(StateOut& o, const ConnectionInfo& i) {
    o.open('{');
    writeInfoFields(o, i);
    o.close('}');
}

void writeRequest(StateOut& o, const Request& r) {
    o.open('{');
    o.key("kind").text(r.kind);
    o.key("role").count((uint64_t)r.role);
    o.key("text").text(r.text);
    o.key("textCut").boolean(r.textCut);
    o.key("hasTime").boolean(r.hasTime);
    o.key("guessed").boolean(r.guessed);
    o.key("ms").count(r.ms);
    o.key("failed").boolean(r.failed);
    o.key("code").integer(r.code);
    o.key("rc").integer(r.rc);
    o.key("message").text(r.message);
    o.key("rowsAffected").integer(r.rowsAffected);
    o.key("columns").integer(r.columns);
    o.key("rowsFetched").count(r.rowsFetched);
    o.key("place").place(r.place);
    o.key("stamped").boolean(r.stamped);
    o.key("startUs").integer(r.startUs);
    o.key("offsetMinutes").integer(r.offsetMinutes);
    o.key("us").count(r.us);
    if (r.valuesHash != 0) o.key("valuesHash").count(r.valuesHash);
    o.close('}');
}

void writeSession(StateOut& o, const Session& s) {
    o.open('{');
    writeSessionFields(o, s);
    o.close('}');
}

// Reading back, with the checks of StateIn and those of the stages' own.
struct In {
    StateIn& in;
    size_t sessions = 0;  // of the model: banners waiting name one of them (or none, -1)

    // The time stamps' fields, which sections of before them do not hold.
    bool stamps(const JsonValue& e, Request& r, const std::string& here) {
        int64_t offset = 0;
        if (e.find("stamped") == nullptr) return true;
        if (!in.flag(e, "stamped", r.stamped, here) || !in.integer(e, "startUs", r.startUs, here) ||
            !in.integer(e, "offsetMinutes", offset, here) || !in.count(e, "us", r.us, here))
            return false;
        if (offset < -24 * 60 || offset > 24 * 60) return in.fail(here + ".offsetMinutes", "beyond a day");
        r.offsetMinutes = (int32_t)offset;
        const JsonValue* values = e.find("valuesHash");  // (only where the request had bound values)
        return values == nullptr || in.count64(*values, r.valuesHash, here + ".valuesHash");
    }

    bool enumeration(const JsonValue& o, const char* name, uint64_t limit, uint64_t& out, const std::string& at) {
        if (!in.count(o, name, out, at)) return false;
        return out < limit || in.fail(at + "." + name, "not one of its " + std::to_string(limit) + " values");
    }
    // A kind of the vocabulary (empty for none), as a view of its own text.
    bool kind(const JsonValue& v, std::string_view& out, const std::string& at) {
        std::string name;
        if (!in.bytes(v, name, at)) return false;
        if (name.empty()) return out = std::string_view(), true;
        const auto& d = vocabulary().descriptions;
        auto it = d.find(name);
        if (it == d.end()) return in.fail(at, "not a request kind of the vocabulary");
        out = it->first;
        return true;
    }
    bool info(const JsonValue& e, ConnectionInfo& n, const std::string& here) {
        if (!e.isObject()) return in.fail(here, "an object should be here");
        if (!readInfoFields(in, e, n, here)) return false;
        if (n.file >= in.files) return in.fail(here + ".file", "names a file the model does not hold");
        if (n.session < -1 || n.session >= (int64_t)sessions)
            return in.fail(here + ".session", "names a session the model does not hold");
        return true;
    }
    bool request(const JsonValue& e, Request& r, const std::string& here) {
        if (!e.isObject()) return in.fail(here, "an object should be here");
        uint64_t role = 0;
        if (!in.text(e, "kind", r.kind, here) || !enumeration(e, "role", 5, role, here) ||
            !in.text(e, "text", r.text, here) || !in.flag(e, "textCut", r.textCut, here) ||
            !in.flag(e, "hasTime", r.hasTime, here) || !in.flag(e, "guessed", r.guessed, here) ||
            !in.count(e, "ms", r.ms, here) || !in.flag(e, "failed", r.failed, here) ||
            !in.integer(e, "code", r.code, here) || !in.integer(e, "rc", r.rc, here) ||
            !in.text(e, "message", r.message, here) || !in.integer(e, "rowsAffected", r.rowsAffected, here) ||
            !in.integer(e, "columns", r.columns, here) || !in.count(e, "rowsFetched", r.rowsFetched, here) ||
            !in.place(e, "place", r.place, here) || !stamps(e, r, here))
            return false;
        r.role = (Role)role;
        return true;
    }
    bool session(const JsonValue& e, Session& s, const std::string& here) { return readSessionFields(in, e, s, here); }
    // [tag, count]
    bool tagAndCount(const JsonValue& v, std::string& tag, uint64_t& n, const std::string& here) {
        const std::vector<JsonValue>* t = in.tuple(v, 2, here);
        return t != nullptr && in.bytes((*t)[0], tag, here) && in.count((*t)[1], n, here);
    }
};

}  // namespace

// Friend of every stage: their private state out and back in.
struct ReaderState {
    static std::string write(const TraceReader& r, const Model& m, uint64_t offset);
    static bool read(const JsonValue& v, uint64_t offset, TraceReader& r, Model& m, StateIn& in);
    static uint64_t fed(const TraceReader& r) { return r.bytes_; }
    // No line begun and not ended, the reader of file 0.
    static bool atLineStart(const TraceReader& r) {
        const LineSplitter& s = r.splitter_;
        return s.head_.empty() && s.tail_.empty() && s.length_ == 0 && !s.nul_ && r.file_ == 0;
    }
    static bool readModel(In& in, const JsonValue& v, Model& m);
    static bool readConnections(In& in, const JsonValue& v, ConnectionTable& t, const Model& m);
};

std::string ReaderState::write(const TraceReader& r, const Model& m, uint64_t offset) {
    StateOut o;
    o.open('{');
    o.key("offset").count(offset);

    o.key("reader").open('{');
    o.key("lines").count(r.lines_);
    o.key("timedLine").count(r.timedLine_);
    o.key("bannerStage").count((uint64_t)r.bannerStage_);
    o.key("banner");
    writeSession(o, r.banner_);
    o.close('}');

    const ConnectionTracker& t = r.tracker_;
    o.key("tracker").open('{');
    o.key("line").count(t.line);
    o.key("records").count(t.records);
    o.key("pendingSessions").open('[');  // [session + 1, line]
    for (const auto& p : t.pendingSessions_) {
        o.open('[');
        o.count((uint64_t)(p.first + 1));
        o.count(p.second);
        o.close(']');
    }
    o.close(']');
    o.key("ending").open('[');  // [tag, line, since]
    for (const ConnectionTracker::Ending& e : t.ending_) {
        o.open('[');
        o.text(e.tag);
        o.count(e.line);
        o.count(e.since);
        o.close(']');
    }
    o.close(']');
    o.close('}');

    const TimeMatcher& tm = t.matcher_;
    o.key("matcher").open('{');
    o.key("exact").boolean(tm.exact_);
    o.key("anyTiming").boolean(tm.anyTiming_);
    o.key("seq").count(tm.seq_);
    o.key("sharedTag").text(tm.sharedTag_);
    o.key("pool").open('[');  // [ms, seq, line, tag, kind]
    for (const Pooled& p : tm.pool_) {
        o.open('[');
        o.count(p.ms);
        o.count(p.seq);
        o.count(p.line);
        o.text(p.tag);
        o.text(std::string(p.kind));
        o.close(']');
    }
    o.close(']');
    for (const char* name : {"waiting", "shadows"}) {
        const auto& list = name[0] == 'w' ? tm.waiting_ : tm.shadows_;
        o.key(name).open('[');  // [tag, start]
        for (const auto& w : list) {
            o.open('[');
            o.text(w.first);
            o.count(w.second);
            o.close(']');
        }
        o.close(']');
    }
    o.close('}');

    const ConnectionTable& table = t.live_;
    o.key("connections").open('{');
    o.key("slots").count(table.slots_.size());
    o.key("free").open('[');
    for (uint32_t f : table.free_) o.count(f);
    o.close(']');
    o.key("lastTag").text(table.lastTag);
    o.key("lastSlot").count((uint64_t)(table.lastSlot_ + 1));
    o.key("live").open('[');
    std::vector<uint32_t> live;  // by slot, so that a table is one text
    for (const auto& kv : table.index_) live.push_back(kv.second);
    std::sort(live.begin(), live.end());
    for (uint32_t slot : live) {
        const Live& l = table.slots_[slot];
        o.open('{');
        o.key("slot").count(l.slot);
        o.key("handle").count(l.handle);
        o.key("info");
        writeInfo(o, l.info);
        o.key("phase").count((uint64_t)l.phase);
        o.key("writers").count((uint64_t)l.writers);
        o.key("next").count((uint64_t)l.next);
        o.key("hasRequest").boolean(l.hasRequest);
        o.key("cur");
        writeRequest(o, l.cur);
        o.key("flags").count(l.flags);
        o.key("start").count(l.start);
        o.key("timingSeen").boolean(l.timingSeen);
        o.key("finishedOne").boolean(l.finishedOne);
        o.key("shutdownLine").count(l.shutdownLine);
        o.key("lastLine").count(l.lastLine);
        o.key("unrecorded").text(std::string(l.unrecorded));
        o.key("shadows").open('[');  // [request, start]
        for (const Shadow& s : l.shadows) {
            o.open('[');
            writeRequest(o, s.request);
            o.count(s.start);
            o.close(']');
        }
        o.close(']');
        o.close('}');
    }
    o.close(']');
    o.close('}');

    o.key("model").open('{');
    o.key("handles").count(m.open_.size());
    o.key("free").open('[');
    for (uint32_t h : m.freeHandles_) o.count(h);
    o.close(']');
    o.key("open").open('[');
    for (size_t h = 0; h < m.open_.size(); ++h) {
        const OpenConnection& c = m.open_[h];
        if (!c.inUse) continue;
        o.open('{');
        o.key("handle").count(h);
        o.key("id").integer(c.id);
        o.key("passes").boolean(c.passes);
        o.key("stampedIn").boolean(c.stampedIn);
        o.key("stampedSeen").boolean(c.stampedSeen);
        o.key("counted").boolean(c.counted);
        o.key("nextUs").integer(c.nextUs);
        o.key("offsetMinutes").integer(c.offsetMinutes);
        o.key("info");
        writeInfo(o, c.info);
        o.key("call").open('{');
        o.key("statement").integer(c.call.statement);
        o.key("open").boolean(c.call.open);
        o.key("executed").boolean(c.call.executed);
        o.key("rowsAsked").boolean(c.call.rowsAsked);
        o.key("ms").count(c.call.ms);
        o.key("us").count(c.call.us);
        o.key("rows").count(c.call.rows);
        o.key("errors").count(c.call.errors);
        o.close('}');
        o.close('}');
    }
    o.close(']');
    o.close('}');
    o.close('}');
    return o.s;
}

bool ReaderState::readModel(In& in, const JsonValue& v, Model& m) {
    const std::string at = "model";
    uint64_t handles = 0;
    if (!in.in.count(v, "handles", handles, at)) return false;
    if (handles > (uint64_t)UINT32_MAX) return in.in.fail(at + ".handles", "beyond 32 bits");
    m.open_.assign((size_t)handles, OpenConnection());
    const std::vector<JsonValue>* open = in.in.list(v, "open", at, (size_t)handles);
    const std::vector<JsonValue>* free = in.in.list(v, "free", at, (size_t)handles);
    if (open == nullptr || free == nullptr) return false;
    for (size_t i = 0; i < open->size(); ++i) {
        const std::string here = at + ".open[" + std::to_string(i) + "]";
        const JsonValue& e = (*open)[i];
        uint32_t h = 0;
        if (!in.in.count32(e, "handle", h, here)) return false;
        if (h >= handles || m.open_[h].inUse) return in.in.fail(here + ".handle", "not a handle, or one used twice");
        OpenConnection& c = m.open_[h];
        c.inUse = true;
        const JsonValue* info = in.in.member(e, "info", here);
        const JsonValue* call = in.in.member(e, "call", here);
        if (info == nullptr || call == nullptr || !in.in.integer(e, "id", c.id, here) ||
            !in.in.flag(e, "passes", c.passes, here) || !in.info(*info, c.info, here + ".info"))
            return false;
        if (e.find("nextUs") != nullptr) {
            int64_t offset = 0;
            if (!in.in.flag(e, "stampedIn", c.stampedIn, here) || !in.in.integer(e, "nextUs", c.nextUs, here) ||
                !in.in.integer(e, "offsetMinutes", offset, here))
                return false;
            if (offset < -24 * 60 || offset > 24 * 60) return in.in.fail(here + ".offsetMinutes", "beyond a day");
            c.offsetMinutes = (int32_t)offset;
        }
        // Older states: no stamp seen (the connection listed by its banner).
        if (e.find("stampedSeen") != nullptr &&
            (!in.in.flag(e, "stampedSeen", c.stampedSeen, here) || !in.in.flag(e, "counted", c.counted, here)))
            return false;
        if (c.id < -1 || c.id >= (int64_t)m.connections_.size())
            return in.in.fail(here + ".id", "names a connection the model does not list");
        const std::string callAt = here + ".call";
        CallState& s = c.call;
        if (!in.in.integer(*call, "statement", s.statement, callAt) || !in.in.flag(*call, "open", s.open, callAt) ||
            !in.in.flag(*call, "executed", s.executed, callAt) ||
            !in.in.flag(*call, "rowsAsked", s.rowsAsked, callAt) || !in.in.count(*call, "ms", s.ms, callAt) ||
            !in.in.count(*call, "rows", s.rows, callAt) || !in.in.count(*call, "errors", s.errors, callAt) ||
            !in.in.microseconds(*call, s.ms, s.us, callAt))
            return false;
        if (s.statement < -1 || s.statement >= (int64_t)m.statements_.size())
            return in.in.fail(callAt + ".statement", "names a statement the model does not hold");
    }
    std::vector<char> freed((size_t)handles, 0);
    m.freeHandles_.clear();
    for (const JsonValue& f : *free) {
        uint64_t h = 0;
        if (!in.in.count(f, h, at + ".free")) return false;
        if (h >= handles || m.open_[(size_t)h].inUse || freed[(size_t)h])
            return in.in.fail(at + ".free", "not a free handle, or one given twice");
        freed[(size_t)h] = 1;
        m.freeHandles_.push_back((uint32_t)h);
    }
    if (open->size() + free->size() != handles) return in.in.fail(at, "its handles are neither open nor free, or both");
    return true;
}

bool ReaderState::readConnections(In& in, const JsonValue& v, ConnectionTable& t, const Model& m) {
    const std::string at = "connections";
    uint64_t slots = 0, lastSlot = 0;
    if (!in.in.count(v, "slots", slots, at) || !in.in.text(v, "lastTag", t.lastTag, at) ||
        !in.in.count(v, "lastSlot", lastSlot, at))
        return false;
    if (slots > (uint64_t)UINT32_MAX) return in.in.fail(at + ".slots", "beyond 32 bits");
    const std::vector<JsonValue>* live = in.in.list(v, "live", at, (size_t)slots);
    const std::vector<JsonValue>* free = in.in.list(v, "free", at, (size_t)slots);
    if (live == nullptr || free == nullptr) return false;
    t.slots_.assign((size_t)slots, Live());
    std::vector<char> used((size_t)slots, 0);
    std::set<uint32_t> handles;
    for (size_t i = 0; i < live->size(); ++i) {
        const std::string here = at + ".live[" + std::to_string(i) + "]";
        const JsonValue& e = (*live)[i];
        uint32_t slot = 0;
        if (!in.in.count32(e, "slot", slot, here)) return false;
        if (slot >= slots || used[slot]) return in.in.fail(here + ".slot", "not a slot, or one used twice");
        used[slot] = 1;
        Live& l = t.slots_[slot];
        l.slot = slot;
        uint64_t phase = 0, writers = 0, next = 0, flags = 0;
        const JsonValue* info = in.in.member(e, "info", here);
        const JsonValue* cur = in.in.member(e, "cur", here);
        if (info == nullptr || cur == nullptr || !in.in.count32(e, "handle", l.handle, here) ||
            !in.info(*info, l.info, here + ".info") || !in.enumeration(e, "phase", 3, phase, here) ||
            !in.enumeration(e, "writers", 3, writers, here) || !in.enumeration(e, "next", 7, next, here) ||
            !in.in.flag(e, "hasRequest", l.hasRequest, here) || !in.request(*cur, l.cur, here + ".cur") ||
            !in.enumeration(e, "flags", 256, flags, here) || !in.in.count(e, "start", l.start, here) ||
            !in.in.flag(e, "timingSeen", l.timingSeen, here) || !in.in.flag(e, "finishedOne", l.finishedOne, here) ||
            !in.in.count(e, "shutdownLine", l.shutdownLine, here) || !in.in.count(e, "lastLine", l.lastLine, here))
            return false;
        const JsonValue* unrecorded = in.in.member(e, "unrecorded", here);
        if (unrecorded == nullptr || !in.kind(*unrecorded, l.unrecorded, here + ".unrecorded")) return false;
        l.phase = (Phase)phase;
        l.writers = (Writers)writers;
        l.next = (Next)next;
        l.flags = (uint8_t)flags;
        if (l.handle >= m.open_.size() || !m.open_[l.handle].inUse || !handles.insert(l.handle).second)
            return in.in.fail(here + ".handle", "not an open connection of the model, or one used twice");
        const std::vector<JsonValue>* shadows = in.in.list(e, "shadows", here, 16);
        if (shadows == nullptr) return false;
        for (size_t k = 0; k < shadows->size(); ++k) {
            const std::string item = here + ".shadows[" + std::to_string(k) + "]";
            const std::vector<JsonValue>* pair = in.in.tuple((*shadows)[k], 2, item);
            Shadow s;
            if (pair == nullptr || !in.request((*pair)[0], s.request, item) || !in.in.count((*pair)[1], s.start, item))
                return false;
            l.shadows.push_back(std::move(s));
        }
        const uint64_t key = ConnectionTable::key(l.info.tag);
        if (!t.index_.emplace(key, slot).second) return in.in.fail(here + ".info.tag", "a tag live twice");
    }
    if (handles.size() != m.open_.size() - m.freeHandles_.size())
        return in.in.fail(at, "the model has open connections that no tag holds");
    for (const JsonValue& f : *free) {
        uint64_t s = 0;
        if (!in.in.count(f, s, at + ".free")) return false;
        if (s >= slots || used[(size_t)s]) return in.in.fail(at + ".free", "not a free slot, or one given twice");
        used[(size_t)s] = 1;
        t.free_.push_back((uint32_t)s);
    }
    if (live->size() + free->size() != slots) return in.in.fail(at, "its slots are neither live nor free");
    bool lastLive = lastSlot == 0;
    for (const auto& kv : t.index_) lastLive = lastLive || kv.second + 1 == lastSlot;
    if (!lastLive) return in.in.fail(at + ".lastSlot", "not a live slot");
    t.lastSlot_ = (int64_t)lastSlot - 1;
    t.lastKey_ = ConnectionTable::key(t.lastTag);
    return true;
}

bool ReaderState::read(const JsonValue& v, uint64_t offset, TraceReader& r, Model& m, StateIn& base) {
    In in{base, m.sessions().size()};
    base.files = m.files().size();
    uint64_t at = 0;
    if (!v.isObject()) return base.fail("reader state", "an object should be here");
    if (!base.count(v, "offset", at, "reader state")) return false;
    if (at != offset) return base.fail("offset", "the section was kept at byte " + std::to_string(at));

    const JsonValue* reader = base.member(v, "reader", "reader state");
    if (reader == nullptr) return false;
    uint64_t stage = 0;
    const JsonValue* banner = base.member(*reader, "banner", "reader");
    if (banner == nullptr || !base.count(*reader, "lines", r.lines_, "reader") ||
        !base.count(*reader, "timedLine", r.timedLine_, "reader") ||
        !in.enumeration(*reader, "bannerStage", 3, stage, "reader") || !in.session(*banner, r.banner_, "reader.banner"))
        return false;
    r.bannerStage_ = (int)stage;
    r.splitter_.lines_ = r.lines_;
    r.bytes_ = offset;
    if (r.file_ != 0) return base.fail("reader", "not the reader of a file of its own");

    ConnectionTracker& t = r.tracker_;
    const JsonValue* tracker = base.member(v, "tracker", "reader state");
    if (tracker == nullptr || !base.count(*tracker, "line", t.line, "tracker") ||
        !base.count(*tracker, "records", t.records, "tracker"))
        return false;
    if (t.line != r.lines_) return base.fail("tracker.line", "not the reader's line");
    const std::vector<JsonValue>* pending = base.list(*tracker, "pendingSessions", "tracker", 64);
    const std::vector<JsonValue>* ending = base.list(*tracker, "ending", "tracker");
    if (pending == nullptr || ending == nullptr) return false;
    for (const JsonValue& p : *pending) {
        const std::vector<JsonValue>* pair = base.tuple(p, 2, "tracker.pendingSessions");
        uint64_t session = 0, line = 0;
        if (pair == nullptr || !base.count((*pair)[0], session, "tracker.pendingSessions") ||
            !base.count((*pair)[1], line, "tracker.pendingSessions"))
            return false;
        if (session > in.sessions) return base.fail("tracker.pendingSessions", "names a session the model lacks");
        t.pendingSessions_.emplace_back((int64_t)session - 1, line);
    }
    for (const JsonValue& e : *ending) {
        const std::vector<JsonValue>* triple = base.tuple(e, 3, "tracker.ending");
        ConnectionTracker::Ending end;
        if (triple == nullptr || !base.bytes((*triple)[0], end.tag, "tracker.ending") ||
            !base.count((*triple)[1], end.line, "tracker.ending") ||
            !base.count((*triple)[2], end.since, "tracker.ending"))
            return false;
        t.ending_.push_back(std::move(end));
    }

    TimeMatcher& tm = t.matcher_;
    const JsonValue* matcher = base.member(v, "matcher", "reader state");
    if (matcher == nullptr || !base.flag(*matcher, "exact", tm.exact_, "matcher") ||
        !base.flag(*matcher, "anyTiming", tm.anyTiming_, "matcher") ||
        !base.count(*matcher, "seq", tm.seq_, "matcher") || !base.text(*matcher, "sharedTag", tm.sharedTag_, "matcher"))
        return false;
    const std::vector<JsonValue>* pool = base.list(*matcher, "pool", "matcher");
    if (pool == nullptr) return false;
    for (size_t i = 0; i < pool->size(); ++i) {
        const std::string here = "matcher.pool[" + std::to_string(i) + "]";
        const std::vector<JsonValue>* p = base.tuple((*pool)[i], 5, here);
        Pooled x{};
        if (p == nullptr || !base.count((*p)[0], x.ms, here) || !base.count((*p)[1], x.seq, here) ||
            !base.count((*p)[2], x.line, here) || !base.bytes((*p)[3], x.tag, here) || !in.kind((*p)[4], x.kind, here))
            return false;
        tm.pool_.push_back(std::move(x));
    }
    for (const char* name : {"waiting", "shadows"}) {
        auto& list = name[0] == 'w' ? tm.waiting_ : tm.shadows_;
        const std::vector<JsonValue>* items = base.list(*matcher, name, "matcher");
        if (items == nullptr) return false;
        for (const JsonValue& w : *items) {
            std::pair<std::string, uint64_t> x;
            if (!in.tagAndCount(w, x.first, x.second, std::string("matcher.") + name)) return false;
            list.push_back(std::move(x));
        }
    }

    const JsonValue* model = base.member(v, "model", "reader state");
    const JsonValue* connections = base.member(v, "connections", "reader state");
    return model != nullptr && connections != nullptr && readModel(in, *model, m) &&
           readConnections(in, *connections, t.live_, m);
}

bool saveReaderState(const TraceReader& reader, const Model& model, ReaderSection& out, uint64_t& offset) {
    offset = ReaderState::fed(reader);
    if (!ReaderState::atLineStart(reader) || model.files().size() != 1) return false;
    const std::string rest = ReaderState::write(reader, model, offset) + "\n" + figuresJson(model);
    out.version = kReaderStateVersion;
    out.data = hex16(fnv1a(rest.data(), rest.size())) + "\n" + rest;
    return true;
}

bool restoreReaderState(const ReaderSection& section, const FigureOptions& options, uint64_t offset,
                        const std::string& path, TraceReader& reader, Model& model, std::string& why) {
    if (section.version != kReaderStateVersion) {
        why = "of version " + std::to_string(section.version) + ", which this tracereport does not read";
        return false;
    }
    const std::string& d = section.data;
    const size_t first = d.find('\n');
    const size_t second = first == std::string::npos ? first : d.find('\n', first + 1);
    if (second == std::string::npos || first != 16 ||
        hex16(fnv1a(d.data() + first + 1, d.size() - first - 1)) != d.substr(0, 16)) {
        why = "damaged (its bytes do not match their hash)";
        return false;
    }
    std::string error;
    Model figures;
    if (!readFiguresText(d.substr(second + 1), options, figures, error) || figures.files().size() != 1) {
        why = "damaged (" + (error.empty() ? std::string("not of one file") : error) + ")";
        return false;
    }
    model = std::move(figures);
    renameInput(model, path);
    JsonValue v;
    if (!JsonValue::parse(d.substr(first + 1, second - first - 1), v, error)) {
        why = "damaged (" + error + ")";
        return false;
    }
    StateIn in(error);
    if (!ReaderState::read(v, offset, reader, model, in)) {
        why = "damaged (" + error + ")";
        return false;
    }
    return true;
}

}  // namespace tracereport
