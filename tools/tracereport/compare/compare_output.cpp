// The comparison with a baseline in the three outputs: a section at the top
// of the text, the two runs side by side at the top of the page with the
// regressions first, and the "comparison" object of the JSON. Every text
// of a comparison is UTF-8 already.
#include "tools/tracereport/compare/compare_output.h"

#include "tools/tracereport/base/texts.h"

#include <stdio.h>

#include <cmath>

namespace tracereport {
namespace {

std::string n(uint64_t v) { return std::to_string(v); }
std::string signedMs(int64_t v) { return (v > 0 ? "+" : "") + std::to_string(v); }
std::string ratioText(double r) { return std::isfinite(r) ? format("%.2fx", r) : std::string("from 0"); }
std::string pair(const std::string& a, const std::string& b) { return a + " -> " + b; }

std::string thresholdsText(const Thresholds& t) {
    return format("a regression: mean time %.2f times or more and %llu ms or more added, %llu calls or more", t.ratio,
                  (unsigned long long)t.minMs, (unsigned long long)t.minCalls);
}

// "-" for a side without the statement.
std::string side(const StatementChange& c, bool after, uint64_t StatementFigures::*field) {
    const StatementFigures& f = after ? c.after : c.before;
    return f.calls == 0 ? std::string("-") : n(f.*field);
}
bool sameFigures(const StatementChange& s) {
    return sameShownFigures(statementFigures(), inComparison, s.before, s.after, s.before.stamped && s.after.stamped);
}
std::string meanSide(const StatementFigures& f) { return f.calls == 0 ? std::string("-") : format("%.1f", f.meanMs); }

void totalsText(std::ostream& out, const char* title, const std::vector<TotalsChange>& rows) {
    size_t same = 0;
    bool header = false;
    for (const TotalsChange& t : rows) {
        if (t.requestsBefore == t.requestsAfter && t.msBefore == t.msAfter && t.errorsBefore == t.errorsAfter) {
            ++same;
            continue;
        }
        if (!header) {
            out << format("  %-36s %-21s %-21s %8s %s\n", title, "requests", "total ms", "added", "errors");
            header = true;
        }
        out << format("  %-36s %-21s %-21s %8s %s\n", oneLine(t.name, 36).c_str(),
                      pair(n(t.requestsBefore), n(t.requestsAfter)).c_str(), pair(n(t.msBefore), n(t.msAfter)).c_str(),
                      signedMs(t.addedMs()).c_str(), pair(n(t.errorsBefore), n(t.errorsAfter)).c_str());
    }
    if (same != 0) out << "  (" << same << " " << title << (same == 1 ? "" : "s") << " with identical figures)\n";
}

void jsonStatementSide(JsonWriter& j, const StatementFigures& f) {
    if (f.calls == 0) return j.null();
    j.open('{');
    writeShownFigures(j, statementFigures(), inComparison, f, f.stamped);
    j.close('}');
}

void jsonTotalsSide(JsonWriter& j, const char* side, uint64_t requests, uint64_t ms, uint64_t errors) {
    j.key(side).open('{');
    j.key("requests").count(requests);
    j.key("totalMs").count(ms);
    j.key("errors").count(errors);
    j.close('}');
}

void jsonTotals(JsonWriter& j, const TotalsChange& t, const char* nameKey) {
    j.open('{');
    if (nameKey != nullptr) j.key(nameKey).utf8(t.name);
    jsonTotalsSide(j, "before", t.requestsBefore, t.msBefore, t.errorsBefore);
    jsonTotalsSide(j, "after", t.requestsAfter, t.msAfter, t.errorsAfter);
    j.key("addedMs").integer(t.addedMs());
    j.close('}');
}

void jsonTotalsList(JsonWriter& j, const char* name, const std::vector<TotalsChange>& rows, const char* nameKey) {
    j.key(name).open('[');
    for (const TotalsChange& t : rows) jsonTotals(j, t, nameKey);
    j.close(']');
}

void totalsHtml(std::ostream& out, const char* id, const char* title, const std::vector<TotalsChange>& rows) {
    out << "<table id=\"" << id << "\"><tr><th class=\"t\" rowspan=\"2\">" << title
        << "</th><th colspan=\"3\">before</th><th colspan=\"3\">after</th><th rowspan=\"2\">added ms</th></tr>"
           "<tr><th>requests</th><th>ms</th><th>errors</th><th>requests</th><th>ms</th><th>errors</th></tr>";
    for (const TotalsChange& t : rows)
        out << "<tr><td class=\"t\">" << htmlEscaped(t.name) << "</td><td>" << t.requestsBefore << "</td><td>"
            << t.msBefore << "</td><td>" << t.errorsBefore << "</td><td>" << t.requestsAfter << "</td><td>" << t.msAfter
            << "</td><td>" << t.errorsAfter << "</td><td>" << signedMs(t.addedMs()) << "</td></tr>";
    out << "</table>\n";
}

}  // namespace

void writeComparisonText(std::ostream& out, const Comparison& c) {
    out << "Compared with the baseline " << c.baseline << "\n";
    out << "  " << thresholdsText(c.thresholds) << "\n";
    out << "  requests " << pair(n(c.totals.requestsBefore), n(c.totals.requestsAfter)) << ", database time "
        << pair(n(c.totals.msBefore), n(c.totals.msAfter)) << " ms (" << signedMs(c.totals.addedMs()) << "), errors "
        << pair(n(c.totals.errorsBefore), n(c.totals.errorsAfter)) << "\n";
    if (!c.baselineComplete())
        out << "  the baseline lists " << c.baselineListed << " of its " << c.baselineStatements
            << " statements (write it with a larger --top): statements it leaves out are not compared\n";
    out << "  "
        << (c.regressions == 0 ? std::string("no regression")
                               : n(c.regressions) + (c.regressions == 1 ? " regression" : " regressions"))
        << "; statements: " << c.count(Change::slower) << " slower, " << c.count(Change::faster) << " faster, "
        << c.count(Change::added) << " new, " << c.count(Change::gone) << " gone, " << c.count(Change::fewCalls)
        << " with too few calls, " << c.count(Change::same) << " within the thresholds\n";

    bool header = false;
    size_t unchanged = 0;
    for (const StatementChange& s : c.statements) {
        if (!s.regression && sameFigures(s)) {
            ++unchanged;
            continue;
        }
        if (!header) {
            out << format("    %-8s  %-13s %-15s %-19s %8s %-17s %7s %-13s %-9s %s\n", "id", "change", "calls",
                          "total ms", "added", "mean ms", "ratio", "p95 ms", "errors", "fingerprint");
            header = true;
        }
        out << format("  %s %-8s  %-13s %-15s %-19s %8s %-17s %7s %-13s %-9s ", s.regression ? "!" : " ", s.id.c_str(),
                      changeName(s.change),
                      pair(side(s, false, &StatementFigures::calls), side(s, true, &StatementFigures::calls)).c_str(),
                      pair(side(s, false, &StatementFigures::ms), side(s, true, &StatementFigures::ms)).c_str(),
                      signedMs(s.addedMs).c_str(), pair(meanSide(s.before), meanSide(s.after)).c_str(),
                      s.before.calls != 0 && s.after.calls != 0 ? ratioText(s.ratio).c_str() : "-",
                      pair(side(s, false, &StatementFigures::p95Ms), side(s, true, &StatementFigures::p95Ms)).c_str(),
                      pair(side(s, false, &StatementFigures::errors), side(s, true, &StatementFigures::errors)).c_str())
            << oneLine(s.fingerprint, 120) << "\n";
    }
    if (unchanged != 0)
        out << "  (" << unchanged << " statement" << (unchanged == 1 ? "" : "s") << " with identical figures)\n";
    totalsText(out, "request kind", c.kinds);
    totalsText(out, "DBMS", c.dbms);
    size_t same = 0;
    for (const ErrorKindChange& e : c.errors) {
        if (e.change == ErrorChange::same) {
            ++same;
            continue;
        }
        out << format("  %s error %-11s %6llu -> %-6llu (%.4f%% -> %.4f%% of the requests)  Error %lld",
                      e.regression ? "!" : " ", errorChangeName(e.change), (unsigned long long)e.before,
                      (unsigned long long)e.after, 100.0 * e.rateBefore, 100.0 * e.rateAfter, (long long)e.code);
        if (e.rc != 0) out << " (rc " << e.rc << ")";
        if (!e.message.empty()) out << " : " << oneLine(e.message, 100);
        out << "\n";
    }
    if (same != 0) out << "  (" << same << " error kind" << (same == 1 ? "" : "s") << " at the same rate)\n";
    writeFindingsComparisonText(out, c.findings);
}

void writeComparisonJson(JsonWriter& j, const Comparison& c) {
    j.key("comparison").open('{');
    j.key("baseline").utf8(c.baseline);
    j.key("thresholds").open('{');
    j.key("regressRatio").real(c.thresholds.ratio);
    j.key("minCalls").count(c.thresholds.minCalls);
    j.key("minMs").count(c.thresholds.minMs);
    j.close('}');
    j.key("regressions").count(c.regressions);
    j.key("baselineStatements").count(c.baselineStatements);
    j.key("baselineListed").count(c.baselineListed);
    j.key("totals");
    jsonTotals(j, c.totals, nullptr);
    j.key("statements").open('[');
    for (const StatementChange& s : c.statements) {
        j.open('{');
        j.key("id").utf8(s.id);
        j.key("fingerprint").utf8(s.fingerprint);
        j.key("change").utf8(changeName(s.change));
        j.key("regression").boolean(s.regression);
        j.key("before");
        jsonStatementSide(j, s.before);
        j.key("after");
        jsonStatementSide(j, s.after);
        j.key("addedMs").integer(s.addedMs);
        j.key("meanRatio");
        if (s.before.calls != 0 && s.after.calls != 0)
            j.real(s.ratio);
        else
            j.null();
        j.close('}');
    }
    j.close(']');
    jsonTotalsList(j, "kinds", c.kinds, "kind");
    jsonTotalsList(j, "dbms", c.dbms, "dbms");
    j.key("errors").open('[');
    for (const ErrorKindChange& e : c.errors) {
        j.open('{');
        j.key("code").integer(e.code);
        j.key("rc").integer(e.rc);
        j.key("message").utf8(e.message);
        j.key("kind").utf8(e.kind);
        j.key("change").utf8(errorChangeName(e.change));
        j.key("regression").boolean(e.regression);
        j.key("before").open('{');
        j.key("count").count(e.before);
        j.key("rate").real(e.rateBefore, 6);
        j.close('}');
        j.key("after").open('{');
        j.key("count").count(e.after);
        j.key("rate").real(e.rateAfter, 6);
        j.close('}');
        j.close('}');
    }
    j.close(']');
    writeFindingsComparisonJson(j, c.findings);
    j.close('}');
}

void writeComparisonHtml(std::ostream& out, const Comparison& c) {
    out << "<h2>Compared with the baseline</h2><p id=\"comparison\"" << (c.regressions != 0 ? " class=\"warn\"" : "")
        << ">" << htmlEscaped(c.baseline) << ": <b data-figure=\"regressions\">" << c.regressions << "</b> "
        << (c.regressions == 1 ? "regression" : "regressions") << " &middot; "
        << htmlEscaped(thresholdsText(c.thresholds)) << " &middot; database time " << c.totals.msBefore << " &rarr; "
        << c.totals.msAfter << " ms, requests " << c.totals.requestsBefore << " &rarr; " << c.totals.requestsAfter
        << ", errors " << c.totals.errorsBefore << " &rarr; " << c.totals.errorsAfter;
    if (!c.baselineComplete())
        out << " &middot; the baseline lists " << c.baselineListed << " of its " << c.baselineStatements
            << " statements";
    out << "</p>\n<table id=\"comparison-statements\"><tr><th class=\"t\" rowspan=\"2\">id</th>"
           "<th class=\"t\" rowspan=\"2\">change</th><th colspan=\"5\">before</th><th colspan=\"5\">after</th>"
           "<th rowspan=\"2\">added ms</th><th rowspan=\"2\">mean ratio</th><th class=\"t\" rowspan=\"2\">"
           "fingerprint</th></tr><tr><th>calls</th><th>total ms</th><th>mean</th><th>p95</th><th>errors</th>"
           "<th>calls</th><th>total ms</th><th>mean</th><th>p95</th><th>errors</th></tr>";
    for (const StatementChange& s : c.statements) {
        out << "<tr" << (s.regression ? " class=\"warn\"" : "") << "><td class=\"t\">" << s.id
            << "</td><td class=\"t\">" << (s.regression ? "<b>regression</b>: " : "") << changeName(s.change)
            << "</td>";
        for (const StatementFigures* f : {&s.before, &s.after}) {
            if (f->calls == 0) {
                out << "<td colspan=\"5\" class=\"muted\">-</td>";
                continue;
            }
            out << "<td>" << f->calls << "</td><td>" << f->ms << "</td><td>" << format("%.1f", f->meanMs) << "</td><td>"
                << f->p95Ms << "</td><td>" << f->errors << "</td>";
        }
        out << "<td>" << signedMs(s.addedMs) << "</td><td>"
            << (s.before.calls != 0 && s.after.calls != 0 ? ratioText(s.ratio) : std::string("-"))
            << "</td><td class=\"t\">" << htmlEscaped(s.fingerprint) << "</td></tr>";
    }
    out << "</table>\n";
    totalsHtml(out, "comparison-kinds", "request kind", c.kinds);
    totalsHtml(out, "comparison-dbms", "DBMS", c.dbms);
    out << "<table id=\"comparison-errors\"><tr><th class=\"t\">change</th><th>before</th><th>after</th>"
           "<th>rate before</th><th>rate after</th><th>code</th><th>rc</th><th class=\"t\">message</th></tr>";
    for (const ErrorKindChange& e : c.errors)
        out << "<tr" << (e.regression ? " class=\"warn\"" : "") << "><td class=\"t\">"
            << (e.regression ? "<b>regression</b>: " : "") << errorChangeName(e.change) << "</td><td>" << e.before
            << "</td><td>" << e.after << "</td><td>" << format("%.4f%%", 100.0 * e.rateBefore) << "</td><td>"
            << format("%.4f%%", 100.0 * e.rateAfter) << "</td><td>" << e.code << "</td><td>" << e.rc
            << "</td><td class=\"t\">" << htmlEscaped(e.message) << "</td></tr>";
    out << "</table>\n";
    writeFindingsComparisonHtml(out, c.findings);
}

}  // namespace tracereport
