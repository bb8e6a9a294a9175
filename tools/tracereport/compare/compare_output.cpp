// The comparison with a baseline in the three outputs: a section at the top
// of the text, the two runs side by side at the top of the page with the
// regressions first, and the "comparison" object of the JSON. Every text
// of a comparison is UTF-8 already.
#include "tools/tracereport/compare/compare_output.h"

#include "tools/tracereport/base/texts.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace tracereport {
namespace {

// Named in one letter because it is called many times inside the longer output expressions below.
std::string n(uint64_t v) { return std::to_string(v); }
// std::to_string already writes the minus of a negative value, so only a positive one needs its
// sign added: 5 gives "+5", -5 gives "-5" and 0 stays "0".
std::string signedMs(int64_t v) { return (v > 0 ? "+" : "") + std::to_string(v); }
// A mean that rose from 0 has an infinite ratio, which would print as "infx"; the words stand in
// for it. A finite 1.5 gives "1.50x".
std::string ratioText(double r) { return std::isfinite(r) ? format("%.2fx", r) : std::string("from 0"); }
std::string pair(const std::string& a, const std::string& b) { return a + " -> " + b; }

// Shared by the text and the page, so both state the rule in the same words; the page escapes the
// result itself. The casts match %llu whatever type uint64_t is on the platform.
std::string thresholdsText(const Thresholds& t) {
    return format("a regression: mean time %.2f times or more and %llu ms or more added, %llu calls or more", t.ratio,
                  (unsigned long long)t.minMs, (unsigned long long)t.minCalls);
}

// Decides whether the text lists a statement or just counts it. The comparison is told to go by
// the stamps when both sides have them; a single stamped side is not enough, as the other has
// nothing to set against it.
bool sameFigures(const StatementChange& s) {
    return sameShownFigures(statementFigures(), inComparison, s.before, s.after, s.before.stamped && s.after.stamped);
}

// A side's figure in a column, "-" for a side without the statement.
std::string side(const Column<StatementFigures>& c, const StatementFigures& f, bool page) {
    // Zero calls is how a side says that the statement was not in that run, so a dash is shown
    // where zeros would look like measured figures.
    return f.calls == 0 ? std::string("-") : cell(c, f, page);
}

// µs added, as ms with three decimals and a sign ("+3.000").
std::string signedUs(int64_t us) {
    // The sign is written apart and the magnitude passed on unsigned, because shownCount takes an
    // unsigned count. With us = -3000 the minus is written first and 3000 is then shown as
    // "3.000".
    return (us > 0 ? "+" : us < 0 ? "-" : "") + shownCount(Shown::ms, (uint64_t)(us < 0 ? -us : us));
}

// The time added, in ms (with three decimals by the stamps).
std::string addedText(const StatementChange& s, bool stamped) {
    // Follows the stamped flag of the whole comparison, so all rows of a table use one unit and
    // precision.
    return stamped ? signedUs(s.addedUs) : signedMs(s.addedMs);
}
// Without calls on both sides there is no mean to divide, and the field's default of 1.0 would
// read as "unchanged", hence the dash. The unnamed flag is there to fit the signature of
// ChangeFigure::text.
std::string ratioCell(const StatementChange& s, bool) {
    return s.before.calls != 0 && s.after.calls != 0 ? ratioText(s.ratio) : std::string("-");
}

// The figures of a statement's change, which follow the sides' columns
// they name (in the text) or stand after both sides (in the page).
struct ChangeFigure {
    // Matched by changeFigure against a column's "then"; it must be spelled exactly as there, or
    // the text leaves the figure out.
    const char* name;
    const char* header;
    int width;  // in the text, right aligned
    const char* pageHeader;
    // Called with the comparison's stamped flag by both the text and the page, so a figure reads
    // the same in either.
    std::string (*text)(const StatementChange&, bool stamped);
};
// The page writes these in the order of the array, for headers and cells alike. In the text the
// place of each comes from the column that names it.
const ChangeFigure kChangeFigures[] = {
    {"added", "added", 8, "added ms", addedText},
    {"ratio", "ratio", 7, "mean ratio", ratioCell},
};

// The null test comes before the std::string is built, since a column may name no change figure
// and a string must not be made from a null pointer. The result points into the static table and
// stays valid.
const ChangeFigure* changeFigure(const char* name) {
    for (const ChangeFigure& f : kChangeFigures)
        if (name != nullptr && std::string(name) == f.name) return &f;
    return nullptr;
}

std::string padded(const std::string& text, int width, bool left) {
    // A text wider than its column gets no padding and pushes the rest of the line to the right.
    // Without the max, a negative difference cast to size_t would ask for an enormous string.
    // Width 8 and "+3.000" (6 characters) give two spaces.
    const std::string pad((size_t)std::max(0, width - (int)text.size()), ' ');
    return left ? text + pad : pad + text;
}

// A statement's line in the text (its header with none): each side's
// figure as "before -> after", left aligned in its column, each change's
// figure after the column that names it.
std::string comparedCells(const StatementChange* s, bool stamped) {
    std::string line;
    for (const Column<StatementFigures>& c : comparedColumns()) {
        // A column that is skipped takes its change figure with it, as the figure is written
        // further down in the same pass.
        if (!c.shows(stamped)) continue;
        // Headers and figures go through this one loop with the same widths, which keeps them
        // aligned whichever columns are shown.
        const std::string text = s == nullptr ? c.header : pair(side(c, s->before, false), side(c, s->after, false));
        line += padded(text, c.width, true) + " ";
        if (const ChangeFigure* f = changeFigure(c.then))
            line += padded(s == nullptr ? f->header : f->text(*s, stamped), f->width, false) + " ";
    }
    return line;
}

// A total's time before and after, and the time added: in ms, with three
// decimals by the stamps where both runs had them.
std::string timeOf(const TotalsChange& t, bool after, bool stamped) {
    return stamped ? shownCount(Shown::ms, after ? t.usAfter : t.usBefore) : n(after ? t.msAfter : t.msBefore);
}
std::string addedOf(const TotalsChange& t, bool stamped) {
    return stamped ? signedUs(t.addedUs()) : signedMs(t.addedMs());
}

// Prints the rows that changed and counts the others. The title serves both as the heading of the
// first column and as the noun of the closing count, as in "3 request kinds with identical
// figures".
void totalsText(std::ostream& out, const char* title, const std::vector<TotalsChange>& rows, bool stamped) {
    size_t same = 0;
    bool header = false;
    for (const TotalsChange& t : rows) {
        // The µs are tested too: a time that went from 5.200 to 5.700 ms may have equal whole ms,
        // and the row still belongs in the list.
        if (t.requestsBefore == t.requestsAfter && t.msBefore == t.msAfter && t.errorsBefore == t.errorsAfter &&
            t.usBefore == t.usAfter) {
            ++same;
            continue;
        }
        // Written with the first changed row, so a table in which nothing changed prints no
        // header, just the count.
        if (!header) {
            out << format("  %-36s %-21s %-21s %8s %s\n", title, "requests", "total ms", "added", "errors");
            header = true;
        }
        out << format("  %-36s %-21s %-21s %8s %s\n", oneLine(t.name, 36).c_str(),
                      pair(n(t.requestsBefore), n(t.requestsAfter)).c_str(),
                      pair(timeOf(t, false, stamped), timeOf(t, true, stamped)).c_str(), addedOf(t, stamped).c_str(),
                      pair(n(t.errorsBefore), n(t.errorsAfter)).c_str());
    }
    if (same != 0) out << "  (" << same << " " << title << (same == 1 ? "" : "s") << " with identical figures)\n";
}

// A side without the statement becomes null, so a reader can tell absence from figures that are
// zero. The stamped flag is that of this side alone, unlike in sameFigures, which needs both.
void jsonStatementSide(JsonWriter& j, const StatementFigures& f) {
    if (f.calls == 0) return j.null();
    j.open('{');
    writeShownFigures(j, statementFigures(), inComparison, f, f.stamped);
    j.close('}');
}

// A side of a total (its µs where both runs had time stamps).
void jsonTotalsSide(JsonWriter& j, const char* side, uint64_t requests, uint64_t ms, uint64_t errors,
                    const uint64_t* us) {
    j.key(side).open('{');
    j.key("requests").count(requests);
    j.key("totalMs").count(ms);
    // A null pointer leaves the member out altogether; writing 0 would claim a measured time of
    // nothing.
    if (us != nullptr) j.key("totalUs").count(*us);
    j.key("errors").count(errors);
    j.close('}');
}

// Writes one object with both sides and the difference. The caller has to have written a key or
// opened a list before it. A null nameKey is for the totals of the whole runs, which need no name.
void jsonTotals(JsonWriter& j, const TotalsChange& t, const char* nameKey, bool stamped) {
    j.open('{');
    if (nameKey != nullptr) j.key(nameKey).utf8(t.name);
    jsonTotalsSide(j, "before", t.requestsBefore, t.msBefore, t.errorsBefore, stamped ? &t.usBefore : nullptr);
    jsonTotalsSide(j, "after", t.requestsAfter, t.msAfter, t.errorsAfter, stamped ? &t.usAfter : nullptr);
    j.key("addedMs").integer(t.addedMs());
    if (stamped) j.key("addedUs").integer(t.addedUs());
    j.close('}');
}

// The nameKey is the member that holds each row's name, "kind" or "dbms", so the two lists differ
// in that and in their own key.
void jsonTotalsList(JsonWriter& j, const char* name, const std::vector<TotalsChange>& rows, const char* nameKey,
                    bool stamped) {
    j.key(name).open('[');
    for (const TotalsChange& t : rows) jsonTotals(j, t, nameKey, stamped);
    j.close(']');
}

// Lists all rows, unchanged ones included, unlike totalsText. The id and title go into the markup
// as they are, so they must be fixed texts; the row names come from the reports and are escaped.
void totalsHtml(std::ostream& out, const char* id, const char* title, const std::vector<TotalsChange>& rows,
                bool stamped) {
    out << "<table id=\"" << id << "\"><tr><th class=\"t\" rowspan=\"2\">" << title
        << "</th><th colspan=\"3\">before</th><th colspan=\"3\">after</th><th rowspan=\"2\">added ms</th></tr>"
           "<tr><th>requests</th><th>ms</th><th>errors</th><th>requests</th><th>ms</th><th>errors</th></tr>";
    for (const TotalsChange& t : rows)
        out << "<tr><td class=\"t\">" << htmlEscaped(t.name) << "</td><td>" << t.requestsBefore << "</td><td>"
            << timeOf(t, false, stamped) << "</td><td>" << t.errorsBefore << "</td><td>" << t.requestsAfter
            << "</td><td>" << timeOf(t, true, stamped) << "</td><td>" << t.errorsAfter << "</td><td>"
            << addedOf(t, stamped) << "</td></tr>";
    out << "</table>\n";
}

}  // namespace

// Goes from the whole to the parts: the totals and counts first, then statements, request kinds,
// DBMS, errors and findings. A "!" at the start of a line marks a regression, and entries without
// a change are summed up in a count.
void writeComparisonText(std::ostream& out, const Comparison& c) {
    out << "Compared with the baseline " << c.baseline << "\n";
    out << "  " << thresholdsText(c.thresholds) << "\n";
    out << "  requests " << pair(n(c.totals.requestsBefore), n(c.totals.requestsAfter)) << ", database time "
        << pair(timeOf(c.totals, false, c.stamped), timeOf(c.totals, true, c.stamped)) << " ms"
        << (c.stamped ? " by the time stamps" : "") << " (" << addedOf(c.totals, c.stamped) << "), errors "
        << pair(n(c.totals.errorsBefore), n(c.totals.errorsAfter)) << "\n";
    // With 50 of 200 statements listed, a statement of this run that is missing there may be old
    // and merely unlisted, so the reader is told before the counts.
    if (!c.baselineComplete())
        out << "  the baseline lists " << c.baselineListed << " of its " << c.baselineStatements
            << " statements (write it with a larger --top): statements it leaves out are not compared\n";
    // The regressions here also cover error kinds and findings, so they can exceed the slower
    // statements. Statements marked unlisted have no count in this line, so the counts can add up
    // to less than the whole list.
    out << "  "
        << (c.regressions == 0 ? std::string("no regression")
                               : n(c.regressions) + (c.regressions == 1 ? " regression" : " regressions"))
        << "; statements: " << c.count(Change::slower) << " slower, " << c.count(Change::faster) << " faster, "
        << c.count(Change::added) << " new, " << c.count(Change::gone) << " gone, " << c.count(Change::fewCalls)
        << " with too few calls, " << c.count(Change::same) << " within the thresholds\n";

    bool header = false;
    size_t unchanged = 0;
    for (const StatementChange& s : c.statements) {
        // The regression test comes first so that a flagged statement is listed even if its shown
        // figures look identical.
        if (!s.regression && sameFigures(s)) {
            ++unchanged;
            continue;
        }
        if (!header) {
            // The four leading spaces equal the indent, marker and space of the lines below; a
            // change to one format needs the same change in the other.
            out << format("    %-8s  %-13s ", "id", "change") << comparedCells(nullptr, c.stamped) << "fingerprint\n";
            header = true;
        }
        out << format("  %s %-8s  %-13s ", s.regression ? "!" : " ", s.id.c_str(), changeName(s.change))
            << comparedCells(&s, c.stamped) << oneLine(s.fingerprint, 120) << "\n";
    }
    if (unchanged != 0)
        out << "  (" << unchanged << " statement" << (unchanged == 1 ? "" : "s") << " with identical figures)\n";
    totalsText(out, "request kind", c.kinds, c.stamped);
    totalsText(out, "DBMS", c.dbms, c.stamped);
    size_t same = 0;
    for (const ErrorKindChange& e : c.errors) {
        // Goes by the verdict on the rate, not by the numbers: 10 errors before and 12 after can
        // be counted here when the requests grew alike.
        if (e.change == ErrorChange::same) {
            ++same;
            continue;
        }
        // Rates are fractions per request and are multiplied by 100 for display: 0.0125 prints as
        // "1.2500%". The doubled percent signs are printf's way to write one.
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

// Adds a member to an object the caller must already have opened, and leaves that object open.
// Nothing is left out for being unchanged, so a program reading it gets the full lists.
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
    // The key is written here and its value by jsonTotals, which opens the object; the two calls
    // must stay together. The same holds for "before" and "after" of a statement.
    j.key("totals");
    jsonTotals(j, c.totals, nullptr, c.stamped);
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
        // Present when both runs had stamps, so a reader has to allow for its absence; addedMs is
        // there in either case.
        if (c.stamped) j.key("addedUs").integer(s.addedUs);
        j.key("meanRatio");
        // The same condition as in ratioCell: null where the text has a dash, instead of the
        // field's default of 1.0.
        if (s.before.calls != 0 && s.after.calls != 0)
            j.real(s.ratio);
        else
            j.null();
        j.close('}');
    }
    j.close(']');
    jsonTotalsList(j, "kinds", c.kinds, "kind", c.stamped);
    jsonTotalsList(j, "dbms", c.dbms, "dbms", c.stamped);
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
        // Stays a fraction here, while the text and the page show a percentage: 0.0125 is their
        // 1.2500%.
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

// Shows the same comparison as the text but keeps unchanged rows in its tables. Rows keep the
// order they have in the comparison, so nothing is sorted here.
void writeComparisonHtml(std::ostream& out, const Comparison& c) {
    out << "<h2>Compared with the baseline</h2><p id=\"comparison\"" << (c.regressions != 0 ? " class=\"warn\"" : "")
        << ">" << htmlEscaped(c.baseline) << ": <b data-figure=\"regressions\">" << c.regressions << "</b> "
        << (c.regressions == 1 ? "regression" : "regressions") << " &middot; "
        << htmlEscaped(thresholdsText(c.thresholds)) << " &middot; database time " << timeOf(c.totals, false, c.stamped)
        << " &rarr; " << timeOf(c.totals, true, c.stamped) << " ms" << (c.stamped ? " by the time stamps" : "")
        << ", requests " << c.totals.requestsBefore << " &rarr; " << c.totals.requestsAfter << ", errors "
        << c.totals.errorsBefore << " &rarr; " << c.totals.errorsAfter;
    if (!c.baselineComplete())
        out << " &middot; the baseline lists " << c.baselineListed << " of its " << c.baselineStatements
            << " statements";
    const Columns<StatementFigures>& columns = comparedColumns();
    std::string sideHeaders;
    size_t sides = 0;
    // Counts the shown columns and collects their headers in one pass. The count becomes the
    // colspan of "before" and "after", and the headers are written twice, once under each, so both
    // sides match the cells below.
    for (const Column<StatementFigures>& k : columns)
        if (k.shows(c.stamped))
            ++sides, sideHeaders += std::string("<th>") + (k.pageHeader != nullptr ? k.pageHeader : k.header) + "</th>";
    out << "</p>\n<table id=\"comparison-statements\"><tr><th class=\"t\" rowspan=\"2\">id</th>"
           "<th class=\"t\" rowspan=\"2\">change</th><th colspan=\""
        << sides << "\">before</th><th colspan=\"" << sides << "\">after</th>";
    for (const ChangeFigure& f : kChangeFigures) out << "<th rowspan=\"2\">" << f.pageHeader << "</th>";
    out << "<th class=\"t\" rowspan=\"2\">fingerprint</th></tr><tr>" << sideHeaders << sideHeaders << "</tr>";
    for (const StatementChange& s : c.statements) {
        out << "<tr" << (s.regression ? " class=\"warn\"" : "") << "><td class=\"t\">" << s.id
            << "</td><td class=\"t\">" << (s.regression ? "<b>regression</b>: " : "") << changeName(s.change)
            << "</td>";
        // Before, then after: the order of the two header groups.
        for (const StatementFigures* f : {&s.before, &s.after}) {
            if (f->calls == 0) {
                // One cell spans the whole side. With four shown columns it stands for four cells,
                // which keeps the later columns under their headers.
                out << "<td colspan=\"" << sides << "\" class=\"muted\">-</td>";
                continue;
            }
            for (const Column<StatementFigures>& k : columns)
                if (k.shows(c.stamped)) out << "<td>" << cell(k, *f, true) << "</td>";
        }
        // Written for a missing side too: the time added still has a value there, and the ratio
        // turns into a dash by itself.
        for (const ChangeFigure& f : kChangeFigures) out << "<td>" << f.text(s, c.stamped) << "</td>";
        out << "<td class=\"t\">" << htmlEscaped(s.fingerprint) << "</td></tr>";
    }
    out << "</table>\n";
    totalsHtml(out, "comparison-kinds", "request kind", c.kinds, c.stamped);
    totalsHtml(out, "comparison-dbms", "DBMS", c.dbms, c.stamped);
    out << "<table id=\"comparison-errors\"><tr><th class=\"t\">change</th><th>before</th><th>after</th>"
           "<th>rate before</th><th>rate after</th><th>code</th><th>rc</th><th class=\"t\">message</th></tr>";
    // Kinds with an unchanged rate are listed as well, where the text just counts them. The
    // message is escaped because it comes from the reports.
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
