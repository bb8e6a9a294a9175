// The findings of a run against its baseline's, and the comparison's lines
// of them in the three outputs. Findings are matched by kind and statement
// ids; those of several connections with one key are summed, as a run with
// another number of connections may have the same pattern.
#include "tools/tracereport/compare/findings_compare.h"

#include <algorithm>
#include <map>

#include "tools/tracereport/base/json_reader.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

// One wording for all three outputs; the JSON gives it as the reason under "why".
const char kNotCompared[] =
    "findings not compared: the baseline lists none (a report written before reports listed their findings)";

// The kind followed by the ids, each after a space: kind "a" with statements "x" and "y" gives "a
// x y". The order of the ids counts, so "a y x" is another key.
std::string keyOf(const FindingFigures& f) {
    std::string k = f.kind;
    for (const std::string& s : f.statements) k += " " + s;
    return k;
}

// Sums findings that share a key. Zero findings marks a side still empty, and the first one added
// gives it its kind and statements. Two findings with counts 10 and 5 and with 40 and 20 ms become
// findings 2, count 15, ms 60.
void addInto(FindingFigures& to, const FindingFigures& f) {
    if (to.findings == 0) to.kind = f.kind, to.statements = f.statements;
    to.findings += f.findings, to.count += f.count, to.ms += f.ms;
}

// Turns the name back into the enum's number, so that findings sort in the order of the kinds and
// not by the alphabet. A name that is not known gets kFindingKinds.
int kindRank(const std::string& name) {
    FindingKind k;
    return findingKindOf(name, k) ? (int)k : kFindingKinds;
}

// A finding may name no statement; the dash keeps its column from being blank.
std::string ids(const FindingFigures& f) {
    std::string s;
    for (const std::string& id : f.statements) s += (s.empty() ? "" : " ") + id;
    return s.empty() ? std::string("-") : s;
}

// The member pointer lets one function serve both the count and the ms. A side without findings
// shows a dash, which sets it apart from a measured 0.
std::string side(const FindingFigures& f, uint64_t FindingFigures::*field) {
    return f.findings == 0 ? std::string("-") : std::to_string(f.*field);
}

// Null for a side that lacks the finding, an object otherwise, so the key is present in both
// cases.
void jsonSide(JsonWriter& j, const char* name, const FindingFigures& f) {
    j.key(name);
    if (f.findings == 0) return j.null();
    j.open('{');
    j.key("findings").count(f.findings);
    j.key("count").count(f.count);
    j.key("ms").count(f.ms);
    j.close('}');
}

}  // namespace

const char* findingChangeName(FindingChange c) {
    // Indexed by the enum's value, so the names must stay in the order of FindingChange.
    // compareFindings sorts by that same value.
    static const char* const names[] = {"new", "gone", "still there"};
    return names[(int)c];
}

uint64_t FindingsComparison::count(FindingChange c) const {
    uint64_t n = 0;
    // The comparison yields 0 or 1, which is added up.
    for (const FindingComparison& f : list) n += f.change == c;
    return n;
}

// Returns false with a message in error when the list is malformed. Entries read up to that point
// stay in out, so a caller must not use it after a failure.
bool readBaselineFindings(const JsonValue& root, BaselineFindings& out, std::string& error) {
    out = BaselineFindings();
    // A baseline without the member is no error: it leaves listed false, and compareFindings then
    // reports that nothing was compared.
    if (root.find("findings") == nullptr) return true;
    JsonReader in(error, true);
    const std::vector<JsonValue>* list = in.list(root, "findings", "");
    if (list == nullptr) return false;
    // Set before the entries are read, because an empty list also counts as listed: that run had
    // no findings, and those of the later run are then new.
    out.listed = true;
    for (size_t i = 0; i < list->size(); ++i) {
        // The path of the entry for messages, such as "findings[2].statements[0] should be a
        // statement id".
        const std::string at = "findings[" + std::to_string(i) + "]";
        const JsonValue& v = (*list)[i];
        if (!v.isObject()) return error = at + " should be an object", false;
        FindingFigures f;
        // Each entry stands for one finding; addInto sums these ones later, and a 0 would make the
        // side look empty.
        f.findings = 1;
        FindingKind kind;
        if (!in.text(v, "kind", f.kind, at)) return false;
        if (!findingKindOf(f.kind, kind))
            return error = at + ".kind: " + jsonQuoted(f.kind) + " is no kind of finding", false;
        const std::vector<JsonValue>* statements = in.list(v, "statements", at);
        if (statements == nullptr) return false;
        for (size_t k = 0; k < statements->size(); ++k) {
            if (!(*statements)[k].isString())
                return error = at + ".statements[" + std::to_string(k) + "] should be a statement id", false;
            f.statements.push_back((*statements)[k].text());
        }
        if (!in.count(v, "count", f.count, at) || !in.count(v, "ms", f.ms, at)) return false;
        out.list.push_back(std::move(f));
    }
    return true;
}

// Gathers both runs in one map by key, then judges each key by which sides it has. The result
// holds one entry per key, however many findings went into it.
FindingsComparison compareFindings(const BaselineFindings& before, const std::vector<Finding>& after, int codePage) {
    FindingsComparison c;
    c.compared = before.listed;
    // Without this return, each finding of the run would look new and be counted as a regression.
    if (!c.compared) return c;
    std::map<std::string, FindingComparison> byKey;
    for (const FindingFigures& f : before.list) addInto(byKey[keyOf(f)].before, f);
    for (const Finding& f : after) {
        FindingFigures x;
        x.kind = kindInfo(f.kind).name;
        // The run holds the statements' texts while the baseline holds ids, so the texts are
        // turned into ids first; otherwise the keys could not meet.
        for (const std::string& s : f.statements) x.statements.push_back(statementId(s, codePage));
        x.findings = 1, x.count = f.count, x.ms = f.ms;
        addInto(byKey[keyOf(x)].after, x);
    }
    for (auto& kv : byKey) {
        FindingComparison& x = kv.second;
        // Every finding of the run passed its kind's thresholds: one the
        // baseline did not have is a regression.
        x.change = x.before.findings == 0  ? FindingChange::added
                   : x.after.findings == 0 ? FindingChange::gone
                                           : FindingChange::same;
        x.regression = x.change == FindingChange::added;
        c.regressions += x.regression;
        c.list.push_back(x);
    }
    // New ones first, then gone, then still there, as the enum orders them; within a change by
    // kind, then by statement ids. This gives the same order for the same input.
    std::stable_sort(c.list.begin(), c.list.end(), [](const FindingComparison& a, const FindingComparison& b) {
        if (a.change != b.change) return (int)a.change < (int)b.change;
        const int ka = kindRank(a.either().kind), kb = kindRank(b.either().kind);
        if (ka != kb) return ka < kb;
        return a.either().statements < b.either().statements;
    });
    return c;
}

void writeFindingsComparisonText(std::ostream& out, const FindingsComparison& c) {
    if (!c.compared) {
        out << "  " << kNotCompared << "\n";
        return;
    }
    out << "  findings: " << c.count(FindingChange::added) << " new, " << c.count(FindingChange::gone) << " gone, "
        << c.count(FindingChange::same) << " still there\n";
    // A finding still there with the very figures of the baseline is
    // counted, not listed, as statements are.
    uint64_t identical = 0;
    for (const FindingComparison& f : c.list) {
        // Compares the sums alone: a pattern seen on 3 connections before and on 2 now counts as
        // identical if count and ms agree.
        if (f.change == FindingChange::same && f.before.count == f.after.count && f.before.ms == f.after.ms) {
            ++identical;
            continue;
        }
        out << format("  %s finding %-11s %-19s count %-13s ms %-13s statements %s\n", f.regression ? "!" : " ",
                      findingChangeName(f.change), f.either().kind.c_str(),
                      (side(f.before, &FindingFigures::count) + " -> " + side(f.after, &FindingFigures::count)).c_str(),
                      (side(f.before, &FindingFigures::ms) + " -> " + side(f.after, &FindingFigures::ms)).c_str(),
                      ids(f.either()).c_str());
    }
    if (identical != 0)
        out << "  (" << identical << " finding" << (identical == 1 ? "" : "s") << " with identical figures)\n";
}

// Lists the findings with identical figures too, which the text just counts. When nothing was
// compared, a paragraph with the same id takes the table's place.
void writeFindingsComparisonHtml(std::ostream& out, const FindingsComparison& c) {
    if (!c.compared) {
        out << "<p id=\"comparison-findings\" class=\"muted\">" << htmlEscaped(kNotCompared) << "</p>\n";
        return;
    }
    out << "<table id=\"comparison-findings\"><tr><th class=\"t\">change</th><th class=\"t\">finding</th>"
           "<th>count before</th><th>count after</th><th>ms before</th><th>ms after</th>"
           "<th class=\"t\">statements</th></tr>";
    for (const FindingComparison& f : c.list)
        out << "<tr" << (f.regression ? " class=\"warn\"" : "") << "><td class=\"t\">"
            << (f.regression ? "<b>regression</b>: " : "") << findingChangeName(f.change) << "</td><td class=\"t\">"
            << htmlEscaped(f.either().kind) << "</td><td>" << side(f.before, &FindingFigures::count) << "</td><td>"
            << side(f.after, &FindingFigures::count) << "</td><td>" << side(f.before, &FindingFigures::ms)
            << "</td><td>" << side(f.after, &FindingFigures::ms) << "</td><td class=\"t\">"
            << htmlEscaped(ids(f.either())) << "</td></tr>";
    out << "</table>\n";
}

void writeFindingsComparisonJson(JsonWriter& j, const FindingsComparison& c) {
    j.key("findings").open('{');
    j.key("compared").boolean(c.compared);
    // The object is closed here as well, so the writer's nesting holds on both paths. A reader
    // should look at "compared" before it expects "list" or "regressions".
    if (!c.compared) {
        j.key("why").utf8(kNotCompared);
        j.close('}');
        return;
    }
    j.key("regressions").count(c.regressions);
    j.key("list").open('[');
    for (const FindingComparison& f : c.list) {
        j.open('{');
        j.key("kind").utf8(f.either().kind);
        j.key("statements").open('[');
        for (const std::string& s : f.either().statements) j.utf8(s);
        j.close(']');
        j.key("change").utf8(findingChangeName(f.change));
        j.key("regression").boolean(f.regression);
        jsonSide(j, "before", f.before);
        jsonSide(j, "after", f.after);
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

}  // namespace tracereport
