// The report as text on standard output: the whole, the profile of
// statements by total time, time by request kind, errors, connections, slow
// requests and the problems met in the input.
#include <stdio.h>

#include <algorithm>
#include <string>

#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/findings/findings_output.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

// Only 1 takes the singular, so 0 reads "0 errors". A caller whose wording does not change with
// the number passes the same phrase twice.
std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* stateOf(const Connection& c) { return c.closed ? "closed" : "open"; }

// A figure as exact, or marked as an estimate.
std::string figure(const std::string& v, bool estimate) { return (estimate ? "~" : "") + v; }
// The mark becomes part of the text before a column pads it, so "~12" and "12" still end at the
// same place in a right-aligned column.
std::string figure(uint64_t v, bool estimate) { return figure(std::to_string(v), estimate); }
// A time in ms: by the ticks, or with time stamps by them (three decimals).
std::string msText(const Summary& s, uint64_t ms, uint64_t us) {
    // The choice is made for the whole report, not for each row, so a column never mixes the two
    // forms; the figure not chosen is ignored.
    return s.stamped ? shownCount(Shown::ms, us) : std::to_string(ms);
}

// How the times were given to their requests, said at the top: none or how
// many were matched by guess (and in which files), and the tags seen shared.
std::string attributionLine(const Summary& s) {
    // Built in two halves, guessed times and then shared tags, each of which also says so when
    // there is nothing to report.
    const Attribution& a = s.model.attribution();
    std::string line = "times: ";
    if (a.guessedTimes == 0) {
        line += "none matched by guess";
    } else {
        line += plural(a.guessedTimes, "matched by guess", "matched by guess") + " (";
        // At most three files are named: with five, the line gives three names and "and 2 more
        // files".
        for (size_t i = 0; i < s.guessedFiles.size() && i < 3; ++i) line += (i ? ", " : "") + s.guessedFiles[i];
        if (s.guessedFiles.size() > 3) line += " and " + plural(s.guessedFiles.size() - 3, "more file", "more files");
        line += ")";
    }
    line +=
        a.sharedTags.empty() ? ", no tag shared by two processes" : ", tags shared by two processes: " + s.sharedTags();
    // The legend for ~ is printed for either cause, and left out only where no time was guessed
    // and no tag shared.
    if (a.guessedTimes != 0 || !a.sharedTags.empty()) line += "; figures marked ~ are estimates";
    return line;
}

// Sums the counts of every kind. The header and the problems section both take their total from
// here, so the two agree; it can exceed the number of places the model lists.
uint64_t problemCount(const Model& m) {
    uint64_t problems = 0;
    for (int i = 0; i < kProblemKinds; ++i) problems += m.problemCounts()[i];
    return problems;
}

// Writes the totals first, then the lines that qualify them (attribution, capping, notes, source
// of the request times), and last the findings and the comparison where the summary has them.
void writeHeader(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    out << "tracereport: " << plural(m.files().size(), "file", "files") << ", "
        << plural(m.sessionCount(), "session", "sessions") << ", "
        << plural(m.connectionCount(), "connection", "connections") << " (" << m.openConnections() << " open), "
        << plural(m.requests(), "request", "requests") << ", "
        << plural(m.statements().size(), "distinct statement", "distinct statements") << "\n";
    // The ticks' total is printed in any case, and the stamps' total beside it only where some
    // request had a stamp: 1234567 µs reads as 1234.567 ms.
    out << "database time " << m.ms() << " ms";
    if (m.stampedRequests() != 0) out << format(" (%.3f ms by the time stamps)", (double)m.us() / 1000.0);
    out << ", " << plural(m.errors(), "error", "errors");
    if (m.endOfRows() != 0)
        out << " (and " << plural(m.endOfRows(), "fetch", "fetches") << " that reached the end of the rows)";
    if (!s.banners.empty()) out << ", banners " << s.banners;
    out << "\n";
    const uint64_t problems = problemCount(m);
    out << "input " << m.bytes() << " bytes, " << m.lines() << " lines, " << plural(problems, "problem", "problems")
        << "\n";
    out << attributionLine(s) << "\n";
    if (m.capped()) out << kCappedNote << "\n";
    for (const std::string& note : s.notes) out << note << "\n";
    if (s.showsTimes()) {
        // exports is not null here: showsTimes() answers false for a null one.
        const TimeSeries& t = s.exports->series();
        if (t.estimated() == 0)
            out << "request times from the trace's time stamps\n";
        else
            out << "request times estimated for " << t.estimated() << " of " << t.requests()
                << " requests (no time stamp: placed one after another from the session's banner)\n";
    }
    // A null pointer means there are no findings to write. The lambda names places through the
    // summary, so a finding's file reads just as it does in the tables.
    if (s.findings != nullptr)
        writeFindingsText(out, s.findings->findings(), s.findings->leftOut(), s.options.codePage,
                          [&](const Place& p) { return s.place(p); });
    if (s.comparison != nullptr) {
        out << "\n";
        writeComparisonText(out, *s.comparison);
    }
}

// A table's title, with the note on which figures come from the stamps.
template <class V>
void writeTitle(std::ostream& out, const Summary& s, const char* title, const Columns<V>& columns,
                const char* aside = "") {
    // An empty note, as in a report without time stamps, must leave no empty brackets behind the
    // title.
    const std::string note = s.stampsNote(columns);
    out << "\n" << title << aside << (note.empty() ? "" : " (" + note + ")") << "\n";
}

void writeStatements(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const Columns<StatementLine>& columns = statementColumns();
    writeTitle(out, s, "Statements by total time", columns,
               s.allZero ? " (every statement took 0 ms: ranked by calls)" : "");
    // A null row asks textCells for the headings, so headings and rows come from the same column
    // definitions and stay aligned. The id and fingerprint are added by hand here and must match
    // the row below.
    out << textCells<StatementLine>(columns, nullptr, s.stamped) << format("  %-8s  %s\n", "id", "fingerprint");
    for (const StatementLine& l : s.lines)
        out << textCells(columns, &l, s.stamped) << "  " << l.id << "  " << oneLine(l.fingerprint, 200) << "\n";
    // The summary's list was cut to the --top figure while the model keeps all: 50 statements with
    // a top of 20 give "30 more".
    if (m.statements().size() > s.statements.size())
        out << "     (" << m.statements().size() - s.statements.size() << " more statements; --top N shows more)\n";
}

// The rows come already ranked from the summary. The name's 36 characters are a minimum width, not
// a limit: a longer name is printed whole and pushes its row's figures to the right.
void writeKinds(std::ostream& out, const Summary& s) {
    const Columns<KindLine>& columns = kindColumns();
    writeTitle(out, s, "Time by request kind", columns);
    out << format("%-36s ", "kind") << textCells<KindLine>(columns, nullptr, s.stamped) << "\n";
    for (const KindLine& k : s.kindLines)
        out << format("%-36s ", k.name.c_str()) << textCells(columns, &k, s.stamped) << "\n";
}

void writeErrors(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    out << "\nErrors\n";
    if (s.errors.empty()) out << "  none\n";
    // The groups come with the most frequent first. A return code of 0 and an empty pattern or
    // statement are left out, and the example message is added only where it differs from the
    // pattern.
    for (const ErrorGroup* g : s.errors) {
        out << format("%6llu x  Error %lld", (unsigned long long)g->count, (long long)g->code);
        if (g->rc != 0) out << " (rc " << g->rc << ")";
        if (!g->pattern.empty()) out << " : " << oneLine(g->pattern, 120);
        if (g->pattern != g->message) out << "\n          e.g. " << oneLine(g->message, 120);
        out << "\n          " << g->kind;
        if (!g->statement.empty()) out << " of " << oneLine(g->statement, 100);
        out << ", first at " << s.place(g->place) << " on (" << g->tag << ")\n";
    }
    if (m.errorGroupsLeftOut() != 0) out << "  (" << m.errorGroupsLeftOut() << " errors of further kinds)\n";
}

// Runs over the connections several times: first to measure the columns, then to write the rows.
// Each pass must skip the unlisted ones, or a row that is not shown would widen a column.
void writeConnections(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    out << "\nConnections" << (s.stamped ? " (by the time stamps: ms)" : "") << "\n";
    int tagWidth = 10;  // a long tag (process id and address) widens the column
    for (const Connection& c : m.connections())
        if (c.listed) tagWidth = std::max(tagWidth, (int)std::min<size_t>(c.info.tag.size(), 16));
    // The DBMS with its engine ("ODBC (PostgreSQL ANSI)") and a database
    // path widen their columns, up to a bound.
    int dbmsWidth = 20, databaseWidth = 12;
    for (const Connection& c : m.connections())
        if (c.listed) {
            // These bounds limit the column, and the rows cut their text to the resulting width,
            // so a path of 60 characters is shown within 40.
            dbmsWidth = std::max(dbmsWidth, (int)std::min<size_t>(c.info.engine().size(), 32));
            databaseWidth = std::max(databaseWidth, (int)std::min<size_t>(c.info.shownDatabase().size(), 40));
        }
    // The process (its id in decimal, its program) where a trace names one.
    bool processes = false;
    for (const Connection& c : m.connections())
        if (c.listed && (c.info.processId() != 0 || !c.info.program.empty())) processes = true;
    // Gives nothing when the table has no process column. A missing id is written as "-" so that
    // the program keeps its place: "- app.exe".
    const auto process = [processes](const ConnectionInfo& i) {
        if (!processes) return std::string();
        const std::string id = i.processId() != 0 ? std::to_string(i.processId()) : std::string("-");
        return "  " + id + (i.program.empty() ? "" : " " + oneLine(i.program, 32));
    };
    // Where the report has several sources, each connection's first (its machine and file).
    int sourceWidth = 0;
    // The extra 1 is the gap to the next column: a name of 50 characters makes the width 41 and is
    // cut to 40 below. A width of 0 means no source column.
    for (const Connection& c : m.connections())
        if (c.listed && s.severalSources())
            sourceWidth = std::max(sourceWidth, (int)std::min<size_t>(s.source(c.info.file).size(), 40) + 1);
    if (sourceWidth != 0) out << format("%-*s", sourceWidth, "source");
    // "state " is padded to the six letters of "closed" only when the process column follows; the
    // rows do the same with a width of 6 or 0. Widths changed here must be changed in the row's
    // format too.
    out << format("%-*s %-16s %-*s %-12s %-*s %-12s %9s %10s %7s  %s%s\n", tagWidth, "tag", "session", dbmsWidth,
                  "DBMS", "user", databaseWidth, "database", "server", "requests", "ms", "errors",
                  processes ? "state " : "state", processes ? "  process" : "");
    size_t listed = 0;
    for (const Connection& c : m.connections()) {
        if (!c.listed) continue;
        ++listed;
        // Brought to the offset of the header's banner span where both offsets are known, so that
        // sessions of different machines can be compared.
        std::string session = s.sessionTime(c.info);
        if (sourceWidth != 0)
            out << format("%-*s", sourceWidth, oneLine(s.source(c.info.file), (size_t)sourceWidth - 1).c_str());
        // A shared tag makes the request and error counts estimates, while the time has its own
        // test, Summary::exact. The strings behind the c_str() calls are temporaries that live
        // until this statement ends, so format can read them.
        out << format("%-*s %-16s %-*s %-12s %-*s %-12s %9s %10s %7s  %-*s%s%s\n", tagWidth, c.info.tag.c_str(),
                      session.c_str(), dbmsWidth, oneLine(c.info.engine(), (size_t)dbmsWidth).c_str(),
                      oneLine(c.info.user, 12).c_str(), databaseWidth,
                      oneLine(c.info.shownDatabase(), (size_t)databaseWidth).c_str(),
                      oneLine(c.info.server, 12).c_str(), figure(c.requests, c.shared).c_str(),
                      figure(msText(s, c.ms, c.us), !Summary::exact(c)).c_str(), figure(c.errors, c.shared).c_str(),
                      processes ? 6 : 0, stateOf(c), process(c.info).c_str(),
                      c.shared ? ", tag shared by two processes: figures unreliable" : "");
    }
    if (m.connectionCount() > listed) out << "  (" << m.connectionCount() - listed << " more, not listed)\n";
}

void writeSlow(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    // UINT64_MAX stands for no threshold and drops the section. With a threshold set, the title is
    // written even when the count is 0.
    if (m.slowMs() != UINT64_MAX) {
        out << "\nRequests slower than " << m.slowMs() << " ms" << (s.stamped ? " by the time stamps" : "") << ": "
            << m.slowCount() << "\n";
        for (const SlowRequest& r : m.slow())
            out << format("%10s ms  ", msText(s, r.ms, r.us).c_str()) << s.place(r.place) << "  (" << r.tag << ") "
                << r.kind << (r.statement.empty() ? "" : "  " + oneLine(r.statement, 100)) << "\n";
        // The model may hold fewer slow requests than it counted; the difference is stated.
        if (m.slowCount() > m.slow().size()) out << "  (" << m.slowCount() - m.slow().size() << " more)\n";
    }
}

// Writes nothing at all for clean input, unlike the errors section, which says "none". The counts
// by kind come first, then the places kept.
void writeProblems(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    const uint64_t problems = problemCount(m);
    if (problems != 0) {
        out << "\nProblems in the input\n";
        for (int i = 0; i < kProblemKinds; ++i)
            if (m.problemCounts()[i] != 0)
                out << format("%10llu  ", (unsigned long long)m.problemCounts()[i]) << problemName((Problem)i) << "\n";
        for (const ProblemPlace& p : m.problemPlaces())
            out << "  " << s.place(p.place) << ": " << problemName(p.kind)
                << (p.excerpt.empty() ? "" : ": " + oneLine(p.excerpt, 60)) << "\n";
        // With 120 problems and 50 places kept, this says "70 more".
        if (problems > m.problemPlaces().size()) out << "  (" << problems - m.problemPlaces().size() << " more)\n";
    }
}

}  // namespace

// Fixes the order of the sections. Each one starts with its own blank line, so one that has
// nothing to say can leave itself out without a gap.
void writeText(std::ostream& out, const Summary& s) {
    writeHeader(out, s);
    writeStatements(out, s);
    writeKinds(out, s);
    writeErrors(out, s);
    writeConnections(out, s);
    writeSlow(out, s);
    if (s.showsTimes()) {
        // The blank line that sets the time series apart is written here, by the caller.
        out << "\n";
        writeTimeSeriesText(out, s.exports->series());
    }

    writeProblems(out, s);
}

}  // namespace tracereport
