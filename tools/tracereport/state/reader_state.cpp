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

// The state file's writer, with the records that several stages hold.
struct Out : StateOut {
    void info(const ConnectionInfo& i) {
        open('{');
        writeInfoFields(*this, i);
        close('}');
    }
    void session(const Session& s) {
        open('{');
        writeSessionFields(*this, s);
        close('}');
    }
    void request(const Request& r) {
        open('{');
        key("kind").text(r.kind);
        key("role").count((uint64_t)r.role);
        key("text").text(r.text);
        key("textCut").boolean(r.textCut);
        key("hasTime").boolean(r.hasTime);
        key("guessed").boolean(r.guessed);
        key("ms").count(r.ms);
        key("failed").boolean(r.failed);
        key("code").integer(r.code);
        key("rc").integer(r.rc);
        key("message").text(r.message);
        key("rowsAffected").integer(r.rowsAffected);
        key("columns").integer(r.columns);
        key("rowsFetched").count(r.rowsFetched);
        key("place").place(r.place);
        key("stamped").boolean(r.stamped);
        key("startUs").integer(r.startUs);
        key("offsetMinutes").integer(r.offsetMinutes);
        key("us").count(r.us);
        if (r.valuesHash != 0) key("valuesHash").count(r.valuesHash);
        close('}');
    }
};

// Reading back, with the checks of StateIn and those of the records that
// several stages hold.
struct In : StateIn {
    In(std::string& error, size_t sessions) : StateIn(error), sessions(sessions) {}
    size_t sessions;  // of the model: banners waiting name one of them (or none, -1)

    // The time stamps' fields, which sections of before them do not hold.
    bool stamps(const JsonValue& e, Request& r, const std::string& here) {
        int64_t offset = 0;
        if (e.find("stamped") == nullptr) return true;
        if (!flag(e, "stamped", r.stamped, here) || !integer(e, "startUs", r.startUs, here) ||
            !integer(e, "offsetMinutes", offset, here) || !count(e, "us", r.us, here))
            return false;
        if (offset < -24 * 60 || offset > 24 * 60) return fail(here + ".offsetMinutes", "beyond a day");
        r.offsetMinutes = (int32_t)offset;
        const JsonValue* values = e.find("valuesHash");  // (only where the request had bound values)
        return values == nullptr || count64(*values, r.valuesHash, here + ".valuesHash");
    }

    bool enumeration(const JsonValue& o, const char* name, uint64_t limit, uint64_t& out, const std::string& at) {
        if (!count(o, name, out, at)) return false;
        return out < limit || fail(at + "." + name, "not one of its " + std::to_string(limit) + " values");
    }
    // A kind of the vocabulary (empty for none), as a view of its own text.
    bool kind(const JsonValue& v, std::string_view& out, const std::string& at) {
        std::string name;
        if (!bytes(v, name, at)) return false;
        if (name.empty()) return out = std::string_view(), true;
        const auto& d = vocabulary().descriptions;
        auto it = d.find(name);
        if (it == d.end()) return fail(at, "not a request kind of the vocabulary");
        out = it->first;
        return true;
    }
    bool info(const JsonValue& e, ConnectionInfo& n, const std::string& here) {
        if (!e.isObject()) return fail(here, "an object should be here");
        if (!readInfoFields(*this, e, n, here)) return false;
        if (n.file >= files) return fail(here + ".file", "names a file the model does not hold");
        if (n.session < -1 || n.session >= (int64_t)sessions)
            return fail(here + ".session", "names a session the model does not hold");
        return true;
    }
    bool request(const JsonValue& e, Request& r, const std::string& here) {
        if (!e.isObject()) return fail(here, "an object should be here");
        uint64_t role = 0;
        if (!text(e, "kind", r.kind, here) || !enumeration(e, "role", 5, role, here) ||
            !text(e, "text", r.text, here) || !flag(e, "textCut", r.textCut, here) ||
            !flag(e, "hasTime", r.hasTime, here) || !flag(e, "guessed", r.guessed, here) ||
            !count(e, "ms", r.ms, here) || !flag(e, "failed", r.failed, here) || !integer(e, "code", r.code, here) ||
            !integer(e, "rc", r.rc, here) || !text(e, "message", r.message, here) ||
            !integer(e, "rowsAffected", r.rowsAffected, here) || !integer(e, "columns", r.columns, here) ||
            !count(e, "rowsFetched", r.rowsFetched, here) || !place(e, "place", r.place, here) || !stamps(e, r, here))
            return false;
        r.role = (Role)role;
        return true;
    }
    bool session(const JsonValue& e, Session& s, const std::string& here) {
        return readSessionFields(*this, e, s, here);
    }
};

}  // namespace

// The model's open connections as the section keeps them (each stage of
// the reader saves and restores its own).
struct ReaderState {
    static void writeModel(Out& o, const Model& m);
    static bool readModel(In& in, const JsonValue& v, Model& m);
    // The model's handles, true for each open connection.
    static std::vector<bool> openHandles(const Model& m);
};

namespace {

// The section's stages, each an object of its own.
std::string writeStages(const TraceReader& r, const Model& m, uint64_t offset) {
    Out o;
    o.open('{');
    o.key("offset").count(offset);
    o.key("reader");
    r.save(o);
    const ConnectionTracker& t = r.tracker();
    o.key("tracker");
    t.save(o);
    o.key("matcher");
    t.matcher().save(o);
    o.key("connections");
    t.live().save(o, m);
    o.key("model");
    ReaderState::writeModel(o, m);
    o.close('}');
    return o.s;
}

}  // namespace

void ReaderState::writeModel(Out& o, const Model& m) {
    o.open('{');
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
        o.info(c.info);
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
}

std::vector<bool> ReaderState::openHandles(const Model& m) {
    std::vector<bool> open(m.open_.size(), false);
    for (size_t h = 0; h < m.open_.size(); ++h) open[h] = m.open_[h].inUse;
    return open;
}

bool ReaderState::readModel(In& in, const JsonValue& v, Model& m) {
    const std::string at = "model";
    uint64_t handles = 0;
    if (!in.count(v, "handles", handles, at)) return false;
    if (handles > (uint64_t)UINT32_MAX) return in.fail(at + ".handles", "beyond 32 bits");
    m.open_.assign((size_t)handles, OpenConnection());
    const std::vector<JsonValue>* open = in.list(v, "open", at, (size_t)handles);
    const std::vector<JsonValue>* free = in.list(v, "free", at, (size_t)handles);
    if (open == nullptr || free == nullptr) return false;
    for (size_t i = 0; i < open->size(); ++i) {
        const std::string here = at + ".open[" + std::to_string(i) + "]";
        const JsonValue& e = (*open)[i];
        uint32_t h = 0;
        if (!in.count32(e, "handle", h, here)) return false;
        if (h >= handles || m.open_[h].inUse) return in.fail(here + ".handle", "not a handle, or one used twice");
        OpenConnection& c = m.open_[h];
        c.inUse = true;
        const JsonValue* info = in.member(e, "info", here);
        const JsonValue* call = in.member(e, "call", here);
        if (info == nullptr || call == nullptr || !in.integer(e, "id", c.id, here) ||
            !in.flag(e, "passes", c.passes, here) || !in.info(*info, c.info, here + ".info"))
            return false;
        if (e.find("nextUs") != nullptr) {
            int64_t offset = 0;
            if (!in.flag(e, "stampedIn", c.stampedIn, here) || !in.integer(e, "nextUs", c.nextUs, here) ||
                !in.integer(e, "offsetMinutes", offset, here))
                return false;
            if (offset < -24 * 60 || offset > 24 * 60) return in.fail(here + ".offsetMinutes", "beyond a day");
            c.offsetMinutes = (int32_t)offset;
        }
        // Older states: no stamp seen (the connection listed by its banner).
        if (e.find("stampedSeen") != nullptr &&
            (!in.flag(e, "stampedSeen", c.stampedSeen, here) || !in.flag(e, "counted", c.counted, here)))
            return false;
        if (c.id < -1 || c.id >= (int64_t)m.connections_.size())
            return in.fail(here + ".id", "names a connection the model does not list");
        const std::string callAt = here + ".call";
        CallState& s = c.call;
        if (!in.integer(*call, "statement", s.statement, callAt) || !in.flag(*call, "open", s.open, callAt) ||
            !in.flag(*call, "executed", s.executed, callAt) || !in.flag(*call, "rowsAsked", s.rowsAsked, callAt) ||
            !in.count(*call, "ms", s.ms, callAt) || !in.count(*call, "rows", s.rows, callAt) ||
            !in.count(*call, "errors", s.errors, callAt) || !in.microseconds(*call, s.ms, s.us, callAt))
            return false;
        if (s.statement < -1 || s.statement >= (int64_t)m.statements_.size())
            return in.fail(callAt + ".statement", "names a statement the model does not hold");
    }
    std::vector<char> freed((size_t)handles, 0);
    m.freeHandles_.clear();
    for (const JsonValue& f : *free) {
        uint64_t h = 0;
        if (!in.count(f, h, at + ".free")) return false;
        if (h >= handles || m.open_[(size_t)h].inUse || freed[(size_t)h])
            return in.fail(at + ".free", "not a free handle, or one given twice");
        freed[(size_t)h] = 1;
        m.freeHandles_.push_back((uint32_t)h);
    }
    if (open->size() + free->size() != handles) return in.fail(at, "its handles are neither open nor free, or both");
    return true;
}

namespace {

bool readStages(const JsonValue& v, uint64_t offset, TraceReader& r, Model& m, In& in) {
    in.files = m.files().size();
    uint64_t at = 0;
    if (!v.isObject()) return in.fail("reader state", "an object should be here");
    if (!in.count(v, "offset", at, "reader state")) return false;
    if (at != offset) return in.fail("offset", "the section was kept at byte " + std::to_string(at));
    ConnectionTracker& t = r.tracker();
    const JsonValue* reader = in.member(v, "reader", "reader state");
    if (reader == nullptr || !r.restore(*reader, in, offset)) return false;
    const JsonValue* tracker = in.member(v, "tracker", "reader state");
    if (tracker == nullptr || !t.restore(*tracker, in, in.sessions, r.lines())) return false;
    const JsonValue* matcher = in.member(v, "matcher", "reader state");
    if (matcher == nullptr || !t.matcher().restore(*matcher, in)) return false;
    const JsonValue* model = in.member(v, "model", "reader state");
    const JsonValue* connections = in.member(v, "connections", "reader state");
    return model != nullptr && connections != nullptr && ReaderState::readModel(in, *model, m) &&
           t.live().restore(*connections, in, m, ReaderState::openHandles(m));
}

}  // namespace

bool saveReaderState(const TraceReader& reader, const Model& model, ReaderSection& out, uint64_t& offset) {
    offset = reader.fed();
    if (!reader.atLineStart() || model.files().size() != 1) return false;
    const std::string rest = writeStages(reader, model, offset) + "\n" + figuresJson(model);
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
    // Where the reader reads it now (the section keeps no source).
    const FileSource where = model.sources().empty() ? FileSource() : model.sources()[0];
    model = std::move(figures);
    renameInput(model, path);
    model.setSource(0, where);
    JsonValue v;
    if (!JsonValue::parse(d.substr(first + 1, second - first - 1), v, error)) {
        why = "damaged (" + error + ")";
        return false;
    }
    In in(error, model.sessions().size());
    if (!readStages(v, offset, reader, model, in)) {
        why = "damaged (" + error + ")";
        return false;
    }
    return true;
}

}  // namespace tracereport
