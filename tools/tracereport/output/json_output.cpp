// The report as JSON: the same figures as the text, in the stable form that
// README.md beside this file documents. Texts from the traces are turned
// into UTF-8 from their code page and escaped.
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

void writeJson(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    JsonWriter j(JsonPolicy::report(s.options.codePage));
    j.open('{');
    j.key("format").text("tracereport/1");
    j.key("files").open('[');
    for (const std::string& f : m.files()) j.text(f);
    j.close(']');

    const Attribution& a = m.attribution();
    j.key("attribution").open('{');
    j.key("guessedTimes").count(a.guessedTimes);
    j.key("guessedFiles").open('[');
    for (const std::string& f : s.guessedFiles) j.text(f);
    j.close(']');
    j.key("sharedTags").open('[');
    for (const std::string& tag : a.sharedTags) j.text(tag);
    j.close(']');
    j.close('}');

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
    if (m.capped()) j.key("capped").boolean(true);  // some figures kept at 2^53
    // With time stamps: the times also in µs (stamped requests by their
    // stamps, every other by its milliseconds).
    const bool us = m.stampedRequests() != 0;
    const std::function<std::string(const Place&)> placeText = [&s](const Place& p) { return s.place(p); };
    if (us) {
        j.key("databaseUs").count(m.us());
        j.key("stampedRequests").count(m.stampedRequests());
    }
    j.key("errors").count(m.errors());
    j.key("endOfRows").count(m.endOfRows());
    j.key("firstBanner");
    if (m.firstTime().empty())
        j.null();
    else
        j.text(m.firstTime());
    j.key("lastBanner");
    if (m.lastTime().empty())
        j.null();
    else
        j.text(m.lastTime());
    j.close('}');

    j.key("statements").open('[');
    for (const StatementLine& l : s.lines) {
        j.open('{');
        writeShownFigures(j, statementFigures(), inReport, l, us);
        j.close('}');
    }
    j.close(']');

    j.key("kinds").open('[');
    for (const auto& kv : s.kinds) {
        j.open('{');
        j.key("kind").text(kv.first);
        writeShownFigures(j, kindFigures(), inReport, kv.second, us);
        j.key("share").real(s.share(kv.second.ms));
        j.key("errors").count(kv.second.errors);
        j.close('}');
    }
    j.close(']');

    j.key("errors").open('[');
    for (const ErrorGroup* g : s.errors) {
        j.open('{');
        writeShownFigures(j, errorGroupFigures(), inReport, *g, us, placeText);
        j.close('}');
    }
    j.close(']');

    j.key("connections").open('[');
    for (const Connection& c : m.connections()) {
        if (!c.listed) continue;
        j.open('{');
        j.key("tag").text(c.info.tag);
        j.key("session");
        if (c.info.session >= 0)
            j.text(c.info.sessionKey);
        else
            j.null();
        j.key("dbms").text(c.info.dbms);
        j.key("user").text(c.info.user);
        j.key("database").text(c.info.database);
        j.key("server").text(c.info.server);
        writeShownFigures(j, connectionFigures(), inReport, c, us);
        j.key("state").text(c.closed ? "closed" : "open");
        j.key("sharedTag").boolean(c.shared);
        j.key("guessedTimes").count(c.guessedTimes);
        j.key("exact").boolean(Summary::exact(c));
        j.key("first").text(s.place(c.info.place));
        j.key("driver").text(c.info.driver);
        j.key("driverDatabase").text(c.info.driverDatabase);
        j.close('}');
    }
    j.close(']');

    j.key("slow").open('{');
    j.key("thresholdMs");
    if (m.slowMs() == UINT64_MAX)
        j.null();
    else
        j.count(m.slowMs());
    j.key("count").count(m.slowCount());
    j.key("requests").open('[');
    for (const SlowRequest& r : m.slow()) {
        j.open('{');
        writeShownFigures(j, slowFigures(), inReport, r, us, placeText);
        j.close('}');
    }
    j.close(']');
    j.close('}');

    j.key("distribution").open('[');
    for (const Summary::Bucket& b : s.distribution) {
        j.open('{');
        j.key("fromMs").count(b.from);
        j.key("toMs").count(b.to);
        j.key("requests").count(b.requests);
        j.close('}');
    }
    j.close(']');
    if (us) {
        j.key("distributionUs").open('[');
        for (const Summary::Bucket& b : s.distributionUs) {
            j.open('{');
            j.key("fromUs").count(b.from);
            j.key("toUs").count(b.to);
            j.key("requests").count(b.requests);
            j.close('}');
        }
        j.close(']');
    }

    j.key("problems").open('{');
    j.key("counts").open('{');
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
    if (s.comparison != nullptr) writeComparisonJson(j, *s.comparison);
    if (s.showsTimes()) {
        j.key("timeSeries");
        writeTimeSeriesJson(j, s.exports->series());
    }
    j.close('}');
    out << j.s << "\n";
}

}  // namespace tracereport
