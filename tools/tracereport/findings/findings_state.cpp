// The detector saved into a state and restored from it: each record's
// fields listed once (fieldsOf), walked by a writer and by a reader, so that
// what is written is what is read back.
#include <functional>

#include "tools/tracereport/findings/findings.h"
#include "tools/tracereport/state/state_json.h"

namespace tracereport {
namespace {

// Writes the fields it is shown, each under its name; a statement's key as
// its fingerprint.
struct FieldWriter {
    StateOut& o;
    const FindingsDetector& d;
    void shape(const char* n, uint64_t& v) { o.key(n).text(d.textOf(v)); }
    void num(const char* n, uint64_t& v) { o.key(n).count(v); }
    void hash(const char* n, uint64_t& v) { o.key(n).count(v); }
    void integer(const char* n, int64_t& v) { o.key(n).integer(v); }
    void flag(const char* n, bool& v) { o.key(n).boolean(v); }
    void text(const char* n, std::string& v) { o.key(n).text(v); }
    void place(const char* n, Place& v) { o.key(n).place(v); }
};

// Reads the fields it is shown from the object e; ok false at the first
// fault (StateIn says which). A fingerprint is kept by the detector, as its key.
struct FieldReader {
    StateIn& in;
    const JsonValue& e;
    std::string at;
    FindingsDetector& d;
    bool ok = true;
    void shape(const char* n, uint64_t& v) {
        std::string text;
        ok = ok && in.text(e, n, text, at);
        if (ok) v = d.keep(text);
    }
    void num(const char* n, uint64_t& v) { ok = ok && in.count(e, n, v, at); }
    void hash(const char* n, uint64_t& v) {
        const JsonValue* m = ok ? in.member(e, n, at) : nullptr;
        ok = m != nullptr && in.count64(*m, v, at + "." + n);
    }
    void integer(const char* n, int64_t& v) { ok = ok && in.integer(e, n, v, at); }
    void flag(const char* n, bool& v) { ok = ok && in.flag(e, n, v, at); }
    void text(const char* n, std::string& v) { ok = ok && in.text(e, n, v, at); }
    void place(const char* n, Place& v) { ok = ok && in.place(e, n, v, at); }
};

template <class V>
void fieldsOf(V& v, ExecutionState& c) {
    v.flag("open", c.open), v.shape("fingerprint", c.shape), v.flag("modifies", c.modifies);
    v.hash("textHash", c.textHash);
    v.hash("valuesHash", c.valuesHash), v.flag("prepared", c.prepared), v.flag("executed", c.executed);
    v.flag("ownText", c.ownText), v.flag("failed", c.failed), v.hash("errorHash", c.errorHash);
    v.num("ms", c.ms), v.num("us", c.us), v.num("prepareMs", c.prepareMs), v.num("prepareUs", c.prepareUs);
    v.num("fetchMs", c.fetchMs), v.num("fetchUs", c.fetchUs), v.num("fetches", c.fetches), v.num("rows", c.rows);
    v.flag("stamped", c.stamped), v.flag("timed", c.timed), v.place("first", c.first), v.place("last", c.last);
}

template <class V>
void fieldsOf(V& v, Tally& t) {
    v.shape("fingerprint", t.shape), v.num("count", t.count), v.num("ms", t.ms), v.num("us", t.us);
    v.num("partMs", t.partMs), v.num("partUs", t.partUs), v.num("rows", t.rows), v.num("requests", t.requests);
    v.hash("firstValues", t.firstValues), v.flag("varied", t.varied), v.flag("stamped", t.stamped);
    v.flag("timed", t.timed), v.place("first", t.first), v.place("last", t.last);
}

template <class V>
void fieldsOf(V& v, RunState& r) {
    v.shape("fingerprint", r.shape), v.shape("source", r.source), v.num("count", r.count), v.num("ms", r.ms);
    v.num("us", r.us), v.num("sourceRows", r.sourceRows), v.hash("firstKey", r.firstKey), v.flag("varied", r.varied);
    v.flag("stamped", r.stamped), v.flag("timed", r.timed), v.place("first", r.first), v.place("last", r.last);
}

template <class V>
void scalarsOf(V& v, ConnectionState& s) {
    v.text("tag", s.tag), v.hash("pendingValues", s.pendingValues), v.shape("lastSelect", s.lastSelect);
    v.num("lastSelectRows", s.lastSelectRows), v.num("modifiedSinceCommit", s.modifiedSinceCommit);
    v.shape("modifiedShape", s.modifiedShape), v.num("ms", s.ms), v.place("lastPlace", s.lastPlace);
    v.flag("inTransaction", s.inTransaction), v.flag("transactionTimed", s.transactionTimed);
    v.integer("transactionStartUs", s.transactionStartUs), v.integer("lastEndUs", s.lastEndUs);
    v.num("transactionDbUs", s.transactionDbUs), v.place("transactionFirst", s.transactionFirst);
    v.num("longCount", s.longCount), v.num("longUs", s.longUs), v.num("longIdleUs", s.longIdleUs);
    v.place("longFirst", s.longFirst), v.place("longLast", s.longLast), v.num("idleCount", s.idleCount);
    v.num("idleUs", s.idleUs), v.num("idleLongestUs", s.idleLongestUs), v.place("idleFirst", s.idleFirst);
    v.place("idleLast", s.idleLast);
}

// (The kind and the statements are written and read beside these.)
template <class V>
void fieldsOf(V& v, Finding& f) {
    v.text("connection", f.connection), v.text("tag", f.tag), v.num("count", f.count), v.num("ms", f.ms);
    v.num("us", f.us), v.flag("stamped", f.stamped), v.num("savedMs", f.savedMs), v.num("rows", f.rows);
    v.num("requests", f.requests), v.num("connectionMs", f.connectionMs), v.num("longestUs", f.longestUs),
        v.place("first", f.first);
    v.place("last", f.last);
}

// Each record of a list as an object of its fields.
template <class T>
void writeObject(StateOut& o, const FindingsDetector& d, T& item,
                 const std::function<void(FieldWriter&)>& more = nullptr) {
    FieldWriter w{o, d};
    o.open('{');
    fieldsOf(w, item);
    if (more) more(w);
    o.close('}');
}

// A connection's tallies by a hash key, or by a statement's (written as its
// fingerprint).
template <class T>
void writeTallies(StateOut& o, const FindingsDetector& d, const char* name, const TallyTable<T>& m,
                  bool byStatement = false) {
    o.key(name).open('[');
    for (size_t i = 0; i < m.size(); ++i) {
        uint64_t key = m.keys()[i];
        Tally t = m.tallies()[i];
        writeObject(o, d, t, [&](FieldWriter& w) { byStatement ? w.shape("key", key) : w.hash("key", key); });
    }
    o.close(']');
}

void writeStatements(StateOut& o, const std::vector<std::string>& statements) {
    o.key("statements").open('[');
    for (const std::string& s : statements) o.text(s);
    o.close(']');
}

// Reads the list name of e, each item with read(item object, its place).
bool readList(StateIn& in, const JsonValue& e, const char* name, const std::string& at, size_t limit,
              const std::function<bool(const JsonValue&, const std::string&)>& read) {
    const std::vector<JsonValue>* items = in.list(e, name, at, limit);
    if (items == nullptr) return false;
    for (size_t i = 0; i < items->size(); ++i)
        if (!read((*items)[i], at + "." + name + "[" + std::to_string(i) + "]")) return false;
    return true;
}

template <class T>
bool readObject(StateIn& in, FindingsDetector& d, const JsonValue& e, const std::string& at, T& item) {
    FieldReader r{in, e, at, d};
    fieldsOf(r, item);
    return r.ok;
}

template <class T>
bool readTallies(StateIn& in, FindingsDetector& d, const JsonValue& e, const char* name, const std::string& at,
                 TallyTable<T>& m, bool byStatement = false) {
    return readList(in, e, name, at, kTalliesKept, [&](const JsonValue& item, const std::string& here) {
        Tally t;
        FieldReader r{in, item, here, d};
        uint64_t key = 0;
        byStatement ? r.shape("key", key) : r.hash("key", key);
        if (!r.ok || !readObject(in, d, item, here, t)) return false;
        T* into = m.findOrAdd(key, kTalliesKept);
        if (into == nullptr || into->count != 0) return in.fail(here, "a key listed twice");
        static_cast<Tally&>(*into) = t;
        return true;
    });
}

bool readStatements(StateIn& in, const JsonValue& e, const std::string& at, std::vector<std::string>& out) {
    return readList(in, e, "statements", at, SIZE_MAX, [&](const JsonValue& item, const std::string& here) {
        out.emplace_back();
        return in.bytes(item, out.back(), here);
    });
}

}  // namespace

std::string FindingsDetector::save() const {
    StateOut o;
    o.open('{');
    o.key("thresholds").text(thresholds_.text());
    o.key("connections").open('[');
    for (const auto& kv : open_) {
        ConnectionState s = kv.second;
        FieldWriter w{o, *this};
        o.open('{');
        std::string key = kv.first;
        w.text("key", key);
        scalarsOf(w, s);
        o.key("call");
        writeObject(o, *this, s.call);
        o.key("loop");
        writeObject(o, *this, s.loop);
        o.key("commits");
        writeObject(o, *this, s.commits);
        writeTallies(o, *this, "prepares", s.prepares);
        writeTallies(o, *this, "executions", s.executions);
        writeTallies(o, *this, "errors", s.errors);
        writeTallies(o, *this, "shapes", s.shapes, true);
        writeTallies(o, *this, "rowFetches", s.rowFetches, true);
        o.key("shapeTexts").open('[');
        for (size_t i = 0; i < s.shapes.size(); ++i) {
            o.open('{');
            o.key("shape").text(textOf(s.shapes.keys()[i]));
            o.key("texts").open('[');
            for (uint64_t h : s.shapes.tallies()[i].texts) o.count(h);
            o.close(']');
            o.close('}');
        }
        o.close(']');
        o.close('}');
    }
    o.close(']');
    o.key("findings").open('[');
    for (const Finding& f : findings_.list()) {
        Finding copy = f;
        writeObject(o, *this, copy, [&](FieldWriter& w) {
            std::string kind = kindInfo(f.kind).name;
            w.text("kind", kind);
            writeStatements(o, f.statements);
        });
    }
    o.close(']');
    o.key("leftOut").count(leftOut_);
    o.close('}');
    return o.s;
}

bool FindingsDetector::restore(const std::string& json, size_t files, std::string& error) {
    JsonValue doc;
    if (!JsonValue::parse(json, doc, error)) return false;
    StateIn in(error);
    in.files = files;
    const std::string at = "findings";
    std::string thresholds;
    if (!in.text(doc, "thresholds", thresholds, at)) return false;
    if (thresholds != thresholds_.text())
        return in.fail(
            at, "made with the thresholds " + thresholds + ", not those of this run (" + thresholds_.text() + ")");
    std::map<std::string, ConnectionState> open;
    std::vector<Finding> findings;
    uint64_t leftOut = 0;
    FindingsDetector& d = *this;
    const bool ok = readList(in, doc, "connections", at, SIZE_MAX,
                             [&](const JsonValue& e, const std::string& here) {
                                 ConnectionState s;
                                 std::string key;
                                 FieldReader r{in, e, here, d};
                                 r.text("key", key);
                                 scalarsOf(r, s);
                                 const JsonValue* call = r.ok ? in.member(e, "call", here) : nullptr;
                                 const JsonValue* loop = call != nullptr ? in.member(e, "loop", here) : nullptr;
                                 const JsonValue* commits = loop != nullptr ? in.member(e, "commits", here) : nullptr;
                                 if (commits == nullptr || !readObject(in, d, *call, here + ".call", s.call) ||
                                     !readObject(in, d, *loop, here + ".loop", s.loop) ||
                                     !readObject(in, d, *commits, here + ".commits", s.commits) ||
                                     !readTallies(in, d, e, "prepares", here, s.prepares) ||
                                     !readTallies(in, d, e, "executions", here, s.executions) ||
                                     !readTallies(in, d, e, "errors", here, s.errors) ||
                                     !readTallies(in, d, e, "shapes", here, s.shapes, true) ||
                                     !readTallies(in, d, e, "rowFetches", here, s.rowFetches, true))
                                     return false;
                                 if (!readList(in, e, "shapeTexts", here, kTalliesKept,
                                               [&](const JsonValue& t, const std::string& there) {
                                                   std::string shape;
                                                   if (!in.text(t, "shape", shape, there)) return false;
                                                   ShapeTally* tally = s.shapes.find(keep(shape));
                                                   if (tally == nullptr)
                                                       return in.fail(there, "texts of a shape not tallied");
                                                   return readList(in, t, "texts", there, kShapeTextsKept,
                                                                   [&](const JsonValue& h, const std::string& place) {
                                                                       uint64_t v = 0;
                                                                       return in.count64(h, v, place) &&
                                                                              (tally->texts.insert(v), true);
                                                                   });
                                               }))
                                     return false;
                                 open[key] = s;
                                 return true;
                             }) &&
                    readList(in, doc, "findings", at, kFindingsKept,
                             [&](const JsonValue& e, const std::string& here) {
                                 Finding f;
                                 std::string kind;
                                 if (!in.text(e, "kind", kind, here)) return false;
                                 if (!findingKindOf(kind, f.kind))
                                     return in.fail(here + ".kind", "no kind of finding \"" + kind + "\"");
                                 if (!readObject(in, d, e, here, f) || !readStatements(in, e, here, f.statements))
                                     return false;
                                 findings.push_back(f);
                                 return true;
                             }) &&
                    in.count(doc, "leftOut", leftOut, at);
    if (!ok) return false;
    open_ = std::move(open);
    byId_.clear();
    events_.clear();
    findings_.assign(findings);
    leftOut_ = leftOut;
    return true;
}

bool FindingsDetector::usable(const std::string& json, const FindingThresholds& t, std::string& why) {
    FindingsDetector saved(t);
    return saved.restore(json, 1, why);
}

bool FindingsDetector::addSaved(const std::string& json, uint32_t fileBase, std::string& error) {
    FindingsDetector saved(thresholds_);
    if (!saved.restore(json, 1, error)) return false;
    std::vector<Finding> moved = saved.findings_.list();
    for (Finding& f : moved) {
        f.first.file += fileBase, f.last.file += fileBase;
        // The connection's key begins with its file (connectionKey()).
        const size_t colon = f.connection.find(':');
        if (colon != std::string::npos) f.connection = std::to_string(fileBase) + f.connection.substr(colon);
    }
    leftOut_ += saved.leftOut_;
    for (const Finding& f : moved) findings_.add(f);
    findings_.keep(leftOut_);
    return true;
}

}  // namespace tracereport
