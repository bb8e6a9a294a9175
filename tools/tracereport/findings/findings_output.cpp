// The text report's and the page's "Findings": one entry per finding,
// ranked by the time it involves, with what it counts, where it is and what
// to change.
#include "tools/tracereport/findings/findings_output.h"

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

// Writes the finding list twice over, as a plain text table and as an HTML table, from the same
// data. Both writers walk the list in the order given and number it from 1, so the ranking must
// already be done by the caller. Kind names, titles and advice come from kindInfo(), and places
// become text through the caller's PlaceText. An empty list prints nothing at all, not even the
// leftOut count. The text form adds details for some kinds that the page omits.
void writeFindingsText(std::ostream& out, const std::vector<Finding>& list, uint64_t leftOut, int codePage,
                       const PlaceText& place) {
    if (list.empty()) return;
    out << "\nFindings, by the time they involve\n";
    out << format("%4s %-20s %7s %10s %10s  %-10s  %s\n", "rank", "kind", "count", "ms", "saved ms", "connection",
                  "first .. last");
    size_t rank = 0;
    for (const Finding& f : list) {
        const FindingKindInfo& k = kindInfo(f.kind);
        // A stamped finding has microseconds, so 1234567 prints as 1234.567; one without stamps
        // has only whole milliseconds and prints them without a fraction.
        const std::string ms = f.stamped ? format("%.3f", (double)f.us / 1000.0) : std::to_string(f.ms);
        out << format("%4llu %-20s %7llu %10s %10llu  %-10s  ", (unsigned long long)++rank, k.name,
                      (unsigned long long)f.count, ms.c_str(), (unsigned long long)f.savedMs,
                      ("(" + f.tag + ")").c_str())
            << place(f.first) << " .. " << place(f.last) << "\n";
        out << "       " << k.title << ": " << f.count << " " << k.counts;
        // statements[1] is the select whose rows drive the loop, and it is there only when the
        // list holds more than one statement.
        if (f.kind == FindingKind::loop && f.statements.size() > 1)
            out << ", one for each of the " << f.rows << " rows of " << statementId(f.statements[1], codePage);
        // fetchShare() gives 0 when the connection has no time, so there is no division by zero; a
        // share of 0.25 prints as 25.0%.
        if (f.kind == FindingKind::rowAtATime)
            out << format(" (%llu rows, %llu selects), %.1f%% of the connection's time", (unsigned long long)f.rows,
                          (unsigned long long)f.requests, 100.0 * fetchShare(f));
        if (f.kind == FindingKind::longTransaction) out << "; the longest here, " << f.savedMs << " ms of it idle";
        if (f.kind == FindingKind::idleInTransaction)
            out << format("; the longest pause %.3f ms, here", (double)f.longestUs / 1000.0);
        out << "\n";
        for (const std::string& s : f.statements)
            out << "       " << statementId(s, codePage) << "  " << oneLine(s, 160) << "\n";
        out << "       change: " << k.change << "\n";
    }
    if (leftOut != 0) out << "     (" << leftOut << " more findings not kept)\n";
}

void writeFindingsHtml(std::ostream& out, const std::vector<Finding>& list, uint64_t leftOut, int codePage,
                       const PlaceText& place) {
    if (list.empty()) return;
    // Converts from the trace's code page to UTF-8 first and escapes afterwards, so the escaping
    // works on the text the page will hold.
    auto h = [codePage](const std::string& bytes) { return htmlEscaped(toUtf8(bytes, codePage)); };
    out << "\n<h2>Findings, by the time they involve</h2><table id=\"findings\"><tr><th>#</th><th class=\"t\">kind"
           "</th><th>count</th><th>ms</th><th>saved ms</th><th class=\"t\">connection</th><th class=\"t\">"
           "statements</th><th class=\"t\">what to change</th></tr>";
    size_t rank = 0;
    for (const Finding& f : list) {
        const FindingKindInfo& k = kindInfo(f.kind);
        out << "<tr><td>" << ++rank << "</td><td class=\"t\">" << k.name << "<br><span class=\"muted\">" << k.title
            << "</span></td><td>" << f.count << "</td><td>"
            << (f.stamped ? format("%.3f", (double)f.us / 1000.0) : std::to_string(f.ms)) << "</td><td>" << f.savedMs
            << "</td><td class=\"t\">" << h(f.tag) << "<br><span class=\"muted\">" << h(place(f.first)) << " .. "
            << h(place(f.last)) << "</span></td><td class=\"t\">";
        // The break goes before each statement but the first, so none trails in the cell.
        for (size_t i = 0; i < f.statements.size(); ++i)
            out << (i ? "<br>" : "") << statementId(f.statements[i], codePage) << " "
                << h(oneLine(f.statements[i], 160));
        out << "</td><td class=\"t\">" << k.change << "</td></tr>";
    }
    out << "</table>\n";
    if (leftOut != 0) out << "<p class=\"muted\">" << leftOut << " more findings not kept</p>\n";
}

}  // namespace tracereport
