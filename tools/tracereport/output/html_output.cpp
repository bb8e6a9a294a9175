// The report as one self-contained page: inline style, charts as inline
// SVG (request times, share of time per statement, each connection's
// requests in order, errors), no script or font from elsewhere. Figures
// that the JSON also carries stand in elements marked data-figure.
#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/findings/findings_output.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

// Writes a finished Summary to a stream as one HTML page, section by section. writeHtml calls the
// page functions in a fixed order: pageHead opens the document, the next ones add their headings,
// tables and charts, and pageProblems closes it with a script that checks the figures written
// before it. The page functions only read the Summary and its Model, and share nothing else but
// the stream. Texts from the trace pass through h, directly or by way of folded and shortened,
// which convert and escape them; a new cell with such a text needs the same.
const char kStyle[] =
    "body{font:14px/1.4 sans-serif;margin:24px;color:#222;background:#fff}"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse;margin:6px 0}td,th{padding:2px 8px;border-bottom:1px solid #eee;text-align:right;"
    "vertical-align:top}th{background:#f3f3f3}td.t,th.t{text-align:left;font-family:monospace;white-space:pre-wrap;"
    "max-width:640px;word-break:normal;overflow-wrap:normal}.whole{display:flex;flex-wrap:wrap;gap:10px;margin:12px 0}"
    ".whole div{border:1px solid #ddd;border-radius:4px;padding:6px 12px;min-width:110px}"
    ".whole b{display:block;font-size:20px}.muted{color:#777}svg text{font:11px sans-serif}svg text.strip{fill:#777}"
    ".warn{background:#fff3e0;border-left:4px solid #e08a3c;padding:4px 10px}"
    "details summary{cursor:pointer;color:#4a7fb5}";

// A trace text as UTF-8, escaped for HTML.
std::string h(const std::string& bytes, int codePage) { return htmlEscaped(toUtf8(bytes, codePage)); }

std::string n(uint64_t v) { return std::to_string(v); }
// share is a fraction, not a percentage: 0.1234 gives "12.3%".
std::string pct(double share) {
    char b[16];
    snprintf(b, sizeof b, "%.1f%%", 100.0 * share);
    return b;
}

// A bucket's range of milliseconds, short: "0", "1", "2-3", "1k-2k" (k: 1024).
std::string range(uint64_t from, uint64_t to) {
    if (from == to) return n(from);
    // The upper end decides the form, so the bucket 512 to 1023 is still written in full.
    if (to < 1024) return n(from) + "-" + n(to);
    // The upper end is inclusive, hence the 1 added before dividing: 1024 to 2047 gives "1k-2k",
    // where 2047 / 1024 alone would give "1k-1k".
    return n(from / 1024) + "k-" + n((to + 1) / 1024) + "k";
}

// A long text shown folded: its head and end, the whole on request.
std::string folded(const std::string& text, int cp) {
    const size_t head = 240, tail = 80;
    // Up to 360 bytes are shown as they are; the 40 beyond head and tail avoid folding a text just
    // to hide a few bytes. The size is that of the trace's bytes, and the cuts are made before h,
    // so they never split an HTML escape.
    if (text.size() <= head + tail + 40) return h(text, cp);
    return "<details><summary>" + h(text.substr(0, head), cp) + " &hellip; " + h(text.substr(text.size() - tail), cp) +
           " <span class=\"muted\">(" + n(text.size()) + " bytes; the whole)</span></summary>" + h(text, cp) +
           "</details>";
}

// The head and end of a long text, without the whole.
std::string shortened(const std::string& text, int cp) {
    const size_t head = 160, tail = 60;
    // The same idea with a lower limit: texts up to 240 bytes stay whole. Beyond that the middle
    // is lost to the reader of the page, so use folded where the whole text must remain available.
    if (text.size() <= head + tail + 20) return h(text, cp);
    return h(text.substr(0, head), cp) + " &hellip; " + h(text.substr(text.size() - tail), cp);
}

// Under a table's title: which of its figures come from the time stamps.
template <class V>
void stampsNote(std::ostream& out, const Summary& s, const char* id, const Columns<V>& columns) {
    // With no note the paragraph is left out along with its id, so nothing may count on finding
    // that id in the page.
    const std::string note = s.stampsNote(columns);
    if (!note.empty()) out << "<p class=\"muted\" id=\"" << id << "\">" << htmlEscaped(note) << "</p>";
}

// The value is written unescaped and must consist of digits only: the script at the end of the
// page tests every data-figure element for that, and a unit, a separator or a "~" inside the
// element would make the title say incomplete.
void figure(std::ostream& out, const char* name, const std::string& value, const char* label) {
    out << "<div><b data-figure=\"" << name << "\">" << value << "</b>" << label << "</div>";
}

// Bars of the distribution of request times.
void distributionChart(std::ostream& out, const Summary& s) {
    const size_t bars = s.distribution.size();
    // Starting at 1 keeps the logarithm that the bar heights are divided by above 0 when every
    // bucket is empty.
    uint64_t most = 1;
    for (const auto& b : s.distribution) most = std::max(most, b.requests);
    const int w = 48, height = 160, left = 40;
    out << "<svg id=\"chart-distribution\" width=\"" << left + (int)bars * w + 10 << "\" height=\"" << height + 36
        << "\" role=\"img\" aria-label=\"Request times\">";
    for (size_t i = 0; i < bars; ++i) {
        const auto& b = s.distribution[i];
        // log1p, the logarithm of 1 + x, gives a bucket with a single request a height above 0.
        // With 999 requests in the fullest bucket, one with 9 gets 160 * ln 10 / ln 1000, about
        // 53. Any bucket that has requests is at least 1 high, and only an empty one has no bar.
        double hgt = b.requests == 0
                         ? 0
                         : std::max(1.0, (double)height * std::log1p((double)b.requests) / std::log1p((double)most));
        int x = left + (int)i * w;
        // SVG counts y downwards, so the top of a bar is found from its height, and all bars end
        // at y = 176. The 16 units above the tallest one leave room for its count, which is
        // written 4 units over the bar.
        out << "<rect x=\"" << x + 2 << "\" y=\"" << height - hgt + 16 << "\" width=\"" << w - 4 << "\" height=\""
            << hgt << "\" fill=\"#4a7fb5\"><title>" << b.from << (b.to != b.from ? "-" + n(b.to) : "")
            << " ms: " << b.requests << " requests</title></rect>";
        out << "<text x=\"" << x + w / 2 << "\" y=\"" << height + 30 << "\" text-anchor=\"middle\">"
            << range(b.from, b.to) << "</text>";
        if (b.requests != 0)
            out << "<text x=\"" << x + w / 2 << "\" y=\"" << height - hgt + 12 << "\" text-anchor=\"middle\">"
                << b.requests << "</text>";
    }
    out << "</svg><p class=\"muted\" id=\"distribution-scale\">ms of a request, each bucket twice as wide as the "
           "one before; bar height: requests, on a logarithmic scale</p>";
}

// Horizontal bars: the share of database time of each statement (of the
// calls when every statement took 0 ms), each labelled with its text.
void shareChart(std::ostream& out, const Summary& s) {
    const int row = 22, label = 360, width = 360, left = label + 8;
    // Summed over all the model's statements, not only those shown, so the shares of a list cut by
    // --top may add up to less than 100%. Used only when every statement took 0 ms.
    uint64_t calls = 0;
    for (const StatementStats& st : s.model.statements()) calls += st.calls;
    out << "<svg id=\"chart-share\" width=\"" << left + width + 80 << "\" height=\""
        << (int)s.statements.size() * row + 24 << "\" role=\"img\" aria-label=\"Share of "
        << (s.allZero ? "calls" : "time") << " per statement\">";
    int i = 0;
    for (const StatementStats* st : s.statements) {
        // The row number also picks the entry of s.lines, so both lists must hold the same
        // statements in the same order. When ranking by calls, 3 of 12 calls give 0.25; the test
        // for 0 calls avoids a division by zero.
        double share = s.allZero ? (calls == 0 ? 0.0 : (double)st->calls / (double)calls) : s.lines[(size_t)i].share;
        int y = 4 + i * row;
        // Cut to 56 bytes with the dots counted in: a text of 57 bytes keeps its first 53. The
        // bar's tooltip gives up to 300.
        std::string text = st->fingerprint.size() > 56 ? st->fingerprint.substr(0, 53) + "..." : st->fingerprint;
        // A share of 0.5 draws a bar 180 wide from x = 368 and puts its percentage at 554. A bar
        // is at least 1 wide, so a statement with no measurable share still has something to point
        // at for its tooltip.
        out << "<text x=\"0\" y=\"" << y + 14 << "\">" << i + 1 << ". " << h(text, s.options.codePage)
            << "</text><rect x=\"" << left << "\" y=\"" << y << "\" width=\"" << std::max(1.0, share * width)
            << "\" height=\"" << row - 6 << "\" fill=\"#e08a3c\"><title>"
            << h(st->fingerprint.substr(0, 300), s.options.codePage) << "</title></rect><text x=\""
            << left + (int)(share * width) + 6 << "\" y=\"" << y + 14 << "\">" << pct(share) << "</text>";
        ++i;
    }
    out << "<text x=\"0\" y=\"" << (int)s.statements.size() * row + 18 << "\">"
        << (s.allZero ? "share of the calls (every statement took 0 ms)" : "share of the database time")
        << "</text></svg>";
}

// Each connection's requests in order: one mark per request, its height by
// its time, failed ones in red.
void timelineChart(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    std::vector<const Connection*> shown;
    // Both maxima begin at 1 because they are divided by below: longest through its logarithm,
    // most in the step between marks.
    uint64_t longest = 1;
    size_t most = 1;
    for (const Connection& c : m.connections())
        if (c.listed && !c.timeline.empty()) {
            // Only connections that are drawn enter the maxima, so a filtered one cannot squeeze
            // the others. All rows share the two results, which makes heights and positions
            // comparable between connections.
            shown.push_back(&c);
            for (const TimelineItem& t : c.timeline) longest = std::max<uint64_t>(longest, t.ms);
            most = std::max(most, c.timeline.size());
        }
    const int row = 34, left = 250, width = 600;
    // The row with the most requests sets the step for every row: 300 requests give 600 / 300 = 2
    // units each. With few requests the step stops at 12, so that marks do not grow into wide
    // blocks.
    const double step = std::min(12.0, (double)width / (double)most);
    out << "<svg id=\"chart-timeline\" width=\"" << left + width + 10 << "\" height=\"" << (int)shown.size() * row + 24
        << "\" role=\"img\" aria-label=\"Requests of each connection\">";
    int i = 0;
    for (const Connection* c : shown) {
        int base = 8 + i * row + row - 6;
        // The connection by its user, database and session time, the tag after.
        std::string who = c->info.user.empty() ? std::string("(no user)") : c->info.user;
        if (!c->info.shownDatabase().empty()) who += " @ " + c->info.shownDatabase();
        // At most 34 bytes, dots included, to keep the label left of the marks, which begin at x =
        // 250.
        if (who.size() > 34) who = who.substr(0, 31) + "...";
        out << "<text x=\"0\" y=\"" << base - 14 << "\">" << h(who, s.options.codePage) << "</text><text x=\"0\" y=\""
            << base - 2 << "\" class=\"strip\">" << (c->info.session >= 0 ? h(c->info.sessionKey, 1252) : "(no banner)")
            << " (" << h(c->info.tag, 1252) << ")</text>";
        out << "<line x1=\"" << left << "\" y1=\"" << base << "\" x2=\"" << left + width << "\" y2=\"" << base
            << "\" stroke=\"#ccc\"/>";
        for (size_t k = 0; k < c->timeline.size(); ++k) {
            const TimelineItem& t = c->timeline[k];
            // Heights run from 3, for a request of 0 ms, to 3 + 22 = 25 for the longest. That
            // stays under the row height of 34, so a mark does not reach the base line of the row
            // above; keep this in mind when changing row.
            double hgt = 3 + (row - 12) * std::log1p((double)t.ms) / std::log1p((double)longest);
            // Marks stand one unit apart while the step is 2 or more. Below that they stay 1 wide
            // rather than vanish, and with a step under 1 neighbours overlap.
            out << "<rect x=\"" << left + step * (double)k << "\" y=\"" << base - hgt << "\" width=\""
                << std::max(1.0, step - 1) << "\" height=\"" << hgt << "\" fill=\""
                << (t.failed ? "#c62828" : "#5b8f4e") << "\"><title>" << h(m.kindName(t.kind), 1252) << ": " << t.ms
                << " ms" << (t.failed ? ", failed" : "") << "</title></rect>";
        }
        ++i;
    }
    out << "<text x=\"" << left << "\" y=\"" << (int)shown.size() * row + 20 << "\">requests in order (the first "
        << Limits::timelineRequests << " of a connection); height: time; red: failed</text></svg>";
}

// Draws the first 20 groups of s.errors, in the order the Summary gives them. The longest bar
// stands for the largest count of all the groups, including those past the 20th, so a bar's length
// does not depend on where the list is cut. pageErrors calls it only when there are errors.
void errorChart(std::ostream& out, const Summary& s) {
    uint64_t most = 1;
    for (const ErrorGroup* g : s.errors) most = std::max(most, g->count);
    const int row = 22, width = 400, left = 150;
    size_t shown = std::min<size_t>(s.errors.size(), 20);
    out << "<svg id=\"chart-errors\" width=\"" << left + width + 60 << "\" height=\"" << (int)shown * row + 10
        << "\" role=\"img\" aria-label=\"Errors\">";
    for (size_t i = 0; i < shown; ++i) {
        const ErrorGroup* g = s.errors[i];
        int y = 4 + (int)i * row;
        // Linear, unlike the request times: with 200 as the largest count, a group of 50 gets 100
        // of the 400 units.
        double w = (double)width * (double)g->count / (double)most;
        out << "<text x=\"0\" y=\"" << y + 14 << "\">Error " << g->code
            << (g->rc != 0 ? " (rc " + std::to_string(g->rc) + ")" : "") << "</text><rect x=\"" << left << "\" y=\""
            << y << "\" width=\"" << std::max(1.0, w) << "\" height=\"" << row - 6 << "\" fill=\"#c62828\"><title>"
            << h(g->pattern, s.options.codePage) << "</title></rect><text x=\"" << left + (int)w + 6 << "\" y=\""
            << y + 14 << "\">" << g->count << "</text>";
    }
    out << "</svg>";
}

void pageHead(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    // The policy makes the browser refuse anything loaded from elsewhere. Inline style and script
    // must stay allowed, because the style sheet and the closing script are both inline; an
    // external font, image or script added later would be blocked.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "img-src data:; script-src 'unsafe-inline'\">"
           "<title>Trace report</title><style>"
        << kStyle << "</style></head><body>\n";
    out << "<h1>Trace report</h1><p class=\"muted\">";
    // At most 20 inputs are named and the rest only counted, so 23 files end in "and 3 more". The
    // guessed files below follow the same limit.
    for (size_t i = 0; i < m.files().size() && i < 20; ++i) out << (i ? ", " : "") << h(s.source((uint32_t)i), cp);
    if (m.files().size() > 20) out << " and " << m.files().size() - 20 << " more";
    if (!s.banners.empty()) out << " &middot; banners " << h(s.banners, cp);
    out << "</p>\n";
    // How the times were given to their requests.
    const Attribution& a = m.attribution();
    // Either sign is enough for the warning style and for the legend of the "~" mark that
    // pageConnections puts before figures.
    const bool estimates = a.guessedTimes != 0 || !a.sharedTags.empty();
    out << "<p id=\"attribution\"" << (estimates ? " class=\"warn\"" : "")
        << ">Times matched by guess: <b data-figure=\"guessedTimes\">" << a.guessedTimes << "</b>";
    if (!s.guessedFiles.empty()) {
        out << " (";
        for (size_t i = 0; i < s.guessedFiles.size() && i < 20; ++i) out << (i ? ", " : "") << h(s.guessedFiles[i], cp);
        if (s.guessedFiles.size() > 20) out << " and " << s.guessedFiles.size() - 20 << " more";
        out << ")";
    }
    out << " &middot; tags shared by two processes: " << (a.sharedTags.empty() ? "none" : h(s.sharedTags(), cp));
    if (estimates) out << " &middot; figures marked ~ are estimates";
    out << "</p>\n";
    // A sum that would pass kFigureMax is held there by the model, so once this note appears a
    // total may stand for more than it shows.
    if (m.capped()) out << "<p id=\"capped\" class=\"warn\">" << kCappedNote << "</p>\n";
    out << "<div class=\"whole\">";
    figure(out, "files", n(m.files().size()), "files");
    figure(out, "sessions", n(m.sessionCount()), "sessions");
    figure(out, "connections", n(m.connectionCount()), "connections");
    figure(out, "openConnections", n(m.openConnections()), "still open");
    figure(out, "requests", n(m.requests()), "requests");
    figure(out, "statements", n(m.statements().size()), "distinct statements");
    figure(out, "databaseMs", n(m.ms()), "ms database time");
    figure(out, "errors", n(m.errors()), "errors");
    figure(out, "endOfRows", n(m.endOfRows()), "fetches at the end of their rows");
    out << "</div>\n";
    // A null pointer leaves the comparison or the findings out altogether. The findings writer is
    // given a function for places, because turning a file index into a name takes the Summary.
    if (s.comparison != nullptr) writeComparisonHtml(out, *s.comparison);
    if (s.findings != nullptr)
        writeFindingsHtml(out, s.findings->findings(), s.findings->leftOut(), cp,
                          [&](const Place& p) { return s.place(p); });
}

void pageStatements(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    out << "<h2>Request times</h2>";
    distributionChart(out, s);

    out << "<h2>Statements by total time</h2>";
    if (s.allZero)
        out << "<p class=\"warn\" id=\"all-zero\">Every statement took 0 ms: they are ranked by calls, and the "
               "chart shows their share of the calls.</p>";
    shareChart(out, s);
    const Columns<StatementLine>& columns = statementColumns();
    stampsNote(out, s, "statements-stamps", columns);
    // With a null line pageCells writes the heading cells, with a line its values. Both calls must
    // get the same columns and the same stamped flag, or the headings no longer stand over their
    // figures; the id and the fingerprint are added by hand on both sides.
    out << "<table id=\"statements\"><tr>" << pageCells<StatementLine>(columns, nullptr, s.stamped)
        << "<th class=\"t\">id</th><th class=\"t\">fingerprint</th></tr>";
    for (const StatementLine& l : s.lines)
        out << "<tr>" << pageCells(columns, &l, s.stamped) << "<td class=\"t\">" << l.id << "</td><td class=\"t\">"
            << folded(l.fingerprint, cp) << "<br><span class=\"muted\">e.g. " << folded(l.example, cp) << " &middot; "
            << h(l.first, cp) << "</span></td></tr>";
    out << "</table>\n";
    // The profile holds only the top statements: with 50 in the model and 20 shown, the page says
    // 30 more.
    if (m.statements().size() > s.statements.size())
        out << "<p class=\"muted\" id=\"statements-more\">" << m.statements().size() - s.statements.size()
            << " more statements; --top N shows more</p>\n";
}

void pageKinds(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    const Columns<KindLine>& columns = kindColumns();
    out << "<h2>Time by request kind</h2>";
    stampsNote(out, s, "kinds-stamps", columns);
    out << "<table id=\"kinds\"><tr><th class=\"t\">kind</th>" << pageCells<KindLine>(columns, nullptr, s.stamped)
        << "</tr>";
    for (const KindLine& k : s.kindLines)
        out << "<tr><td class=\"t\">" << h(k.name, cp) << "</td>" << pageCells(columns, &k, s.stamped) << "</tr>";
    out << "</table>\n";
    // The rows that are no request kind of the trace, explained where they stand.
    const std::pair<const char*, const char*> notes[] = {
        {"(time of a request not told apart)",
         "a time whose request could not be told apart from another's (two processes writing with one tag): "
         "counted as database time, not as a request"},
        {"(no record)",
         "a time of a request that wrote no record of its own (bound values without ShowBindings, say) and "
         "had no interface name before it"},
    };
    // The names in the notes must equal the model's kind names byte for byte; otherwise the
    // explanation silently disappears while the row stays. count looks a name up without adding
    // it.
    for (const auto& note : notes)
        if (m.kinds().count(note.first) != 0)
            out << "<p class=\"muted kind-note\"><b>" << note.first << "</b>: " << note.second << "</p>";
}

void pageErrors(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    out << "<h2>Errors</h2>";
    if (s.errors.empty()) {
        out << "<p>none</p>";
    } else {
        errorChart(out, s);
        out << "<table id=\"errors\"><tr><th>count</th><th>code</th><th>rc</th><th class=\"t\">message</th>"
               "<th class=\"t\">request and statement</th><th class=\"t\">connection</th>"
               "<th class=\"t\">first at</th></tr>";
        // The table lists every group of the Summary, while the chart above it stops at 20.
        for (const ErrorGroup* g : s.errors) {
            out << "<tr><td>" << g->count << "</td><td>" << g->code << "</td><td>" << g->rc << "</td><td class=\"t\">"
                << shortened(g->pattern, cp);
            // The pattern stands for all messages of the group. The first real message is added
            // only where it differs; for a message without varying values it would say the same
            // twice.
            if (g->pattern != g->message)
                out << "<br><span class=\"muted\">e.g. " << shortened(g->message, cp) << "</span>";
            out << "</td><td class=\"t\">" << h(g->kind, cp)
                << (g->statement.empty() ? "" : " of " + shortened(g->statement, cp)) << "</td><td class=\"t\">("
                << h(g->tag, cp) << ")</td><td class=\"t\">" << h(s.place(g->place), cp) << "</td></tr>";
        }
        out << "</table>";
    }
    // Outside the branch above, so the number of errors without a group of their own is told
    // whether or not a table was written.
    if (m.errorGroupsLeftOut() != 0)
        out << "<p class=\"muted\" id=\"errors-more\">" << m.errorGroupsLeftOut() << " errors of further kinds</p>";
}

void pageTimes(std::ostream& out, const Summary& s) {
    const int cp = s.options.codePage;
    // Without times the section is missing as a whole, heading included. s.exports is used here
    // with no test of its own, so showsTimes() must be true only when exports are set.
    if (s.showsTimes()) {
        const TimeSeries& t = s.exports->series();
        out << "\n<h2>Requests over time</h2>";
        if (t.estimated() != 0)
            out << "<p class=\"muted\" id=\"times-estimated\">Times estimated for " << t.estimated() << " of "
                << t.requests()
                << " requests: without a time stamp, requests are placed one after another from the session's "
                   "banner.</p>";
        writeTimeSeriesSvg(out, t);
        writeConnectionLanesSvg(out, s.exports->lanes(), cp);
    }
}

void pageConnections(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    out << "\n<h2>Connections</h2>";
    if (s.stamped) out << "<p class=\"muted\" id=\"connections-stamps\">by the time stamps: ms</p>";
    timelineChart(out, s);
    // The source column depends on severalSources() here and again in each row; the two tests must
    // change together, or the cells shift against their headings.
    out << "<table id=\"connections\"><tr>" << (s.severalSources() ? "<th class=\"t\">source</th>" : "")
        << "<th class=\"t\">tag</th><th class=\"t\">session</th><th class=\"t\">DBMS</th>"
           "<th class=\"t\">user</th><th class=\"t\">database</th><th class=\"t\">server</th><th>requests</th>"
           "<th>ms</th><th>errors</th><th class=\"t\">state</th></tr>";
    size_t listed = 0;
    for (const Connection& c : m.connections()) {
        // The order of the two tests matters: a connection outside the filter is skipped before it
        // is counted. Past 500 the loop writes no rows but goes on counting, so with 620 listed
        // connections the line under the table says 120 more.
        if (!c.listed || ++listed > 500) continue;
        out << "<tr>";
        if (s.severalSources()) out << "<td class=\"t\">" << h(s.source(c.info.file), cp) << "</td>";
        out << "<td class=\"t\">" << h(c.info.tag, cp);
        // The process as the trace's PROCESS line and the exports give it
        // (in decimal); a long tag is the process id in hex and the block's address.
        const uint32_t pid = c.info.processId();
        // Without a process id and a program name the cell holds the tag alone; with only one of
        // them, the other is left blank.
        if (pid != 0 || !c.info.program.empty()) {
            out << "<br><span class=\"muted\">process " << (pid != 0 ? std::to_string(pid) : std::string())
                << (c.info.program.empty() ? "" : " " + h(c.info.program, cp));
            // The block is the last 8 characters, so the tag 00001A2C7FFE0010 gives 7FFE0010. The
            // length test also keeps the unsigned subtraction from wrapping on a short tag.
            if (c.info.tag.size() > 8) out << ", block " << h(c.info.tag.substr(c.info.tag.size() - 8), cp);
            out << "</span>";
        }
        // Two separate marks: this one goes before the ms and depends on whether the connection's
        // time is exact; the next goes before requests and errors, which become doubtful only when
        // another process shared the tag.
        const char* guessed = Summary::exact(c) ? "" : "~";
        const char* unreliable = c.shared ? "~" : "";
        // When the run had time stamps, the ms cell is made from the microseconds, so it can
        // differ from the plain sum of milliseconds that is shown otherwise.
        out << "</td><td class=\"t\">" << h(s.sessionTime(c.info), cp) << "</td><td class=\"t\">"
            << h(c.info.engine(), cp) << "</td><td class=\"t\">" << h(c.info.user, cp) << "</td><td class=\"t\">"
            << h(c.info.shownDatabase(), cp) << "</td><td class=\"t\">" << h(c.info.server, cp) << "</td><td>"
            << unreliable << c.requests << "</td><td>" << guessed
            << (s.stamped ? shownCount(Shown::ms, c.us) : std::to_string(c.ms)) << "</td><td>" << unreliable << c.errors
            << "</td><td class=\"t\">" << (c.closed ? "closed" : "open")
            << (c.shared ? ", tag shared by two processes: figures unreliable" : "") << "</td></tr>";
    }
    out << "</table>";
    if (listed > 500) out << "<p class=\"muted\">" << listed - 500 << " more connections not listed</p>";
}

void pageSlow(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    // UINT64_MAX is the model's default and means that no limit was set, so the section is left
    // out. With a limit that no request passed, the heading still appears with 0 over an empty
    // table, which tells "none" from "not asked". The number in the heading is the model's
    // counter, not the length of the list below it.
    if (m.slowMs() != UINT64_MAX) {
        out << "\n<h2>Requests slower than " << m.slowMs() << " ms" << (s.stamped ? " by the time stamps" : "") << ": "
            << m.slowCount()
            << "</h2><table id=\"slow\">"
               "<tr><th>ms</th><th class=\"t\">place</th><th class=\"t\">tag</th><th class=\"t\">kind</th>"
               "<th class=\"t\">statement</th></tr>";
        for (const SlowRequest& r : m.slow())
            out << "<tr><td>" << (s.stamped ? shownCount(Shown::ms, r.us) : std::to_string(r.ms))
                << "</td><td class=\"t\">" << h(s.place(r.place), cp) << "</td><td class=\"t\">" << h(r.tag, cp)
                << "</td><td class=\"t\">" << h(r.kind, cp) << "</td><td class=\"t\">" << shortened(r.statement, cp)
                << "</td></tr>";
        out << "</table>";
    }
}

void pageProblems(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const int cp = s.options.codePage;
    uint64_t problems = 0;
    // The total adds the counters of all kinds rather than counting the listed places, and it is
    // written even when it is 0, since the page's script and its readers expect the figure.
    for (int i = 0; i < kProblemKinds; ++i) problems += m.problemCounts()[i];
    out << "\n<h2>Problems in the input: <span data-figure=\"problems\">" << problems << "</span></h2>";
    if (problems != 0) {
        out << "<table id=\"problems\"><tr><th class=\"t\">place</th><th class=\"t\">problem</th></tr>";
        for (const ProblemPlace& p : m.problemPlaces())
            out << "<tr><td class=\"t\">" << h(s.place(p.place), cp) << "</td><td class=\"t\">" << problemName(p.kind)
                << (p.excerpt.empty() ? "" : ": " + h(p.excerpt, cp)) << "</td></tr>";
        out << "</table>";
    }
    // The page says it is complete: every figure filled, every chart drawn.
    out << "\n<script>(function(){var f=document.querySelectorAll('[data-figure]'),ok=f.length>0;"
           "for(var i=0;i<f.length;i++)if(!/^[0-9]+$/.test(f[i].textContent))ok=false;"
           "var c=document.querySelectorAll('svg').length;"
           "document.title='Trace report: '+(ok?'complete':'incomplete')+', '+c+' charts';})();</script>\n";
    // The script above runs when the browser reaches it, so it must stay behind the last figure
    // and chart: anything added after it would be missing from its check and its count. A page
    // whose data-figure texts are all digits and that has 4 charts gets the title "Trace report:
    // complete, 4 charts".
    out << "</body></html>\n";
}

}  // namespace

// pageHead has to come first and pageProblems last, as they open and close the document; the
// sections between them do not depend on each other. Nothing here tests the stream, so the caller
// has to look at its state afterwards to learn of a failed write.
void writeHtml(std::ostream& out, const Summary& s) {
    pageHead(out, s);
    pageStatements(out, s);
    pageKinds(out, s);
    pageErrors(out, s);
    pageTimes(out, s);
    pageConnections(out, s);
    pageSlow(out, s);
    pageProblems(out, s);
}

}  // namespace tracereport
