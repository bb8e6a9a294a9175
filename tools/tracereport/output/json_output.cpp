// The report as JSON: the same figures as the text, in the stable form that
// README.md beside this file documents. Texts from the traces are turned
// into UTF-8 from their code page and escaped.
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/findings/findings_output.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

// Writes the key whether or not there is a value, so the object keeps the same keys and a reader
// tests for null. An empty string counts as unknown: a report whose firstTime() is empty gives
// "firstBanner": null, not "".
void textOrNull(JsonWriter& j, const char* name, const std::string& text) {
    j.key(name);
    if (text.empty())
        j.null();
    else
        j.text(text);
}

// An empty list comes out as [], not null, unlike the single texts that go through textOrNull.
void writeTexts(JsonWriter& j, const char* name, const std::vector<std::string>& texts) {
    j.key(name).open('[');
    for (const std::string& t : texts) j.text(t);
    j.close(']');
}

// Two overloads let writeRows take lists of values, such as s.lines, and lists of pointers, such
// as s.errors, with one loop body.
template <class R>
const R& record(const R& r) {
    return r;
}
// For a pointer element both templates match, and overload resolution picks this one as the more
// specialized. The pointer is dereferenced unchecked, so lists must hold no null entries.
template <class R>
const R& record(const R* r) {
    return *r;
}

// A list of records (or of pointers to them), each an object of its
// table's figures.
template <class R, class V, class List>
void writeRows(JsonWriter& j, const char* name, const List& list, const Figures<R, V>& rows, bool us,
               const std::function<std::string(const Place&)>& placeText) {
    j.key(name).open('[');
    for (const auto& r : list) {
        j.open('{');
        writeShownFigures(j, rows, inReport, record(r), us, placeText);
        j.close('}');
    }
    j.close(']');
}

void writeAttribution(JsonWriter& j, const Summary& s) {
    const Attribution& a = s.model.attribution();
    j.key("attribution").open('{');
    j.key("guessedTimes").count(a.guessedTimes);
    writeTexts(j, "guessedFiles", s.guessedFiles);
    // Copied into a vector because writeTexts takes only that; the tags keep the order in which
    // the model's container iterates.
    writeTexts(j, "sharedTags", std::vector<std::string>(a.sharedTags.begin(), a.sharedTags.end()));
    j.close('}');
}

void writeTotals(JsonWriter& j, const Model& m, bool us) {
    j.key("totals").open('{');
    j.key("files").count(m.files().size());
    j.key("bytes").count(m.bytes());
    j.key("lines").count(m.lines());
    j.key("sessions").count(m.sessionCount());
    j.key("connections").count(m.connectionCount());
    j.key("openConnections").count(m.openConnections());
    j.key("requests").count(m.requests());
    j.key("statements").count(m.statements().size());
    j.key("databaseMs").count(m.ms());
    // Present only when true, so a reader must take a missing key as false. Up to 2^53 a double
    // holds every integer exactly, which matters to JSON readers that parse numbers as doubles.
    if (m.capped()) j.key("capped").boolean(true);  // some figures kept at 2^53
    // With time stamps: the times also in µs (stamped requests by their
    // stamps, every other by its milliseconds).
    if (us) {
        j.key("databaseUs").count(m.us());
        j.key("stampedRequests").count(m.stampedRequests());
    }
    j.key("errors").count(m.errors());
    j.key("endOfRows").count(m.endOfRows());
    textOrNull(j, "firstBanner", m.firstTime());
    textOrNull(j, "lastBanner", m.lastTime());
    j.close('}');
}

// An array rather than an object keyed by kind, so the ranking in s.kinds survives readers that
// don't keep key order. The share gets both ms and µs, and shareOf decides which of them counts.
void writeKinds(JsonWriter& j, const Summary& s, bool us) {
    j.key("kinds").open('[');
    for (const auto& kv : s.kinds) {
        j.open('{');
        j.key("kind").text(kv.first);
        writeShownFigures(j, kindFigures(), inReport, kv.second, us);
        j.key("share").real(s.shareOf(kv.second.ms, kv.second.us));
        j.key("errors").count(kv.second.errors);
        j.close('}');
    }
    j.close(']');
}

void writeConnections(JsonWriter& j, const Summary& s, bool us) {
    j.key("connections").open('[');
    for (const Connection& c : s.model.connections()) {
        // Connections not marked as listed are skipped, so this array can be shorter than the
        // model's own list.
        if (!c.listed) continue;
        j.open('{');
        if (s.severalSources()) j.key("source").text(s.source(c.info.file));
        j.key("tag").text(c.info.tag);
        // A negative session index means the connection has no session; it is turned into an empty
        // text so that textOrNull writes null.
        textOrNull(j, "session", c.info.session >= 0 ? c.info.sessionKey : std::string());
        j.key("dbms").text(c.info.dbms);
        j.key("user").text(c.info.user);
        j.key("database").text(c.info.database);
        j.key("server").text(c.info.server);
        writeShownFigures(j, connectionFigures(), inReport, c, us);
        j.key("state").text(c.closed ? "closed" : "open");
        j.key("sharedTag").boolean(c.shared);
        j.key("guessedTimes").count(c.guessedTimes);
        // Follows from the two values just written: with guessedTimes 3 it is false even if
        // sharedTag is false, and it is true only for 0 and false.
        j.key("exact").boolean(Summary::exact(c));
        j.key("first").text(s.place(c.info.place));
        j.key("driver").text(c.info.driver);
        j.key("driverDatabase").text(c.info.driverDatabase);
        // The traced process: its id (decimal, as the exports give it) and program; null when unknown.
        j.key("pid");
        // Process id 0 stands for unknown. The key is already out, so each branch must write
        // exactly one value.
        if (c.info.processId() != 0)
            j.count(c.info.processId());
        else
            j.null();
        textOrNull(j, "program", c.info.program);
        j.close('}');
    }
    j.close(']');
}

// The bounds' key names are parameters so that the unit shows in the output: the same code writes
// fromMs/toMs and fromUs/toUs.
void writeDistribution(JsonWriter& j, const char* name, const char* from, const char* to,
                       const std::vector<Summary::Bucket>& buckets) {
    j.key(name).open('[');
    for (const Summary::Bucket& b : buckets) {
        j.open('{');
        j.key(from).count(b.from);
        j.key(to).count(b.to);
        j.key("requests").count(b.requests);
        j.close('}');
    }
    j.close(']');
}

void writeProblems(JsonWriter& j, const Summary& s) {
    const Model& m = s.model;
    j.key("problems").open('{');
    j.key("counts").open('{');
    // Every kind is written, those with a count of 0 too. The cast needs the values of Problem to
    // run from 0 to kProblemKinds - 1, in the order of problemCounts().
    for (int i = 0; i < kProblemKinds; ++i) j.key(problemName((Problem)i)).count(m.problemCounts()[i]);
    j.close('}');
    j.key("places").open('[');
    for (const ProblemPlace& p : m.problemPlaces()) {
        j.open('{');
        j.key("kind").text(problemName(p.kind));
        j.key("place").text(s.place(p.place));
        j.key("excerpt").text(p.excerpt);
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

}  // namespace

void writeJson(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    // Decided once and handed to the sections, so they agree on showing µs. A single stamped
    // request is enough to turn it on.
    const bool us = m.stampedRequests() != 0;
    // Built once for the three writeRows calls. It holds s by reference, so it must not outlive
    // this call.
    const std::function<std::string(const Place&)> placeText = [&s](const Place& p) { return s.place(p); };
    JsonWriter j(JsonPolicy::report(s.options.codePage));
    j.open('{');
    j.key("format").text("tracereport/1");
    writeTexts(j, "files", m.files());
    // Where the report has several: each file's machine and full path (null
    // where unknown) and its name as places show it.
    if (s.severalSources()) {
        j.key("sources").open('[');
        for (size_t i = 0; i < m.files().size(); ++i) {
            // sources() may be shorter than files(); a default FileSource then stands in, keeping
            // the index in range.
            const FileSource where = i < m.sources().size() ? m.sources()[i] : FileSource();
            j.open('{');
            j.key("file").text(m.files()[i]);
            textOrNull(j, "machine", where.machine);
            textOrNull(j, "path", where.path);
            // Indexed unchecked: the summary's sources must run parallel to the model's files.
            j.key("shownAs").text(s.sources[i]);
            j.close('}');
        }
        j.close(']');
    }
    writeAttribution(j, s);
    writeTotals(j, m, us);
    writeRows(j, "statements", s.lines, statementFigures(), us, placeText);
    writeKinds(j, s, us);
    writeRows(j, "errors", s.errors, errorGroupFigures(), us, placeText);
    writeConnections(j, s, us);
    j.key("slow").open('{');
    j.key("thresholdMs");
    // UINT64_MAX means that no threshold applies, and null says so instead of printing
    // 18446744073709551615.
    if (m.slowMs() == UINT64_MAX)
        j.null();
    else
        j.count(m.slowMs());
    // Taken from the model's own counter, not from the length of the list that follows.
    j.key("count").count(m.slowCount());
    writeRows(j, "requests", m.slow(), slowFigures(), us, placeText);
    j.close('}');
    writeDistribution(j, "distribution", "fromMs", "toMs", s.distribution);
    if (us) writeDistribution(j, "distributionUs", "fromUs", "toUs", s.distributionUs);
    writeProblems(j, s);
    // Findings and comparison are optional: with a null pointer the section is left out
    // altogether, not written as null.
    if (s.findings != nullptr)
        writeFindingsJson(j, s.findings->findings(), s.findings->leftOut(), s.options.codePage,
                          [&](const Place& p) { return s.place(p); });
    if (s.comparison != nullptr) writeComparisonJson(j, *s.comparison);
    if (s.showsTimes()) {
        j.key("timeSeries");
        writeTimeSeriesJson(j, s.exports->series());
    }
    j.close('}');
    // The document is gathered in memory and reaches the stream only here, so an exception thrown
    // earlier leaves no partial JSON in the output.
    out << j.s << "\n";
}

}  // namespace tracereport
