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
    return s.before.calls == s.after.calls && s.before.ms == s.after.ms && s.before.p95 == s.after.p95 &&
           s.before.errors == s.after.errors;
}
std::string meanSide(const StatementFigures& f) { return f.calls == 0 ? std::string("-") : format("%.1f", f.mean()); }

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

std::string jsonReal(double v) { return std::isfinite(v) ? format("%.4f", v) : std::string("null"); }
std::string jsonRate(double v) { return format("%.6f", v); }

std::string jsonStatementSide(const StatementFigures& f) {
    if (f.calls == 0) return "null";
    return "{\"calls\":" + n(f.calls) + ",\"totalMs\":" + n(f.ms) + ",\"meanMs\":" + jsonReal(f.mean()) +
           ",\"p95Ms\":" + n(f.p95) + ",\"errors\":" + n(f.errors) + "}";
}

std::string jsonTotals(const TotalsChange& t, const char* nameKey) {
    std::string s = "{";
    if (nameKey != nullptr) s += "\"" + std::string(nameKey) + "\":" + jsonQuoted(t.name) + ",";
    s += "\"before\":{\"requests\":" + n(t.requestsBefore) + ",\"totalMs\":" + n(t.msBefore) +
         ",\"errors\":" + n(t.errorsBefore) + "},\"after\":{\"requests\":" + n(t.requestsAfter) +
         ",\"totalMs\":" + n(t.msAfter) + ",\"errors\":" + n(t.errorsAfter) +
         "},\"addedMs\":" + std::to_string(t.addedMs()) + "}";
    return s;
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
                      pair(side(s, false, &StatementFigures::p95), side(s, true, &StatementFigures::p95)).c_str(),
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
}

void writeComparisonJson(std::ostream& out, const Comparison& c) {
    out << ",\"comparison\":{\"baseline\":" << jsonQuoted(c.baseline)
        << ",\"thresholds\":{\"regressRatio\":" << jsonReal(c.thresholds.ratio)
        << ",\"minCalls\":" << c.thresholds.minCalls << ",\"minMs\":" << c.thresholds.minMs
        << "},\"regressions\":" << c.regressions << ",\"baselineStatements\":" << c.baselineStatements
        << ",\"baselineListed\":" << c.baselineListed << ",\"totals\":" << jsonTotals(c.totals, nullptr)
        << ",\"statements\":[";
    for (size_t i = 0; i < c.statements.size(); ++i) {
        const StatementChange& s = c.statements[i];
        out << (i ? "," : "") << "{\"id\":" << jsonQuoted(s.id) << ",\"fingerprint\":" << jsonQuoted(s.fingerprint)
            << ",\"change\":" << jsonQuoted(changeName(s.change))
            << ",\"regression\":" << (s.regression ? "true" : "false") << ",\"before\":" << jsonStatementSide(s.before)
            << ",\"after\":" << jsonStatementSide(s.after) << ",\"addedMs\":" << s.addedMs << ",\"meanRatio\":"
            << (s.before.calls != 0 && s.after.calls != 0 ? jsonReal(s.ratio) : std::string("null")) << "}";
    }
    out << "],\"kinds\":[";
    for (size_t i = 0; i < c.kinds.size(); ++i) out << (i ? "," : "") << jsonTotals(c.kinds[i], "kind");
    out << "],\"dbms\":[";
    for (size_t i = 0; i < c.dbms.size(); ++i) out << (i ? "," : "") << jsonTotals(c.dbms[i], "dbms");
    out << "],\"errors\":[";
    for (size_t i = 0; i < c.errors.size(); ++i) {
        const ErrorKindChange& e = c.errors[i];
        out << (i ? "," : "") << "{\"code\":" << e.code << ",\"rc\":" << e.rc
            << ",\"message\":" << jsonQuoted(e.message) << ",\"kind\":" << jsonQuoted(e.kind)
            << ",\"change\":" << jsonQuoted(errorChangeName(e.change))
            << ",\"regression\":" << (e.regression ? "true" : "false") << ",\"before\":{\"count\":" << e.before
            << ",\"rate\":" << jsonRate(e.rateBefore) << "},\"after\":{\"count\":" << e.after
            << ",\"rate\":" << jsonRate(e.rateAfter) << "}}";
    }
    out << "]}";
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
            out << "<td>" << f->calls << "</td><td>" << f->ms << "</td><td>" << format("%.1f", f->mean()) << "</td><td>"
                << f->p95 << "</td><td>" << f->errors << "</td>";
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
}

}  // namespace tracereport
