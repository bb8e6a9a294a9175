// Reading a baseline: the JSON parsed, its form checked, and the figures a
// comparison needs taken from it, every one checked for its type, so that
// a damaged file is refused rather than compared as zeros.
#include "tools/tracereport/compare/baseline.h"

#include <errno.h>
#include <stdio.h>

#include <map>
#include <set>
#include <tuple>

#include "tools/tracereport/base/file_identity.h"
#include "tools/tracereport/base/json_reader.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/base/statement_id.h"

namespace tracereport {
namespace {

// Takes a report from a path to a filled Baseline in layers: readBaseline loads the file,
// readBaselineText checks the outer form, and readFigures walks the lists through readList before
// readDbms sums the connections. The layers share one error string. The innermost failure writes
// the reason, and the callers put their own context in front of it, so the finished message reads
// from the file down to the faulty item. The stamped flag has to be settled from the totals before
// a list is read, because the reading of the µs figures depends on it. On failure the Baseline may
// be left partly filled.
const char kFormat[] = "tracereport/1";

// Builds the place used in messages, counted from 0: item("statements", 5) gives "statements[5]".
std::string item(const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// The items of a list, each an object read by read(item, its place).
template <class Read>
bool readList(std::string& error, const std::vector<JsonValue>& list, const char* name, Read read) {
    // Stops at the first bad item. Only the wrong type is reported here; a read that returns false
    // must have set error itself.
    for (size_t i = 0; i < list.size(); ++i) {
        const JsonValue& v = list[i];
        if (!v.isObject()) return error = item(name, i) + " should be an object", false;
        if (!read(v, i, item(name, i))) return false;
    }
    return true;
}

// The connections' figures summed by their DBMS and its engine.
bool readDbms(JsonReader& in, std::string& error, const std::vector<JsonValue>& connections, Baseline& b) {
    // Maps a name to its index in b.dbms. An index stays valid when push_back moves the vector's
    // elements, where a pointer would not.
    std::map<std::string, size_t> dbms;
    return readList(error, connections, "connections", [&](const JsonValue& v, size_t i, const std::string& at) {
        Connection x;
        std::string name;
        if (!in.text(v, "dbms", name, at) ||
            !readShownFigures(in, connectionFigures(), inBaseline, v, x, at, b.stamped))
            return false;
        // The engine behind the DBMS, as the run's side names it (reports
        // made before it was shown have none).
        if (v.find("driver") != nullptr) {
            // x.info.dbms must be set before engine() is asked, as the run's side gets its key
            // from engine() too. If the two sides were named differently, one DBMS would appear as
            // two rows, each with figures on one side only.
            if (!in.text(v, "driver", x.info.driver, at)) return false;
            x.info.dbms = name;
            name = x.info.engine();
        }
        auto it = dbms.find(name);
        if (it == dbms.end()) {
            dbms[name] = b.dbms.size();
            b.dbms.push_back({name, x.requests, x.ms, x.errors, x.us});
            return true;
        }
        // The connections of one DBMS summed: refused where the sum goes
        // beyond what a JSON number holds exactly.
        BaselineTotals& d = b.dbms[it->second];
        // The chain stops at the first sum that fails and names that figure. Earlier figures of
        // this connection may already have been added to d by then, which does no harm because the
        // whole read is refused.
        const char* beyond = !addExactly(d.requests, x.requests) ? "requests"
                             : !addExactly(d.ms, x.ms)           ? "ms"
                             : !addExactly(d.errors, x.errors)   ? "errors"
                             : !addExactly(d.us, x.us)           ? "us"
                                                                 : nullptr;
        if (beyond == nullptr) return true;
        // The connection named is the one at which the running sum crossed the limit, not
        // necessarily one with a large figure of its own.
        error = item("connections", i) + "." + beyond + ": the sum over the connections of " + jsonQuoted(name) +
                " goes beyond 2^53";
        return false;
    });
}

bool readFigures(const JsonValue& root, Baseline& b, std::string& error) {
    JsonReader in(error, true);
    // Each lookup runs only if the one before it succeeded, so error keeps the first reason. A
    // non-null connections therefore proves that the other four pointers are set too, which is why
    // the single test below is enough before they are dereferenced.
    const JsonValue* totals = in.object(root, "totals", "");
    const std::vector<JsonValue>* statements = totals == nullptr ? nullptr : in.list(root, "statements", "");
    const std::vector<JsonValue>* kinds = statements == nullptr ? nullptr : in.list(root, "kinds", "");
    const std::vector<JsonValue>* errors = kinds == nullptr ? nullptr : in.list(root, "errors", "");
    const std::vector<JsonValue>* connections = errors == nullptr ? nullptr : in.list(root, "connections", "");
    if (connections == nullptr || !in.count(*totals, "requests", b.totals.requests, "totals") ||
        !in.count(*totals, "databaseMs", b.totals.ms, "totals") ||
        !in.count(*totals, "errors", b.totals.errors, "totals") ||
        !in.count(*totals, "statements", b.statementCount, "totals"))
        return false;

    // Its statements' µs figures are of time stamps where its run had them.
    const bool stamped = b.stamped = totals->find("stampedRequests") != nullptr;
    if (stamped && !in.count(*totals, "databaseUs", b.totals.us, "totals")) return false;
    // A statement, a kind or an error kind listed twice is no report's.
    std::map<std::string, size_t> fingerprints, kindNames;
    std::map<std::tuple<int64_t, int64_t, std::string>, size_t> errorKinds;
    // Reports the later item and points back to the first: a fingerprint at 2 and again at 5 gives
    // "statements[5]: the fingerprint ... is listed twice (also statements[2])".
    auto twice = [&error](const std::string& what, size_t first, size_t i, const char* list) {
        error = item(list, i) + ": " + what + " is listed twice (also " + item(list, first) + ")";
        return false;
    };
    const bool read = readList(error, *statements, "statements",
                               [&](const JsonValue& v, size_t i, const std::string& at) {
                                   StatementLine s;
                                   if (!readShownFigures(in, statementFigures(), inBaseline, v, s, at, stamped))
                                       return false;
                                   // The id and the means are worked out from the fingerprint,
                                   // calls and times rather than read, so they cannot disagree
                                   // with the figures they come from.
                                   s.id = statementIdOfUtf8(s.fingerprint);
                                   s.meanMs = meanOf(s.ms, s.calls);
                                   s.meanUs = meanOf(s.us, s.calls);
                                   s.stamped = stamped;
                                   // emplace leaves an existing entry alone, so the map still
                                   // holds the first item's index for the message.
                                   if (!fingerprints.emplace(s.fingerprint, i).second)
                                       return twice("the fingerprint " + jsonQuoted(s.fingerprint),
                                                    fingerprints[s.fingerprint], i, "statements");
                                   b.statements.push_back(std::move(s));
                                   return true;
                               }) &&
                      readList(error, *kinds, "kinds",
                               [&](const JsonValue& v, size_t i, const std::string& at) {
                                   KindStats k;
                                   std::string name;
                                   if (!in.text(v, "kind", name, at) ||
                                       !readShownFigures(in, kindFigures(), inBaseline, v, k, at, stamped))
                                       return false;
                                   if (!kindNames.emplace(name, i).second)
                                       return twice("the kind " + jsonQuoted(name), kindNames[name], i, "kinds");
                                   b.kinds.push_back({name, k.requests, k.ms, k.errors, k.us});
                                   return true;
                               }) &&
                      readList(error, *errors, "errors", [&](const JsonValue& v, size_t i, const std::string& at) {
                          ErrorGroup e;
                          if (!readShownFigures(in, errorGroupFigures(), inBaseline, v, e, at)) return false;
                          // The same three fields form the key in compareErrors, so a baseline
                          // accepted here has one entry for each key there.
                          const auto key = std::make_tuple(e.code, e.rc, e.message);
                          if (!errorKinds.emplace(key, i).second)
                              return twice("the error kind", errorKinds[key], i, "errors");
                          b.errors.push_back(std::move(e));
                          return true;
                      });
    // Evaluated left to right and stopped at the first failure, so a later step cannot overwrite
    // the reason an earlier one gave.
    return read && readDbms(in, error, *connections, b) && readBaselineFindings(root, b.findings, error);
}

}  // namespace

bool readBaselineText(const std::string& text, Baseline& b, std::string& error) {
    error.clear();
    // The cheap tests come before the parser, so that blank text or a plain text report gets a
    // message of its own instead of a syntax error.
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return error = "it is empty", false;
    if (text[first] != '{') return error = "it is not a JSON report (write one with tracereport --json FILE)", false;
    JsonValue root;
    std::string why;
    if (!JsonValue::parse(text, root, why)) return error = "it is damaged: " + why, false;
    // The form is checked before any figure is read. A report of another form is then told to be
    // written anew, rather than called damaged for a field it lacks.
    const JsonValue* format = root.find("format");
    if (format == nullptr || !format->isString())
        return error = "it has no \"format\": not a JSON report of tracereport", false;
    if (format->text() != kFormat)
        return error = "its form \"" + format->text() + "\" is not \"" + kFormat +
                       "\", the one this tracereport reads: write the baseline anew with tracereport --json",
               false;
    if (!readFigures(root, b, error)) {
        // With the prefix readBaseline adds, a full message reads: "the baseline run.json is
        // refused: it is damaged: statements[3] should be an object".
        error = "it is damaged: " + error;
        return false;
    }
    return true;
}

bool readBaseline(const std::string& path, Baseline& b, std::string& error) {
    // Set before anything can fail, so b.path names the file even when the read is refused.
    b.path = path;
    std::string why;
    FILE* f = openRegularFile(path, kBaselineMaxBytes, why);
    if (f == nullptr) {
        error = "cannot read the baseline " + path + ": " + why;
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, and
    // must be asked before fclose ends the stream.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) {
        error = "cannot read the baseline " + path + ": " + reasonOf(errno);
        return false;
    }
    if (!readBaselineText(text, b, error)) {
        error = "the baseline " + path + " is refused: " + error;
        return false;
    }
    return true;
}

}  // namespace tracereport
