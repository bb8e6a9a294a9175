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
    m.saveOpen(o);
    o.close('}');
    return o.s;
}

}  // namespace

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
    return model != nullptr && connections != nullptr && m.restoreOpen(*model, in) &&
           t.live().restore(*connections, in, m, m.openHandles());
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
