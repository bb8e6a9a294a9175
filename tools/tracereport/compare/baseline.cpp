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
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/base/statement_id.h"

namespace tracereport {
namespace {

const char kFormat[] = "tracereport/1";

// Takes named members of one object, remembering the first one missing or
// of the wrong type.
class Fields {
public:
    Fields(const JsonValue& object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error) {}
    bool count(const char* name, uint64_t& out) {
        const JsonValue* v = get(name);
        if (v == nullptr) return false;
        if (!v->isCount()) return wrong(name, "a whole number of 0 or more");
        out = v->count();
        return true;
    }
    bool integer(const char* name, int64_t& out) {
        const JsonValue* v = get(name);
        if (v == nullptr) return false;
        if (!v->isInteger()) return wrong(name, "a whole number");
        out = v->integer();
        return true;
    }
    bool text(const char* name, std::string& out) {
        const JsonValue* v = get(name);
        if (v == nullptr) return false;
        if (!v->isString()) return wrong(name, "a text");
        out = v->text();
        return true;
    }
    const JsonValue* list(const char* name) {
        const JsonValue* v = get(name);
        if (v == nullptr) return nullptr;
        if (!v->isArray()) return wrong(name, "a list"), nullptr;
        return v;
    }
    const JsonValue* object(const char* name) {
        const JsonValue* v = get(name);
        if (v == nullptr) return nullptr;
        if (!v->isObject()) return wrong(name, "an object"), nullptr;
        return v;
    }

private:
    const JsonValue* get(const char* name) {
        if (!error_.empty()) return nullptr;
        const JsonValue* v = object_.find(name);
        if (v == nullptr) error_ = where_ + name + " is missing";
        return v;
    }
    bool wrong(const char* name, const char* what) {
        error_ = where_ + name + " should be " + what;
        return false;
    }
    const JsonValue& object_;
    std::string where_;
    std::string& error_;
};

std::string item(const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }
std::string at(const char* list, size_t i) { return item(list, i) + "."; }

bool readFigures(const JsonValue& root, Baseline& b, std::string& error) {
    Fields top(root, "", error);
    const JsonValue* totals = top.object("totals");
    const JsonValue* statements = top.list("statements");
    const JsonValue* kinds = top.list("kinds");
    const JsonValue* errors = top.list("errors");
    const JsonValue* connections = top.list("connections");
    if (!error.empty()) return false;

    Fields t(*totals, "totals.", error);
    t.count("requests", b.totals.requests);
    t.count("databaseMs", b.totals.ms);
    t.count("errors", b.totals.errors);
    t.count("statements", b.statementCount);

    // A statement, a kind or an error kind listed twice is no report's.
    std::map<std::string, size_t> fingerprints, kindNames;
    std::map<std::tuple<int64_t, int64_t, std::string>, size_t> errorKinds;
    auto twice = [&error](const std::string& what, size_t first, size_t i, const char* list) {
        error = item(list, i) + ": " + what + " is listed twice (also " + item(list, first) + ")";
        return false;
    };
    for (size_t i = 0; i < statements->items().size() && error.empty(); ++i) {
        const JsonValue& v = statements->items()[i];
        if (!v.isObject()) return error = item("statements", i) + " should be an object", false;
        Fields f(v, at("statements", i), error);
        BaselineStatement s;
        f.text("fingerprint", s.fingerprint);
        f.count("calls", s.calls);
        f.count("totalMs", s.ms);
        f.count("p95Ms", s.p95);
        f.count("errors", s.errors);
        s.id = statementIdOfUtf8(s.fingerprint);
        if (!error.empty()) break;
        if (!fingerprints.emplace(s.fingerprint, i).second)
            return twice("the fingerprint " + jsonQuoted(s.fingerprint), fingerprints[s.fingerprint], i, "statements");
        b.statements.push_back(std::move(s));
    }
    for (size_t i = 0; i < kinds->items().size() && error.empty(); ++i) {
        const JsonValue& v = kinds->items()[i];
        if (!v.isObject()) return error = item("kinds", i) + " should be an object", false;
        Fields f(v, at("kinds", i), error);
        BaselineTotals k;
        f.text("kind", k.name);
        f.count("requests", k.requests);
        f.count("totalMs", k.ms);
        f.count("errors", k.errors);
        if (!error.empty()) break;
        if (!kindNames.emplace(k.name, i).second)
            return twice("the kind " + jsonQuoted(k.name), kindNames[k.name], i, "kinds");
        b.kinds.push_back(std::move(k));
    }
    for (size_t i = 0; i < errors->items().size() && error.empty(); ++i) {
        const JsonValue& v = errors->items()[i];
        if (!v.isObject()) return error = item("errors", i) + " should be an object", false;
        Fields f(v, at("errors", i), error);
        BaselineError e;
        f.integer("code", e.code);
        f.integer("rc", e.rc);
        f.text("message", e.message);
        f.count("count", e.count);
        f.text("kind", e.kind);
        if (!error.empty()) break;
        const auto key = std::make_tuple(e.code, e.rc, e.message);
        if (!errorKinds.emplace(key, i).second) return twice("the error kind", errorKinds[key], i, "errors");
        b.errors.push_back(std::move(e));
    }
    std::map<std::string, size_t> dbms;
    for (size_t i = 0; i < connections->items().size() && error.empty(); ++i) {
        const JsonValue& v = connections->items()[i];
        if (!v.isObject()) return error = item("connections", i) + " should be an object", false;
        Fields f(v, at("connections", i), error);
        BaselineTotals c;
        f.text("dbms", c.name);
        f.count("requests", c.requests);
        f.count("ms", c.ms);
        f.count("errors", c.errors);
        if (!error.empty()) break;
        auto it = dbms.find(c.name);
        if (it == dbms.end()) {
            dbms[c.name] = b.dbms.size();
            b.dbms.push_back(c);
        } else {
            // The connections of one DBMS summed: refused where the sum
            // goes beyond what a JSON number holds exactly.
            BaselineTotals& d = b.dbms[it->second];
            const char* beyond = !addExactly(d.requests, c.requests) ? "requests"
                                 : !addExactly(d.ms, c.ms)           ? "ms"
                                 : !addExactly(d.errors, c.errors)   ? "errors"
                                                                     : nullptr;
            if (beyond != nullptr)
                return error = item("connections", i) + "." + beyond + ": the sum over the connections of " +
                               jsonQuoted(c.name) + " goes beyond 2^53",
                       false;
        }
    }
    return error.empty();
}

}  // namespace

bool readBaselineText(const std::string& text, Baseline& b, std::string& error) {
    error.clear();
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return error = "it is empty", false;
    if (text[first] != '{') return error = "it is not a JSON report (write one with tracereport --json FILE)", false;
    JsonValue root;
    std::string why;
    if (!JsonValue::parse(text, root, why)) return error = "it is damaged: " + why, false;
    const JsonValue* format = root.find("format");
    if (format == nullptr || !format->isString())
        return error = "it has no \"format\": not a JSON report of tracereport", false;
    if (format->text() != kFormat)
        return error = "its form \"" + format->text() + "\" is not \"" + kFormat +
                       "\", the one this tracereport reads: write the baseline anew with tracereport --json",
               false;
    if (!readFigures(root, b, error)) {
        error = "it is damaged: " + error;
        return false;
    }
    return true;
}

bool readBaseline(const std::string& path, Baseline& b, std::string& error) {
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
