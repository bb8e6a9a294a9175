// The state file: a model's figures written field by field as JSON and read
// back with every figure checked (its type, its range, the indexes that
// point into other lists), so that a damaged or foreign file is refused
// with the place of the fault instead of giving a report that is wrong.
#include "tools/tracereport/state/state_file.h"

#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/tracereport/base/file_identity.h"
#include "tools/tracereport/base/json_stream.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/state/state_json.h"
#include "tools/tracereport/base/local_time.h"
#include "tools/tracereport/model/figures.h"

namespace tracereport {

// Reads and writes a model's private figures for the state file.
struct ModelState {
    // sources: with where each file was read (the reader's section keeps none).
    static void write(StateOut& o, const Model& m, bool sources = true);
    // Fills m, which both callers in this file have just made with the options in hand: the lists
    // are appended to and the two indexes built up, so a model that already held figures would get
    // them mixed. On false m is left partly filled and has to be dropped.
    static bool read(StateIn& in, const JsonValue& v, const std::string& at, Model& m);
    // (The file now has this name, here: its full path follows it.)
    static void rename(Model& m, const std::string& name) {
        // Only a model of exactly one file takes the new name; one of none or of several keeps its
        // lists as they are, since a single name could not tell which entry it stands for.
        if (m.files_.size() == 1) m.files_[0] = name;
        // The machine and full path are those of this run, so a source read from a state made
        // elsewhere is replaced together with the name.
        if (m.sources_.size() == 1) m.sources_[0] = {machineName(), fullPath(name)};
    }
};

namespace {

// The place of a character is its value, used both ways: hex() takes kHex[10] for 'a', and
// readHash() finds 'a' at offset 10. Lower case only, so "A" is refused when read.
const char kHex[] = "0123456789abcdef";

// The path of a list's element as error texts name it: item("inputs[0].figures", "sessions", 2)
// gives "inputs[0].figures.sessions[2]".
std::string item(const std::string& at, const char* list, size_t i) {
    return at + "." + list + "[" + std::to_string(i) + "]";
}

// Order and duplicates are kept as they stand: other figures refer to files and kind names by
// their place in these lists.
void writeTexts(StateOut& o, const char* name, const std::vector<std::string>& texts) {
    o.key(name).open('[');
    for (const std::string& s : texts) o.text(s);
    o.close(']');
}

// The texts take the size of the list and are filled by place, so index i in the state is index i
// in memory. A text that fails ends the reading at once, with the error naming its element.
bool readTexts(StateIn& in, const JsonValue& v, const char* name, const std::string& at, size_t limit,
               std::vector<std::string>& texts) {
    const std::vector<JsonValue>* list = in.list(v, name, at, limit);
    if (list == nullptr) return false;
    texts.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i)
        if (!in.bytes((*list)[i], texts[i], item(at, name, i))) return false;
    return true;
}

// A list of records, each an object of its table's figures.
template <class R, class V>
void writeRecords(StateOut& o, const char* name, const std::vector<R>& records, const Figures<R, V>& rows) {
    // The key stands even when there are no records, as an empty array, because readRecords()
    // fails when in.list() gives it no list.
    o.key(name).open('[');
    for (const R& r : records) {
        o.open('{');
        // The same table of figures drives writing here and reading in readRecords(), so a figure
        // added to the table goes into both directions at once.
        writeStateFigures(o, rows, r);
        o.close('}');
    }
    o.close(']');
}

// The same read back, each record checked by kept(record, its place) as
// it is kept.
template <class R, class V, class Keep>
bool readRecords(StateIn& in, const JsonValue& v, const char* name, const std::string& at, size_t limit,
                 const Figures<R, V>& rows, std::vector<R>& records, Keep kept) {
    const std::vector<JsonValue>* list = in.list(v, name, at, limit);
    if (list == nullptr) return false;
    records.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string here = item(at, name, i);
        // Value-initialised, so that plain members the table does not name start at zero and not
        // at whatever the stack held.
        R r{};
        // The figures have to be read before kept() is called, as it looks at them (a fingerprint,
        // an error group's key). A refused record ends the reading before it is added to the list.
        if (!readStateFigures(in, rows, (*list)[i], r, here) || !kept(r, here)) return false;
        records.push_back(std::move(r));
    }
    return true;
}

// The fields of a session are written by writeSessionFields() and read by readSessionFields(); a
// change to one needs the same change to the other.
void writeSessions(StateOut& o, const std::vector<Session>& sessions) {
    o.key("sessions").open('[');
    for (const Session& s : sessions) {
        o.open('{');
        writeSessionFields(o, s);
        o.close('}');
    }
    o.close(']');
}

// Sessions go back in the order written, so their places in the list stay what they were.
bool readSessions(StateIn& in, const JsonValue& v, const std::string& at, std::vector<Session>& sessions) {
    const std::vector<JsonValue>* list = in.list(v, "sessions", at, Limits::sessions);
    if (list == nullptr) return false;
    for (size_t i = 0; i < list->size(); ++i) {
        Session s;
        if (!readSessionFields(in, (*list)[i], s, item(at, "sessions", i))) return false;
        sessions.push_back(std::move(s));
    }
    return true;
}

// A connection is one flat object: the fields of its info, then the figures of its table, then its
// timeline. Info and table therefore share one set of names, and a name used by both would stand
// twice in the object.
void writeConnections(StateOut& o, const std::vector<Connection>& connections) {
    o.key("connections").open('[');
    for (const Connection& c : connections) {
        o.open('{');
        writeInfoFields(o, c.info);
        writeStateFigures(o, connectionFigures(), c);
        o.key("timeline").open('[');  // [startMs, ms, kind, failed]
        // Each item is a bare array of four and not an object, as a connection can have many of
        // them. The order is the only thing that tells the values apart: readTimeline() takes them
        // by the same places.
        for (const TimelineItem& t : c.timeline) {
            o.open('[');
            o.count(t.startMs);
            o.count(t.ms);
            o.count(t.kind);
            o.boolean(t.failed);
            o.close(']');
        }
        o.close(']');
        o.close('}');
    }
    o.close(']');
}

// Reads the timeline of one connection into c, which is new from readConnections(). kinds is the
// number of kind names already read; without it an item's kind could not be checked.
bool readTimeline(StateIn& in, const JsonValue& e, const std::string& here, size_t kinds, Connection& c) {
    const std::vector<JsonValue>* timeline = in.list(e, "timeline", here, Limits::timelineRequests);
    if (timeline == nullptr) return false;
    for (size_t k = 0; k < timeline->size(); ++k) {
        const std::string at = item(here, "timeline", k);
        const std::vector<JsonValue>* t = in.tuple((*timeline)[k], 4, at);
        // Both are read at 64 bits and checked before they are narrowed to the item's 32 and 16
        // bits. Narrowed first, a time of 4294967296 ms would become 0 and pass.
        uint64_t ms = 0, kind = 0;
        TimelineItem ti{};
        if (t == nullptr || !in.count((*t)[0], ti.startMs, at) || !in.count((*t)[1], ms, at) ||
            !in.count((*t)[2], kind, at))
            return false;
        if (ms > UINT32_MAX) return in.fail(at, "a time beyond 32 bits");
        // With 3 kind names the kinds 0, 1 and 2 pass and 3 is refused. The names are read with a
        // limit of 65536, so the highest kind that can pass is 65535, which just fits the 16 bits
        // it is cast to below.
        if (kind >= kinds) return in.fail(at, "names a kind that kindNames does not hold");
        // The tuple's length says nothing of the types in it, so the type is checked before
        // boolean() is asked for the value.
        if ((*t)[3].type() != JsonValue::Type::boolean) return in.fail(at, "true or false should end it");
        ti.ms = (uint32_t)ms;
        ti.kind = (uint16_t)kind;
        ti.failed = (*t)[3].boolean();
        c.timeline.push_back(ti);
    }
    return true;
}

// The connections, once the files and the kind names they point into are read.
bool readConnections(StateIn& in, const JsonValue& v, const std::string& at, size_t files, size_t kinds,
                     std::vector<Connection>& connections) {
    const std::vector<JsonValue>* list = in.list(v, "connections", at, Limits::connections);
    if (list == nullptr) return false;
    connections.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string here = item(at, "connections", i);
        const JsonValue& e = (*list)[i];
        Connection c;
        // Info and figures come from the same object e, as writeConnections() put them there side
        // by side.
        if (!readInfoFields(in, e, c.info, here) || !readStateFigures(in, connectionFigures(), e, c, here))
            return false;
        // The index must point into the files list of this same model: with 2 files, 0 and 1 pass.
        if (c.info.file >= files) return in.fail(here + ".file", "names a file the state does not hold");
        // The index is signed, and -1 is the lowest value taken.
        if (c.info.session < -1) return in.fail(here + ".session", "below -1");
        if (!readTimeline(in, e, here, kinds, c)) return false;
        connections.push_back(std::move(c));
    }
    return true;
}

// By name, so that one model is one text: [kind, requests, ms, errors],
// and [kind, µs] in the same order.
void writeKinds(StateOut& o, const std::unordered_map<std::string, KindStats>& all) {
    // A sorted copy: the order of an unordered map depends on its history, and the two lists below
    // both go through this one copy so that they name the kinds in the same order.
    std::map<std::string, KindStats> kinds(all.begin(), all.end());
    o.key("kinds").open('[');
    for (const auto& kv : kinds) {
        o.open('[');
        o.text(kv.first);
        o.count(kv.second.requests);
        o.count(kv.second.ms);
        o.count(kv.second.errors);
        o.close(']');
    }
    o.close(']');
    o.key("kindsUs").open('[');
    for (const auto& kv : kinds) {
        o.open('[');
        o.text(kv.first);
        o.count(kv.second.us);
        o.close(']');
    }
    o.close(']');
}

// Reads the kinds in two passes: "kinds" makes the entries, "kindsUs" then refines the time of
// entries that exist. The second list cannot add a kind.
bool readKinds(StateIn& in, const JsonValue& v, const std::string& at,
               std::unordered_map<std::string, KindStats>& kinds) {
    const std::vector<JsonValue>* list = in.list(v, "kinds", at);
    if (list == nullptr) return false;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string here = item(at, "kinds", i);
        const std::vector<JsonValue>* t = in.tuple((*list)[i], 4, here);
        std::string name;
        KindStats k;
        if (t == nullptr || !in.bytes((*t)[0], name, here) || !in.count((*t)[1], k.requests, here) ||
            !in.count((*t)[2], k.ms, here) || !in.count((*t)[3], k.errors, here))
            return false;
        // A first value from the milliseconds, 12 ms giving 12000 µs, which stays for a kind that
        // "kindsUs" does not name and is replaced below for one that it does.
        k.us = k.ms * 1000;
        // emplace() leaves an entry that is already there alone and says so. Counts of a kind
        // listed twice would otherwise be lost without a word.
        if (!kinds.emplace(name, k).second) return in.fail(here, "a kind listed twice");
    }
    // (States of before the time stamps have no µs: those of the ms.)
    if (v.find("kindsUs") == nullptr) return true;
    const std::vector<JsonValue>* us = in.list(v, "kindsUs", at);
    if (us == nullptr) return false;
    for (size_t i = 0; i < us->size(); ++i) {
        const std::string here = item(at, "kindsUs", i);
        const std::vector<JsonValue>* t = in.tuple((*us)[i], 2, here);
        std::string name;
        uint64_t n = 0;
        if (t == nullptr || !in.bytes((*t)[0], name, here) || !in.count((*t)[1], n, here)) return false;
        auto it = kinds.find(name);
        // Looked up with find() and not with [], which would add an entry having a time but no
        // requests.
        if (it == kinds.end()) return in.fail(here, "a kind that kinds does not hold");
        it->second.us = n;
    }
    return true;
}

// The counts stand by place, with the number of the problem kind as index. A new kind therefore
// has to be added at the end: put in the middle, it would shift the counts of states already
// written.
void writeProblems(StateOut& o, const uint64_t* counts, const std::vector<ProblemPlace>& places) {
    o.key("problemCounts").open('[');
    for (int i = 0; i < kProblemKinds; ++i) o.count(counts[i]);
    o.close(']');
    o.key("problemPlaces").open('[');
    for (const ProblemPlace& p : places) {
        o.open('{');
        o.key("kind").count((uint64_t)p.kind);
        o.key("place").place(p.place);
        o.key("excerpt").text(p.excerpt);
        o.close('}');
    }
    o.close(']');
}

// counts must have room for kProblemKinds values; places is appended to.
bool readProblems(StateIn& in, const JsonValue& v, const std::string& at, uint64_t* counts,
                  std::vector<ProblemPlace>& places) {
    const std::vector<JsonValue>* list = in.list(v, "problemCounts", at);
    if (list == nullptr) return false;
    // (States of before the lost trace text count 7 kinds.)
    const size_t kOlderKinds = 7;
    // Just two lengths are taken, the present number of kinds and the older 7. A list of 7 fills
    // counts[0] to counts[6] and leaves the later entries as the caller had them.
    if (list->size() != (size_t)kProblemKinds && list->size() != kOlderKinds)
        return in.fail(at + ".problemCounts", "counts " + std::to_string(list->size()) +
                                                  " kinds of problem; this tracereport knows " +
                                                  std::to_string(kProblemKinds));
    for (size_t i = 0; i < list->size(); ++i)
        if (!in.count((*list)[i], counts[i], at + ".problemCounts")) return false;
    const std::vector<JsonValue>* placed = in.list(v, "problemPlaces", at, Limits::problemPlaces);
    if (placed == nullptr) return false;
    for (size_t i = 0; i < placed->size(); ++i) {
        const std::string here = item(at, "problemPlaces", i);
        const JsonValue& e = (*placed)[i];
        uint64_t kind = 0;
        ProblemPlace p{};
        if (!in.count(e, "kind", kind, here) || !in.place(e, "place", p.place, here) ||
            !in.text(e, "excerpt", p.excerpt, here))
            return false;
        // Checked while it is still a number: a value outside the enumeration must not become a
        // Problem, which other code may use as an index.
        if (kind >= (uint64_t)kProblemKinds) return in.fail(here + ".kind", "not a kind of problem");
        p.kind = (Problem)kind;
        places.push_back(std::move(p));
    }
    return true;
}

// The shared tags are copied into a list so that writeTexts() can write them; they follow the
// order in which their container gives them.
void writeAttribution(StateOut& o, const Attribution& a) {
    o.key("attribution").open('{');
    o.key("guessedTimes").count(a.guessedTimes);
    o.key("guessedByFile").open('[');
    for (uint64_t n : a.guessedByFile) o.count(n);
    o.close(']');
    writeTexts(o, "sharedTags", std::vector<std::string>(a.sharedTags.begin(), a.sharedTags.end()));
    o.key("sharedTagsLeftOut").count(a.sharedTagsLeftOut);
    o.close('}');
}

// Needs the number of files, so it can only run once the file names are read.
bool readAttribution(StateIn& in, const JsonValue& v, const std::string& at, size_t files, Attribution& a) {
    const JsonValue* attribution = in.member(v, "attribution", at);
    if (attribution == nullptr) return false;
    const std::string here = at + ".attribution";
    if (!in.count(*attribution, "guessedTimes", a.guessedTimes, here) ||
        !in.count(*attribution, "sharedTagsLeftOut", a.sharedTagsLeftOut, here))
        return false;
    const std::vector<JsonValue>* byFile = in.list(*attribution, "guessedByFile", here);
    if (byFile == nullptr) return false;
    // guessedByFile runs parallel to the files list: entry i belongs to file i. A shorter or
    // longer list would leave a file without its count or a count without its file.
    if (byFile->size() != files) return in.fail(here + ".guessedByFile", "should have one count for each file");
    a.guessedByFile.resize(byFile->size());
    for (size_t i = 0; i < byFile->size(); ++i)
        if (!in.count((*byFile)[i], a.guessedByFile[i], here + ".guessedByFile")) return false;
    const std::vector<JsonValue>* tags = in.list(*attribution, "sharedTags", here, Limits::sharedTags);
    if (tags == nullptr) return false;
    for (const JsonValue& t : *tags) {
        std::string tag;
        if (!in.bytes(t, tag, here + ".sharedTags")) return false;
        // Tags go in one by one, and the container finds their order itself, so the order in the
        // state has no meaning.
        a.sharedTags.insert(tag);
    }
    return true;
}

}  // namespace

// The model's totals stand in runs between its lists, as the table of
// totals places them.
void ModelState::write(StateOut& o, const Model& m, bool sources) {
    // The number pairs below are runs of this table: 1 to 4, 5 to 6, 7 to 14, 15, and 16 to 18.
    // read() uses the same pairs; a total added to the table or moved in it needs the pairs
    // adjusted in both methods, or it is left out or stands in another place.
    const auto& totals = Model::totalFigures();
    o.open('{');
    writeTexts(o, "files", m.files_);
    // Without sources the text depends on the figures alone and not on the machine or folder they
    // were read in; figuresJson() asks for it so.
    if (sources) {
        o.key("sources").open('[');
        for (const FileSource& s : m.sources_) {
            o.open('[');
            o.text(s.machine);
            o.text(s.path);
            o.close(']');
        }
        o.close(']');
    }
    // Totals stand at the top level of the object, beside the lists, not in an object of their
    // own.
    writeStateFigures(o, totals, m, 1, 4);
    writeSessions(o, m.sessions_);
    writeStateFigures(o, totals, m, 5, 6);
    writeConnections(o, m.connections_);
    writeStateFigures(o, totals, m, 7, 14);
    writeKinds(o, m.kinds_);
    writeTexts(o, "kindNames", m.kindNames_);
    writeRecords(o, "statements", m.statements_, statementFigures());
    writeRecords(o, "errorGroups", m.errorGroups_, errorGroupFigures());
    writeStateFigures(o, totals, m, 15, 15);
    writeRecords(o, "slow", m.slow_, slowFigures());
    writeStateFigures(o, totals, m, 16, 18);
    writeProblems(o, m.problemCounts_, m.problemPlaces_);
    writeAttribution(o, m.attribution_);
    if (m.capped_) o.key("capped").boolean(true);  // (only then: states of before it have none)
    o.close('}');
}

// Builds the model in the order of what depends on what: file names, sources, then the figures
// that point into files and kinds. Members are looked up by name, so the order in the text itself
// does not matter.
bool ModelState::read(StateIn& in, const JsonValue& v, const std::string& at, Model& m) {
    if (!v.isObject()) return in.fail(at, "an object should be here");
    // SIZE_MAX sets no limit of its own on the number of files; the other lists that run parallel
    // to the files are measured against this one.
    if (!readTexts(in, v, "files", at, SIZE_MAX, m.files_)) return false;
    // Where each file was read: the machine and its full path (states made
    // before they were kept have none: unknown).
    m.sources_.assign(m.files_.size(), FileSource());
    if (v.find("sources") != nullptr) {
        const std::vector<JsonValue>* sources = in.list(v, "sources", at, m.files_.size());
        if (sources == nullptr) return false;
        // The limit above only stops a list that is too long; this also refuses one that is too
        // short, which would leave the last files with no source and no hint of it.
        if (sources->size() != m.files_.size()) return in.fail(at + ".sources", "should have one for each file");
        for (size_t i = 0; i < sources->size(); ++i) {
            const std::string here = item(at, "sources", i);
            const std::vector<JsonValue>* t = in.tuple((*sources)[i], 2, here);
            if (t == nullptr || !in.bytes((*t)[0], m.sources_[i].machine, here) ||
                !in.bytes((*t)[1], m.sources_[i].path, here))
                return false;
        }
    }
    // Tells the reader of the state how many files there are. It has to be set before the records
    // and problem places below are read.
    in.files = m.files_.size();
    // The indexes are not in the state: they are built again from the lists as the records come
    // in.
    m.statementKeys_.clear();
    // The size is taken before the entry is added, so the first statement gets 0, the second 1,
    // each its place in statements_. That holds because every record either adds one entry or ends
    // the reading, and it needs an index that is empty at the start.
    const auto statement = [&m, &in](const StatementStats& s, const std::string& here) {
        return m.statementIndex_.emplace(s.fingerprint, (int64_t)m.statementIndex_.size()).second ||
               in.fail(here, "a fingerprint listed twice");
    };
    // The same for error groups, whose key is code, return code and pattern together: two groups
    // may share a code as long as one of the other two differs.
    const auto group = [&m, &in](const ErrorGroup& g, const std::string& here) {
        return m.errorIndex_.emplace(std::make_tuple(g.code, g.rc, g.pattern), m.errorIndex_.size()).second ||
               in.fail(here, "an error group listed twice");
    };
    // Slow requests have no key that must be unique, so each one that can be read is kept.
    const auto any = [](const SlowRequest&, const std::string&) { return true; };
    // In the order written, but the kind names before the connections:
    // timeline items point into them.
    const auto& totals = Model::totalFigures();
    // One chain of &&: the first part that fails stops the rest, so the error text stays that of
    // the first fault. readConnections() gets the sizes of files_ and kindNames_, which is why
    // both must be filled further left.
    return readStateFigures(in, totals, v, m, at, 1, 4) && readSessions(in, v, at, m.sessions_) &&
           readStateFigures(in, totals, v, m, at, 5, 6) && readTexts(in, v, "kindNames", at, 65536, m.kindNames_) &&
           readConnections(in, v, at, m.files_.size(), m.kindNames_.size(), m.connections_) &&
           readStateFigures(in, totals, v, m, at, 7, 14) && readKinds(in, v, at, m.kinds_) &&
           readRecords(in, v, "statements", at, Limits::statements, statementFigures(), m.statements_, statement) &&
           readRecords(in, v, "errorGroups", at, Limits::errorGroups, errorGroupFigures(), m.errorGroups_, group) &&
           readStateFigures(in, totals, v, m, at, 15, 15) &&
           readRecords(in, v, "slow", at, Limits::slowRequests, slowFigures(), m.slow_, any) &&
           readStateFigures(in, totals, v, m, at, 16, 18) &&
           readProblems(in, v, at, m.problemCounts_, m.problemPlaces_) &&
           readAttribution(in, v, at, m.files_.size(), m.attribution_) &&
           (v.find("capped") == nullptr || in.flag(v, "capped", m.capped_, at));
}

namespace {

// Hashes as 16 hex digits.
std::string hex(uint64_t h) {
    // Filled with zeros and written from the right, so the length is 16 for every value: 255 gives
    // fourteen zeros and then "ff".
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) s[(size_t)i] = kHex[h & 15];
    return s;
}

// The opposite of hex(), and as strict: exactly 16 digits in lower case, no prefix and no shorter
// form.
bool readHash(StateIn& in, const JsonValue& v, const char* name, uint64_t& h, const std::string& at) {
    std::string s;
    if (!in.text(v, name, s, at)) return false;
    h = 0;
    for (char c : s) {
        const char* d = strchr(kHex, c);
        // strchr() also finds the zero that ends kHex, so a zero character in the text needs its
        // own check or it would count as a digit of value 16. The length is tested here too, so
        // that a text of the wrong length stops at its first character.
        if (d == nullptr || c == 0 || s.size() != 16) return in.fail(at + "." + name, "16 hex digits should be here");
        h = h << 4 | (uint64_t)(d - kHex);
    }
    // Reached with a wrong length only for an empty text, as the loop did not run for it.
    return s.size() == 16 || in.fail(at + "." + name, "16 hex digits should be here");
}

// The hashes go out as text because a JSON number does not carry all 64 bits in many readers; the
// sizes and offsets go out as plain counts.
void writeMark(StateOut& o, const InputMark& m) {
    o.open('{');
    o.key("identity");
    // An identity that is not known is written as null, not as two zeros, which could be taken for
    // a real device and index.
    if (m.identity.known) {
        o.open('[');
        o.count(m.identity.device);
        o.count(m.identity.index);
        o.close(']');
    } else {
        o.null();
    }
    o.key("size").count(m.size);
    o.key("offset").count(m.offset);
    o.key("headBytes").count(m.headBytes);
    o.key("headHash").text(hex(m.headHash));
    o.key("tailBytes").count(m.tailBytes);
    o.key("tailHash").text(hex(m.tailHash));
    o.close('}');
}

bool readMark(StateIn& in, const JsonValue& v, const std::string& at, InputMark& m) {
    const JsonValue* identity = in.member(v, "identity", at);
    if (identity == nullptr) return false;
    // Null leaves identity.known as it is in the new record; the member itself must be there, as
    // in.member() fails without it.
    if (!identity->isNull()) {
        const std::vector<JsonValue>* t = in.tuple(*identity, 2, at + ".identity");
        if (t == nullptr || !in.count64((*t)[0], m.identity.device, at + ".identity") ||
            !in.count64((*t)[1], m.identity.index, at + ".identity"))
            return false;
        m.identity.known = true;
    }
    if (!in.count(v, "size", m.size, at) || !in.count(v, "offset", m.offset, at) ||
        !in.count(v, "headBytes", m.headBytes, at) || !readHash(in, v, "headHash", m.headHash, at) ||
        !in.count(v, "tailBytes", m.tailBytes, at) || !readHash(in, v, "tailHash", m.tailHash, at))
        return false;
    // The head lies within the file and the tail ends at the offset. For a size of 100 and an
    // offset of 80, at most 100 bytes of head and 80 of tail can be right, each also bounded by
    // kHead and kTail. A mark outside these would make later code compare bytes that the input
    // cannot have.
    if (m.offset > m.size || m.headBytes > std::min(m.size, InputMark::kHead) || m.tailBytes > m.offset ||
        m.tailBytes > InputMark::kTail)
        return in.fail(at, "its offset and lengths do not fit its size");
    return true;
}

// A bound of --since/--until to the second, as the state keeps it: "local
// N" or "utc N", N its µs (the key of its minute is kept beside it).
std::string boundText(const TimeBound& b) {
    // An unset bound gives an empty text whatever its other fields hold, which operator== below
    // relies on. The word in front matters: "utc 5" and "local 5" are two different bounds.
    return b.set ? std::string(b.utc ? "utc " : "local ") + std::to_string(b.us) : std::string();
}
bool readBound(StateIn& in, const JsonValue& v, const char* name, TimeBound& b, const std::string& at) {
    // Cleared first, so that a bound missing from the state comes out as not set and does not keep
    // what the caller had.
    b = TimeBound();
    if (v.find(name) == nullptr) return true;
    std::string text;
    if (!in.text(v, name, text, at)) return false;
    const bool utc = text.compare(0, 4, "utc ") == 0, local = text.compare(0, 6, "local ") == 0;
    const std::string digits = text.substr(utc ? 4 : 6);
    char* end = nullptr;
    const long long us = (utc || local) && !digits.empty() ? strtoll(digits.c_str(), &end, 10) : 0;
    if (end == nullptr || *end != '\0') return in.fail(at + "." + name, "\"local N\" or \"utc N\" should be here");
    b.set = true;
    b.utc = utc;
    b.us = us;
    return true;
}

// The options are kept because the figures depend on them: a model filtered for one user or
// collected with one slow limit cannot answer for another.
void writeOptions(StateOut& o, const FigureOptions& f) {
    o.open('{');
    o.key("connection").text(f.filter.connection);
    o.key("dbms").text(f.filter.dbms);
    o.key("user").text(f.filter.user);
    o.key("since").text(f.filter.since);
    o.key("until").text(f.filter.until);
    // The exact bounds are written only when set; readBound() takes a missing member for an unset
    // bound.
    if (f.filter.sinceAt.set) o.key("sinceAt").text(boundText(f.filter.sinceAt));
    if (f.filter.untilAt.set) o.key("untilAt").text(boundText(f.filter.untilAt));
    o.key("slowMs");
    // UINT64_MAX stands for no slow limit and is written as null, so that it cannot be confused
    // with a limit somebody gave. readOptions() turns null back into it.
    if (f.slowMs == UINT64_MAX)
        o.null();
    else
        o.count(f.slowMs);
    o.key("codePage").count((uint64_t)f.codePage);
    o.close('}');
}

// Fills f member by member and stops at the first fault, so f is of use only after true.
bool readOptions(StateIn& in, const JsonValue& v, FigureOptions& f) {
    const std::string at = "options";
    if (!v.isObject()) return in.fail(at, "an object should be here");
    if (!in.text(v, "connection", f.filter.connection, at) || !in.text(v, "dbms", f.filter.dbms, at) ||
        !in.text(v, "user", f.filter.user, at) || !in.text(v, "since", f.filter.since, at) ||
        !in.text(v, "until", f.filter.until, at) || !readBound(in, v, "sinceAt", f.filter.sinceAt, at) ||
        !readBound(in, v, "untilAt", f.filter.untilAt, at))
        return false;
    const JsonValue* slow = in.member(v, "slowMs", at);
    if (slow == nullptr) return false;
    // Null and missing are different things here: null means no limit, a missing member was
    // refused just above.
    if (slow->isNull())
        f.slowMs = UINT64_MAX;
    else if (!in.count(*slow, f.slowMs, at + ".slowMs"))
        return false;
    uint64_t codePage = 0;
    if (!in.count(v, "codePage", codePage, at)) return false;
    // Only these two are taken, since a model is later made with a plain yes or no for code page
    // 932; another number would be treated as 1252 without notice.
    if (codePage != 1252 && codePage != 932) return in.fail(at + ".codePage", "should be 1252 or 932");
    f.codePage = (int)codePage;
    return true;
}

}  // namespace

// Bounds are compared by their text, so two unset ones are equal even if their unused fields
// differ, while set ones must agree in both the kind of time and the µs. A new option that changes
// the figures has to be added here as well as to writeOptions() and readOptions().
bool operator==(const FigureOptions& a, const FigureOptions& b) {
    return a.filter.connection == b.filter.connection && a.filter.dbms == b.filter.dbms &&
           a.filter.user == b.filter.user && a.filter.since == b.filter.since && a.filter.until == b.filter.until &&
           boundText(a.filter.sinceAt) == boundText(b.filter.sinceAt) &&
           boundText(a.filter.untilAt) == boundText(b.filter.untilAt) && a.slowMs == b.slowMs &&
           a.codePage == b.codePage;
}

// Gives the options in the form of the command line, for messages. Those at their default are left
// out: a connection "A" with a slow limit of 500 gives "--connection A --slow 500".
std::string describe(const FigureOptions& o) {
    std::string s;
    auto add = [&s](const char* name, const std::string& v) {
        if (!v.empty()) s += std::string(s.empty() ? "" : " ") + name + " " + v;
    };
    add("--connection", o.filter.connection);
    add("--dbms", o.filter.dbms);
    add("--user", o.filter.user);
    // A bound to the second, as requests with time stamps are chosen by it.
    auto bound = [](const std::string& key, const TimeBound& b, const char* word) {
        // With no exact bound the key is shown alone, and add() drops it when it is empty too.
        if (!b.set) return key;
        // "from" and "before" tell how the ends count: the since bound is part of the span, the
        // until bound is not.
        return key + " (" + word + " " + localTime(b.us, 0, TimeForm::second) + (b.utc ? " UTC)" : ")");
    };
    add("--since", bound(o.filter.since, o.filter.sinceAt, "from"));
    add("--until", bound(o.filter.until, o.filter.untilAt, "before"));
    if (o.slowMs != UINT64_MAX) add("--slow", std::to_string(o.slowMs));
    if (o.codePage != 1252) add("--codepage", std::to_string(o.codePage));
    return s.empty() ? "(none)" : s;
}

// Goes through ModelState because the lists of names and sources are private to the model.
void renameInput(Model& m, const std::string& name) { ModelState::rename(m, name); }

// The result can go back through readFiguresText(), where every file then gets an empty source.
std::string figuresJson(const Model& m) {
    StateOut o;
    ModelState::write(o, m, false);
    return o.s;
}

// The options must be those the figures were made with: they are not in the text, and the model is
// made anew from them before it is filled.
bool readFiguresText(const std::string& text, const FigureOptions& options, Model& m, std::string& error) {
    JsonValue v;
    std::string why;
    if (!JsonValue::parse(text, v, why)) {
        error = "not figures: " + why;
        return false;
    }
    // Replaces whatever m held, so that read() starts with empty lists and indexes.
    m = Model(options.filter, options.slowMs, options.codePage == 932);
    StateIn in(error);
    return ModelState::read(in, v, "figures", m);
}

// The text of one input, complete in itself, so that it can be made while its model is at hand and
// the model then dropped; stateJsonPieces() puts it in unchanged.
std::string inputJson(const InputRecord& r, const Model& figures) {
    StateOut o;
    o.open('{');
    o.key("path").text(r.path);
    o.key("mark");
    if (r.marked)
        writeMark(o, r.mark);
    else
        o.null();
    o.key("figures");
    ModelState::write(o, figures);
    o.key("reader");
    // Version 0 means that no reader section was kept, and is written as null. readInput()
    // therefore refuses a written version of 0.
    if (r.reader.version == 0) {
        o.null();
    } else {
        o.open('{');
        o.key("version").count(r.reader.version);
        o.key("data").text(r.reader.data);
        o.close('}');
    }
    // The two findings go together, and the first decides: when it is empty neither is written.
    // readInput() in turn asks for both as soon as it sees the first.
    if (!r.findings.empty()) o.key("findings").text(r.findings), o.key("findingsAtMark").text(r.findingsAtMark);
    o.close('}');
    return o.s;
}

// The state's text in pieces, handed to out as they are made: the head,
// then each input as it is, then the end; never joined into one text.
void stateJsonPieces(const FigureOptions& options, const std::vector<std::string>& inputs,
                     const std::function<void(const std::string&)>& out) {
    StateOut o;
    o.open('{');
    o.key("format").text(kStateFormat);
    o.key("version").count((uint64_t)kStateVersion);
    o.key("options");
    writeOptions(o, options);
    o.key("inputs").open('[');
    // The object and the array are still open in this piece; the last piece closes them by hand,
    // as o is not used again.
    out(o.s);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The comma goes before each input but the first, so none is left over at the end. Two
        // inputs A and B come out as a line with A, then a line with a comma and B.
        out(i == 0 ? "\n" : "\n,");
        out(inputs[i]);
    }
    // Closes "inputs" and the outer object, in that order. A member added after the inputs would
    // have to go between the two brackets.
    out("]}\n");
}

// For callers that want the whole text in memory; the pieces are the same ones that writeState()
// puts in the file.
std::string stateJson(const FigureOptions& options, const std::vector<std::string>& inputs) {
    std::string text;
    stateJsonPieces(options, inputs, [&text](const std::string& piece) { text += piece; });
    return text;
}

namespace {

// One element of "inputs", read whole (its figures as a model).
bool readInput(StateIn& in, const JsonValue& e, const FigureOptions& o, const std::string& at, LoadedInput& input) {
    // Path, mark and reader are read before the figures, so a fault in these small parts shows
    // before the large one is built.
    InputRecord& r = input.record;
    if (!in.text(e, "path", r.path, at)) return false;
    const JsonValue* mark = in.member(e, "mark", at);
    if (mark == nullptr) return false;
    // A null mark is a valid state of an input and only leaves it unmarked; a mark that is there
    // must be right in all its parts.
    r.marked = !mark->isNull();
    if (r.marked && !readMark(in, *mark, at + ".mark", r.mark)) return false;
    const JsonValue* reader = in.member(e, "reader", at);
    if (reader == nullptr) return false;
    if (!reader->isNull()) {
        uint64_t v = 0;
        if (!in.count(*reader, "version", v, at + ".reader") ||
            !in.text(*reader, "data", r.reader.data, at + ".reader"))
            return false;
        // 0 is what a record without a reader section holds, so it cannot stand as a version here.
        // The upper end keeps the cast below from cutting the number: 4294967297 would become 1.
        // Whether this reader knows the version is not decided here.
        if (v == 0 || v > UINT32_MAX) return in.fail(at + ".reader.version", "should be 1 or more");
        r.reader.version = (uint32_t)v;
    }
    if (e.find("findings") != nullptr &&
        (!in.text(e, "findings", r.findings, at) || !in.text(e, "findingsAtMark", r.findingsAtMark, at)))
        return false;
    const JsonValue* figures = in.member(e, "figures", at);
    if (figures == nullptr) return false;
    // A new model for every input, made with the options of the state; this is why the options
    // must be read before any input.
    input.figures.reset(new Model(o.filter, o.slowMs, o.codePage == 932));
    // No files are known until read() has this input's own list; a count from elsewhere would let
    // indexes pass that point at nothing.
    in.files = 0;
    return ModelState::read(in, *figures, at + ".figures", *input.figures);
}

// The state's members but its inputs, checked once all of them are read.
bool readHead(const JsonValue* format, const JsonValue* version, const JsonValue* options, State& state,
              std::string& error) {
    // A null pointer means that the member was missing. The format comes first, so that a foreign
    // file is called that and not one of a wrong version.
    if (format == nullptr || !format->isString() || format->text() != kStateFormat) {
        error = "not a state file of tracereport (no \"format\": \"" + std::string(kStateFormat) + "\")";
        return false;
    }
    if (version == nullptr || !version->isCount() || version->count() == 0) {
        error = "the state's version is missing or not a number";
        return false;
    }
    // Only the very same version is read. Older and newer ones are both refused, and the hint in
    // brackets is added only for a newer one.
    if (version->count() != (uint64_t)kStateVersion) {
        error = "a state of version " + std::to_string(version->count()) + "; this tracereport reads version " +
                std::to_string(kStateVersion) +
                (version->count() > (uint64_t)kStateVersion ? " (a newer one made it)" : "");
        return false;
    }
    StateIn in(error);
    if (options == nullptr) return in.fail("state", "\"options\" is missing");
    return readOptions(in, *options, state.options);
}

// The state from a stream, one input at a time: its outer object member by
// member, each input whole by itself. Inputs written before the options
// (by hand) are gone over for their form first and read once the options
// are known.
bool readStateStream(JsonStream& s, State& state, std::string& error) {
    // For faults in the JSON itself: takes the stream's own error. Faults in the contents set
    // error where they are found.
    auto broken = [&] {
        error = "not a state file: " + s.error();
        return false;
    };
    // Inputs are appended one by one below, so those of an earlier reading must go first.
    state.inputs.clear();
    // Something other than an object is still read to its end, so that the message can tell a text
    // that is broken JSON from one that is JSON but no state.
    if (s.peek() != '{') {
        JsonValue v;
        if (!s.value(v)) return broken();
        // peek() gives a negative number at the end of the text, so 0 or more means that something
        // follows the value. The comma form sets error and returns false in one statement, as in
        // several places below.
        if (s.peek() >= 0)
            return error =
                       "not a state file: text after the end of the JSON value at byte " + std::to_string(s.position()),
                   false;
        error = "not a state file of tracereport (no \"format\": \"" + std::string(kStateFormat) + "\")";
        return false;
    }
    s.take('{');
    JsonValue format, version, options;
    std::set<std::string> names;
    // Stays false when the inputs come before format, version or options, or when one of these is
    // missing or null; the end of the function then does the checks and the reading.
    bool headRead = false;
    uint64_t inputsAt = 0;  // where the inputs begin, when they come before the rest
    bool inputsSeen = false;
    // The inputs: read when the head is, else only gone over.
    auto inputs = [&](bool read) {
        // A text that ends here is reported as cut short, since "an array should be here" would
        // send the reader after the wrong fault.
        if (!s.take('[')) {
            if (s.cutShort()) return broken();
            return error = "state.inputs: an array should be here", false;
        }
        // The empty array is taken care of before the loop, which expects a value first. Thus a
        // comma with nothing after it is still refused, as no value follows it.
        if (s.peek() == ']') return s.take(']');
        for (size_t i = 0;; ++i) {
            const std::string at = "inputs[" + std::to_string(i) + "]";
            JsonValue e;
            // One input is in memory as JSON at a time, and it is gone before the next is read;
            // only its model and record stay. With a large state this keeps the memory far below
            // that of the whole text.
            if (!s.value(e)) return s.cutShort() ? broken() : (error = at + ": " + s.error(), false);
            if (read) {
                LoadedInput input;
                StateIn in(error);
                if (!readInput(in, e, state.options, at, input)) return false;
                state.inputs.push_back(std::move(input));
            }
            if (s.peek() == ']') return s.take(']');
            if (!s.take(',')) return broken();
        }
    };
    if (s.peek() != '}') {
        for (;;) {
            std::string name;
            if (!s.name(name)) return broken();
            // The check also guards the order of reading: once inputs were read with the options,
            // a second "options" cannot replace them, and a second "inputs" cannot add to the
            // list.
            if (!names.insert(name).second)
                return error = "not a state file: the member " + jsonQuoted(name) + " is given twice (at byte " +
                               std::to_string(s.position()) + ")",
                       false;
            if (name == "inputs") {
                inputsSeen = true;
                // A member that was written as null counts as not there yet, so the decision falls
                // to readHead() at the end, which refuses it with the right message.
                headRead = !format.isNull() && !version.isNull() && !options.isNull();
                // The head is checked before the first input is read, so a state of another
                // version is refused at once and not after an error in inputs of a form unknown
                // here.
                if (headRead && !readHead(&format, &version, &options, state, error)) return false;
                // The name has been read and the '[' not yet, which is where the lambda begins;
                // seeking back to it lets the same code run a second time.
                inputsAt = s.position();
                if (!inputs(headRead)) return false;
            } else {
                JsonValue v;
                // A member of an unknown name is read for its form and dropped, so an additional
                // one does not make the state unreadable.
                if (!s.value(v)) return broken();
                if (name == "format") format = std::move(v);
                if (name == "version") version = std::move(v);
                if (name == "options") options = std::move(v);
            }
            if (s.peek() == '}') break;
            if (!s.take(',')) return broken();
        }
    }
    s.take('}');
    // Checked on the first pass over the text, also when the inputs are read again below; the
    // second pass stops at the end of the inputs.
    if (s.peek() >= 0)
        return error = "not a state file: text after the end of the JSON value at byte " + std::to_string(s.position()),
               false;
    if (!headRead) {
        // The set of names tells a missing member (null pointer) from one written as null (pointer
        // to a null value), which an empty JsonValue alone could not.
        if (!readHead(names.count("format") ? &format : nullptr, names.count("version") ? &version : nullptr,
                      names.count("options") ? &options : nullptr, state, error))
            return false;
        if (!inputsSeen) return error = "state: \"inputs\" is missing", false;
        // The second pass, now with the options known. The first one kept nothing, so no input is
        // in the list twice.
        if (!s.seek(inputsAt) || !inputs(true)) return false;
    }
    return true;
}

}  // namespace

// The same reading as from a file, with the text as the stream; error comes without the name of a
// file.
bool readStateText(const std::string& text, State& state, std::string& error) {
    JsonStream s(text);
    return readStateStream(s, state, error);
}

// Adds the path to every error. state is of use only after true, as inputs read before a fault
// stay in it.
bool readState(const std::string& path, State& state, std::string& error) {
    std::string why;
    FILE* f = openRegularFile(path, kStateMaxBytes, why);
    if (f == nullptr) {
        error = "cannot read the state " + path + ": " + why;
        return false;
    }
    JsonStream s(f);
    const bool ok = readStateStream(s, state, error);
    // Asked before fclose(), after which f may not be used. A failed read looks to the stream like
    // a text that ends early, so this is looked at before ok: otherwise a disk error would be
    // reported as a damaged state.
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        error = "cannot read the state " + path + ": " + reasonOf(errno);
        return false;
    }
    if (!ok) {
        error = "the state " + path + " cannot be used: " + error;
        return false;
    }
    return true;
}

// Writes the whole state beside the old one and then puts it in its place, so that a fault while
// writing leaves the old state as it was.
bool writeState(const std::string& path, const FigureOptions& options, const std::vector<std::string>& inputs,
                std::string& error) {
    // For "run.state" this is "run.state.new": in the same folder, so that the move is a change of
    // name and not a copy. Two runs writing the same state at once would share this file.
    const std::string temporary = path + ".new";
    {
        errno = 0;
        // Binary, so that line ends are written as they are on Windows too, and truncated, so that
        // nothing is left of a file from a run that was broken off. The block ends the life of f,
        // which closes the file before it is moved; Windows does not move a file that is open in
        // this way.
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        stateJsonPieces(options, inputs, [&f](const std::string& piece) { f << piece; });
        // Flushed before the check: what is still in the buffer could fail later, when f is closed
        // and nobody looks at it any more. A failed write of an earlier piece stays marked in the
        // stream, so one check is enough for all of them.
        f.flush();
        if (!f) {
            error = "cannot write the state " + path + " (as " + temporary + "): " + notWrittenWhy(temporary, errno);
            remove(temporary.c_str());
            return false;
        }
    }
#ifdef _WIN32
    // The C function rename() fails on Windows when the target exists, so the call that can
    // replace a file is used there.
    const bool moved = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    // On POSIX systems rename() replaces an existing target in one step: others see either the old
    // state or the new one.
    const bool moved = rename(temporary.c_str(), path.c_str()) == 0;
#endif
    if (!moved) {
        error = "cannot write the state " + path + " (it stays as it was; the new one is not kept)";
        // Without this the temporary file would stay beside the old state, though the message says
        // that it is not kept.
        remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tracereport
