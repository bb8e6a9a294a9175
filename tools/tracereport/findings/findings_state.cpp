// The detector saved into a state and restored from it: each record's
// fields listed once (fieldsOf), walked by a writer and by a reader, so that
// what is written is what is read back.
#include <functional>
#include <unordered_map>

#include "tools/tracereport/base/decimal.h"
#include "tools/tracereport/findings/findings.h"
#include "tools/tracereport/state/state_json.h"

namespace tracereport {
namespace {

// The statements a saved detector names, each once: a field holds the
// number of its fingerprint in the list (1 for the first; 0 for none).
struct Numbering {
    // Fingerprint to its number; it grows together with keys, so that number n always stands for
    // keys[n - 1].
    std::unordered_map<uint64_t, uint64_t> numbers;
    std::vector<uint64_t> keys;
    // Numbers are given in the order fingerprints are first met. If A, B, A are asked for, the
    // answers are 1, 2, 1: emplace leaves an existing entry alone, and only a new one is appended
    // to keys.
    uint64_t of(uint64_t shape) {
        if (shape == 0) return 0;
        auto it = numbers.emplace(shape, keys.size() + 1);
        if (it.second) keys.push_back(shape);
        return it.first->second;
    }
};

// Writes the fields it is shown, each under its name.
struct FieldWriter {
    StateOut& o;
    // One Numbering is shared by the whole save, so a fingerprint has the same number in each
    // connection and in the final list.
    Numbering& n;
    // The values are taken by non-const reference because the same fieldsOf also drives the
    // readers, which fill them in.
    void shape(const char* name, uint64_t& v) { o.key(name).count(n.of(v)); }
    void num(const char* name, uint64_t& v) { o.key(name).count(v); }
    // Written like num, but kept apart because the readers treat it differently: a hash may use
    // all 64 bits, while a count has a lower limit.
    void hash(const char* name, uint64_t& v) { o.key(name).count(v); }
    void integer(const char* name, int64_t& v) { o.key(name).integer(v); }
    void flag(const char* name, bool& v) { o.key(name).boolean(v); }
    void text(const char* name, std::string& v) { o.key(name).text(v); }
    void place(const char* name, Place& v) { o.key(name).place(v); }
};

// Reads the fields it is shown from the object e; ok false at the first
// fault (StateIn says which). A statement's number gives its key.
struct FieldReader {
    StateIn& in;
    const JsonValue& e;
    std::string at;
    // Must be filled before the first shape is read, since numbers are turned into fingerprints at
    // once.
    const std::vector<uint64_t>& keys;
    // Once false it stays false and the later calls do nothing, so the message of the first fault
    // is the one that is kept.
    bool ok = true;
    void shape(const char* name, uint64_t& v) {
        uint64_t number = 0;
        ok = ok && in.count(e, name, number, at) && keyOf(in, keys, number, v, at + "." + name);
    }
    void num(const char* name, uint64_t& v) { ok = ok && in.count(e, name, v, at); }
    void hash(const char* name, uint64_t& v) {
        // After an earlier fault the lookup is skipped and m is null, which keeps ok false.
        const JsonValue* m = ok ? in.member(e, name, at) : nullptr;
        ok = m != nullptr && in.count64(*m, v, at + "." + name);
    }
    void integer(const char* name, int64_t& v) { ok = ok && in.integer(e, name, v, at); }
    void flag(const char* name, bool& v) { ok = ok && in.flag(e, name, v, at); }
    void text(const char* name, std::string& v) { ok = ok && in.text(e, name, v, at); }
    void place(const char* name, Place& v) { ok = ok && in.place(e, name, v, at); }

    // The key of statement number n (0: none).
    static bool keyOf(StateIn& in, const std::vector<uint64_t>& keys, uint64_t n, uint64_t& v, const std::string& at) {
        // Numbers start at 1, so one equal to the size is still valid: with 3 keys, 3 gives
        // keys[2] and 4 is refused.
        if (n > keys.size())
            return in.fail(at, "names statement " + std::to_string(n) + " of " + std::to_string(keys.size()));
        v = n == 0 ? 0 : keys[(size_t)n - 1];
        return true;
    }
};

// A tally's fields as one line of text, apart by a space: numbers in
// decimal, flags 0 or 1, places file:line. A connection keeps many
// tallies, and a line is one value to read back, not one for each field.
struct LineWriter {
    std::string& s;
    Numbering& n;
    // The separator goes before each field but the first, which it knows by the line being empty;
    // a line must therefore be cleared before a new tally is written to it.
    void next() {
        if (!s.empty()) s += ' ';
    }
    // The name is dropped here. A line holds values only, so the order of the calls in fieldsOf is
    // the format itself.
    void shape(const char*, uint64_t& v) { next(), appendDecimal(s, n.of(v)); }
    void num(const char*, uint64_t& v) { next(), appendDecimal(s, v); }
    void hash(const char*, uint64_t& v) { next(), appendDecimal(s, v); }
    void flag(const char*, bool& v) { next(), s += v ? '1' : '0'; }
    void place(const char*, Place& v) {
        next(), appendDecimal(s, v.file);
        s += ':';
        appendDecimal(s, v.line);
    }
};

// Reads a LineWriter's line back, each field checked as the state's reader
// checks it.
struct LineReader {
    StateIn& in;
    const std::string& s;
    std::string at;
    const std::vector<uint64_t>& keys;
    bool ok = true;
    // The next character to read; after a field it rests on the space, the colon or the end that
    // stopped the number.
    size_t i = 0;
    // Reads one number no larger than most, first taking the space before it unless this is the
    // line's start. On "7 12" the first call reads 7 and leaves i at 1; the second takes the
    // space, reads 12 and leaves i at 4.
    bool field(const char* name, uint64_t& v, uint64_t most) {
        if (!ok) return false;
        if (i != 0 && (i >= s.size() || s[i++] != ' ')) return ok = in.fail(at, std::string("no field ") + name);
        // A colon may end a number because place() reads its file part through here. A plain count
        // ended by a colon still fails, at the next field's check for a space or in done().
        ok = readDecimal(s, i, v, most) && (i == s.size() || s[i] == ' ' || s[i] == ':');
        return ok || in.fail(at + "." + name, "a count should be here");
    }
    void shape(const char* name, uint64_t& v) {
        uint64_t number = 0;
        ok = field(name, number, kJsonExact) && FieldReader::keyOf(in, keys, number, v, at + "." + name);
    }
    void num(const char* name, uint64_t& v) { field(name, v, kJsonExact); }
    void hash(const char* name, uint64_t& v) { field(name, v, UINT64_MAX); }
    void flag(const char* name, bool& v) {
        uint64_t b = 0;
        // The limit of 1 refuses numbers other than 0 and 1, and v keeps its value when the field
        // is refused.
        if (field(name, b, 1)) v = b == 1;
    }
    // Reads the file part with field(), then the colon and the line number. What follows the line
    // number is checked by the next field or by done(). The file must be below in.files, so with
    // one file only 0 passes, and v.file is set only after that check.
    void place(const char* name, Place& v) {
        uint64_t file = 0;
        if (!field(name, file, kJsonExact)) return;
        if (i >= s.size() || s[i++] != ':' || !readDecimal(s, i, v.line, kJsonExact)) {
            ok = in.fail(at + "." + name, "a place file:line should be here");
        } else if (file >= in.files) {
            ok = in.fail(at + "." + name, "names file " + std::to_string(file) + " of " + std::to_string(in.files));
        } else {
            v.file = (uint32_t)file;
        }
    }
    // Every field read, and nothing after them.
    bool done() { return ok && (i == s.size() || in.fail(at, "more fields than a tally has")); }
};

// One list serves for writing and reading, so a field added here is both saved and expected back.
// These records are saved as objects and their fields are found by name.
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

// Tallies go through LineWriter and LineReader, so changing the order here changes the saved
// format. Those two have no text or integer method, so a tally field must be a shape, num, hash,
// flag or place.
template <class V>
void fieldsOf(V& v, Tally& t) {
    v.shape("fingerprint", t.shape), v.num("count", t.count), v.num("ms", t.ms), v.num("us", t.us);
    v.num("partMs", t.partMs), v.num("partUs", t.partUs), v.num("rows", t.rows), v.num("requests", t.requests);
    v.hash("firstValues", t.firstValues), v.flag("varied", t.varied), v.flag("stamped", t.stamped);
    v.flag("timed", t.timed), v.place("first", t.first), v.place("last", t.last);
}

// Used for both the loop and the commits of a connection, each saved as an object under its own
// name.
template <class V>
void fieldsOf(V& v, RunState& r) {
    v.shape("fingerprint", r.shape), v.shape("source", r.source), v.num("count", r.count), v.num("ms", r.ms);
    v.num("us", r.us), v.num("sourceRows", r.sourceRows), v.hash("firstKey", r.firstKey), v.flag("varied", r.varied);
    v.flag("stamped", r.stamped), v.flag("timed", r.timed), v.place("first", r.first), v.place("last", r.last);
}

// Only the connection's single values. The object stays open after them, because save() goes on to
// add the call, the runs and the tally tables to it. The two transaction times go through integer,
// as they are signed.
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
    // No field here is a fingerprint: a finding carries its statements as full texts, so it does
    // not depend on the numbered list.
    v.text("connection", f.connection), v.text("tag", f.tag), v.num("count", f.count), v.num("ms", f.ms);
    v.num("us", f.us), v.flag("stamped", f.stamped), v.num("savedMs", f.savedMs), v.num("rows", f.rows);
    v.num("requests", f.requests), v.num("connectionMs", f.connectionMs), v.num("longestUs", f.longestUs),
        v.place("first", f.first);
    v.place("last", f.last);
}

// Each record as an object of its fields.
template <class T>
void writeObject(StateOut& o, Numbering& n, T& item, const std::function<void(FieldWriter&)>& more = nullptr) {
    FieldWriter w{o, n};
    o.open('{');
    fieldsOf(w, item);
    // Runs before the object is closed, so what it writes becomes further members of the same
    // object.
    if (more) more(w);
    o.close('}');
}

// A connection's tallies, each a line of its key (a hash, or a statement's
// number) and its fields.
template <class T>
void writeTallies(StateOut& o, Numbering& n, const char* name, const TallyTable<T>& m, bool byStatement = false) {
    // The tally lines form an array of strings, and one buffer is reused for them all.
    o.key(name).open('[');
    std::string line;
    for (size_t i = 0; i < m.size(); ++i) {
        uint64_t key = m.keys()[i];
        // The copy gives the writer something it may take by non-const reference. It also keeps
        // only the Tally part of a T: the text hashes of a ShapeTally are not in the line and are
        // saved under "shapeTexts".
        Tally t = m.tallies()[i];
        line.clear();
        LineWriter w{line, n};
        // A statement's key is written as its number and other keys as the plain hash. readTallies
        // must be given the same byStatement for the same table, or the first field would be taken
        // for the wrong thing.
        byStatement ? w.shape("key", key) : w.hash("key", key);
        fieldsOf(w, t);
        o.text(line);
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
    // Stops at the first item refused. The item's place is built for the error message: item 2 of
    // "connections" within "findings" is "findings.connections[2]".
    for (size_t i = 0; i < items->size(); ++i)
        if (!read((*items)[i], at + "." + name + "[" + std::to_string(i) + "]")) return false;
    return true;
}

template <class T>
bool readObject(StateIn& in, const std::vector<uint64_t>& keys, const JsonValue& e, const std::string& at, T& item) {
    // On failure the item may be partly filled, so callers must drop it.
    FieldReader r{in, e, at, keys};
    fieldsOf(r, item);
    return r.ok;
}

template <class T>
bool readTallies(StateIn& in, const std::vector<uint64_t>& keys, const JsonValue& e, const char* name,
                 const std::string& at, TallyTable<T>& m, bool byStatement = false) {
    // The list's limit is the same kTalliesKept that is passed to findOrAdd.
    return readList(in, e, name, at, kTalliesKept, [&](const JsonValue& item, const std::string& here) {
        if (!item.isString()) return in.fail(here, "a tally's line of fields should be here");
        Tally t;
        LineReader r{in, item.text(), here, keys};
        uint64_t key = 0;
        byStatement ? r.shape("key", key) : r.hash("key", key);
        fieldsOf(r, t);
        // The whole line is checked before the table is touched, so a bad line adds no entry.
        if (!r.done()) return false;
        // An entry that already has a count was filled by an earlier line with the same key, and a
        // second one is refused, not added up.
        T* into = m.findOrAdd(key, kTalliesKept);
        if (into == nullptr || into->count != 0) return in.fail(here, "a key listed twice");
        // Assigns the Tally part alone; members that T adds, such as the texts of a ShapeTally,
        // are left for restore() to fill.
        static_cast<Tally&>(*into) = t;
        return true;
    });
}

bool readStatements(StateIn& in, const JsonValue& e, const std::string& at, std::vector<std::string>& out) {
    return readList(in, e, "statements", at, SIZE_MAX, [&](const JsonValue& item, const std::string& here) {
        // The item is read straight into the new last element, so a failed read leaves that
        // element behind and the caller must discard the list.
        out.emplace_back();
        return in.bytes(item, out.back(), here);
    });
}

}  // namespace

// Writes the thresholds, the open connections, the findings, the left-out count and last the
// statement texts. The texts have to come after the connections, because the numbers are given out
// while those are written.
std::string FindingsDetector::save() const {
    StateOut o;
    Numbering n;
    o.open('{');
    o.key("thresholds").text(thresholds_.text());
    o.key("connections").open('[');
    for (const auto& kv : open_) {
        // A copy, since the detector is const here and the field writers take non-const
        // references.
        ConnectionState s = kv.second;
        FieldWriter w{o, n};
        o.open('{');
        std::string key = kv.first;
        w.text("key", key);
        scalarsOf(w, s);
        o.key("call");
        writeObject(o, n, s.call);
        o.key("loop");
        writeObject(o, n, s.loop);
        o.key("commits");
        writeObject(o, n, s.commits);
        writeTallies(o, n, "prepares", s.prepares);
        writeTallies(o, n, "executions", s.executions);
        writeTallies(o, n, "errors", s.errors);
        writeTallies(o, n, "shapes", s.shapes, true);
        writeTallies(o, n, "rowFetches", s.rowFetches, true);
        o.key("shapeTexts").open('[');
        // One array for each shape, its number and then its text hashes, such as [3, h1, h2] for
        // shape 3 seen with two texts. They are apart from the tally lines because their count
        // varies.
        for (size_t i = 0; i < s.shapes.size(); ++i) {
            o.open('[');
            o.count(n.of(s.shapes.keys()[i]));
            for (uint64_t h : s.shapes.tallies()[i].texts) o.count(h);
            o.close(']');
        }
        o.close(']');
        o.close('}');
    }
    o.close(']');
    o.key("findings").open('[');
    for (const Finding& f : findings_.list()) {
        Finding copy = f;
        writeObject(o, n, copy, [&](FieldWriter& w) {
            // The kind is saved by its name, not by its enum value, so reordering the enum does
            // not change what a saved state means.
            std::string kind = kindInfo(f.kind).name;
            w.text("kind", kind);
            writeStatements(o, f.statements);
        });
    }
    o.close(']');
    o.key("leftOut").count(leftOut_);
    // The statements the connections name, by their numbers.
    o.key("fingerprints").open('[');
    // In the order of n.keys, so the text at index 0 is that of statement 1.
    for (uint64_t shape : n.keys) o.text(textOf(shape));
    o.close(']');
    o.close('}');
    return o.s;
}

// Reads everything into locals first; open_, byId_, events_, findings_ and leftOut_ change only
// once the whole text has been accepted. On failure it returns false with the reason in error.
bool FindingsDetector::restore(const std::string& json, size_t files, std::string& error) {
    JsonValue doc;
    if (!JsonValue::parse(json, doc, error)) return false;
    StateIn in(error);
    in.files = files;
    const std::string at = "findings";
    std::string thresholds;
    if (!in.text(doc, "thresholds", thresholds, at)) return false;
    // The thresholds are compared as text and must match exactly, since they decide what was
    // counted as a finding and the saved tallies cannot be judged again under others.
    if (thresholds != thresholds_.text())
        return in.fail(
            at, "made with the thresholds " + thresholds + ", not those of this run (" + thresholds_.text() + ")");
    // (A detector saved with no open connection may name no statement; one
    // kept before statements were numbered names them by their texts, and
    // is refused below: its file is read anew.)
    std::vector<uint64_t> keys;
    // Read first although written last, because each shape in the connections is looked up in
    // keys. Without the list keys stays empty, and any statement number but 0 is refused.
    if (doc.find("fingerprints") != nullptr &&
        !readList(in, doc, "fingerprints", at, kShapesKept, [&](const JsonValue& item, const std::string& here) {
            std::string text;
            if (!in.bytes(item, text, here)) return false;
            // Keys come from keep() in this detector, in list order, so the saved numbers lead to
            // this run's own fingerprints.
            keys.push_back(keep(text));
            return true;
        }))
        return false;
    std::map<std::string, ConnectionState> open;
    std::vector<Finding> findings;
    uint64_t leftOut = 0;
    const bool ok =
        readList(in, doc, "connections", at, SIZE_MAX,
                 [&](const JsonValue& e, const std::string& here) {
                     ConnectionState s;
                     std::string key;
                     FieldReader r{in, e, here, keys};
                     r.text("key", key);
                     scalarsOf(r, s);
                     // Each lookup is made only if the one before it succeeded, so the single test
                     // of commits below covers all three and the earlier fields too.
                     const JsonValue* call = r.ok ? in.member(e, "call", here) : nullptr;
                     const JsonValue* loop = call != nullptr ? in.member(e, "loop", here) : nullptr;
                     const JsonValue* commits = loop != nullptr ? in.member(e, "commits", here) : nullptr;
                     if (commits == nullptr || !readObject(in, keys, *call, here + ".call", s.call) ||
                         !readObject(in, keys, *loop, here + ".loop", s.loop) ||
                         !readObject(in, keys, *commits, here + ".commits", s.commits) ||
                         !readTallies(in, keys, e, "prepares", here, s.prepares) ||
                         !readTallies(in, keys, e, "executions", here, s.executions) ||
                         !readTallies(in, keys, e, "errors", here, s.errors) ||
                         !readTallies(in, keys, e, "shapes", here, s.shapes, true) ||
                         !readTallies(in, keys, e, "rowFetches", here, s.rowFetches, true))
                         return false;
                     // Must follow the reading of "shapes", since the hashes are put into tallies
                     // that have to exist already.
                     if (!readList(in, e, "shapeTexts", here, kTalliesKept,
                                   [&](const JsonValue& t, const std::string& there) {
                                       // [the shape's number, the hashes of its texts...]
                                       if (!t.isArray() || t.items().empty() || t.items().size() > 1 + kShapeTextsKept)
                                           return in.fail(there, "a shape's number and up to " +
                                                                     std::to_string(kShapeTextsKept) +
                                                                     " hashes should be here");
                                       uint64_t number = 0, key = 0;
                                       if (!in.count(t.items()[0], number, there) ||
                                           !FieldReader::keyOf(in, keys, number, key, there))
                                           return false;
                                       // The tally is searched for and not added, so hashes for a
                                       // shape without a tally line are an error.
                                       ShapeTally* tally = s.shapes.find(key);
                                       if (tally == nullptr) return in.fail(there, "texts of a shape not tallied");
                                       // Starts at 1 because item 0 is the shape's number.
                                       for (size_t h = 1; h < t.items().size(); ++h) {
                                           uint64_t v = 0;
                                           if (!in.count64(t.items()[h], v, there)) return false;
                                           tally->texts.insert(v);
                                       }
                                       return true;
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
                     // Turns the saved name back into the kind; a name not known here fails the
                     // whole restore.
                     if (!findingKindOf(kind, f.kind))
                         return in.fail(here + ".kind", "no kind of finding \"" + kind + "\"");
                     if (!readObject(in, keys, e, here, f) || !readStatements(in, e, here, f.statements)) return false;
                     findings.push_back(f);
                     return true;
                 }) &&
        in.count(doc, "leftOut", leftOut, at);
    // From here on nothing can be refused, so the members are replaced together. byId_ and events_
    // are not in the saved text and start out empty.
    if (!ok) return false;
    open_ = std::move(open);
    byId_.clear();
    events_.clear();
    findings_.assign(findings);
    leftOut_ = leftOut;
    return true;
}

// Tries a full restore into a temporary detector, so the answer rests on the same checks as a real
// one and why gets the same message. The state is taken as that of a single file: its places may
// name file 0 only.
bool FindingsDetector::usable(const std::string& json, const FindingThresholds& t, std::string& why) {
    FindingsDetector saved(t);
    return saved.restore(json, 1, why);
}

// Adds the findings of a state saved for one file to this detector, renumbering that file to
// fileBase. Connections still open in the saved state are not carried over, only its findings and
// left-out count. If the restore fails, this detector is unchanged.
bool FindingsDetector::addSaved(const std::string& json, uint32_t fileBase, std::string& error) {
    FindingsDetector saved(thresholds_);
    if (!saved.restore(json, 1, error)) return false;
    std::vector<Finding> moved = saved.findings_.list();
    for (Finding& f : moved) {
        // The restore allowed file 0 only, so adding the base gives the file's number in this run.
        f.first.file += fileBase, f.last.file += fileBase;
        // The connection's key begins with its file (connectionKey()).
        const size_t colon = f.connection.find(':');
        // The part before the colon is replaced and the rest kept: with fileBase 3, "0:17" becomes
        // "3:17". This keeps connections of different files from sharing a key.
        if (colon != std::string::npos) f.connection = std::to_string(fileBase) + f.connection.substr(colon);
    }
    // Added before keep() is called, so that the count handed to it already includes the findings
    // the saved state had left out.
    leftOut_ += saved.leftOut_;
    for (const Finding& f : moved) findings_.add(f);
    findings_.keep(leftOut_);
    return true;
}

}  // namespace tracereport
