// The report as JSON: the same figures as the text, in the stable form that
// README.md beside this file documents. Texts from the traces are turned
// into UTF-8 from their code page and escaped.
#include <stdio.h>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/findings/findings_output.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

class Json {
public:
    Json(std::ostream& out, int codePage) : out_(out), codePage_(codePage) {}
    void open(char c) {
        comma();
        out_ << c;
        first_ = true;
    }
    void close(char c) {
        out_ << c;
        first_ = false;
    }
    Json& key(const char* k) {
        comma();
        quoted(k);
        out_ << ':';
        afterKey_ = true;
        return *this;
    }
    void text(const std::string& bytes) {
        comma();
        quoted(toUtf8(bytes, codePage_));
    }
    void number(uint64_t v) { comma(), out_ << v; }
    void integer(int64_t v) { comma(), out_ << v; }
    void real(double v) {
        comma();
        char b[32];
        snprintf(b, sizeof b, "%.4f", v);
        out_ << b;
    }
    void boolean(bool v) { comma(), out_ << (v ? "true" : "false"); }
    void null() { comma(), out_ << "null"; }

private:
    void comma() {
        if (afterKey_) {
            afterKey_ = false;
            first_ = false;
            return;
        }
        if (!first_) out_ << ',';
        first_ = false;
    }
    void quoted(const std::string& utf8) { out_ << jsonQuoted(utf8); }
    std::ostream& out_;
    int codePage_;
    bool first_ = true;
    bool afterKey_ = false;
};

}  // namespace

void writeJson(std::ostream& out, const Summary& s) {
    const Model& m = s.model;
    Json j(out, s.options.codePage);
    j.open('{');
    j.key("format").text("tracereport/1");
    j.key("files").open('[');
    for (const std::string& f : m.files()) j.text(f);
    j.close(']');

    const Attribution& a = m.attribution();
    j.key("attribution").open('{');
    j.key("guessedTimes").number(a.guessedTimes);
    j.key("guessedFiles").open('[');
    for (const std::string& f : s.guessedFiles) j.text(f);
    j.close(']');
    j.key("sharedTags").open('[');
    for (const std::string& tag : a.sharedTags) j.text(tag);
    j.close(']');
    j.close('}');

    j.key("totals").open('{');
    j.key("files").number(m.files().size());
    j.key("bytes").number(m.bytes());
    j.key("lines").number(m.lines());
    j.key("sessions").number(m.sessionCount());
    j.key("connections").number(m.connectionCount());
    j.key("openConnections").number(m.openConnections());
    j.key("requests").number(m.requests());
    j.key("statements").number(m.statements().size());
    j.key("databaseMs").number(m.ms());
    if (m.capped()) j.key("capped").boolean(true);  // some figures kept at 2^53
    // With time stamps: the times also in µs (stamped requests by their
    // stamps, every other by its milliseconds).
    const bool us = m.stampedRequests() != 0;
    if (us) {
        j.key("databaseUs").number(m.us());
        j.key("stampedRequests").number(m.stampedRequests());
    }
    j.key("errors").number(m.errors());
    j.key("endOfRows").number(m.endOfRows());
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
    size_t rank = 0;
    for (const StatementStats* st : s.statements) {
        j.open('{');
        j.key("rank").number(++rank);
        j.key("id").text(statementId(st->fingerprint, s.options.codePage));
        j.key("fingerprint").text(st->fingerprint);
        j.key("example").text(s.example(*st));
        j.key("calls").number(st->calls);
        j.key("totalMs").number(st->ms);
        j.key("share").real(s.share(st->ms));
        j.key("meanMs").real(st->calls == 0 ? 0.0 : (double)st->ms / (double)st->calls);
        j.key("medianMs").number(st->callTimes.percentile(0.5));
        j.key("p95Ms").number(st->callTimes.percentile(0.95));
        j.key("maxMs").number(st->maxMs);
        if (us) {
            j.key("totalUs").number(st->us);
            j.key("meanUs").real(st->calls == 0 ? 0.0 : (double)st->us / (double)st->calls);
            j.key("medianUs").number(st->callTimesUs.percentile(0.5));
            j.key("p95Us").number(st->callTimesUs.percentile(0.95));
            j.key("maxUs").number(st->maxUs);
        }
        j.key("rows").number(st->rows);
        j.key("rowsAsked").boolean(st->rowsAsked);
        j.key("errors").number(st->errors);
        j.key("first").text(s.place(st->place));
        j.close('}');
    }
    j.close(']');

    j.key("kinds").open('[');
    for (const auto& kv : s.kinds) {
        j.open('{');
        j.key("kind").text(kv.first);
        j.key("requests").number(kv.second.requests);
        j.key("totalMs").number(kv.second.ms);
        if (us) j.key("totalUs").number(kv.second.us);
        j.key("share").real(s.share(kv.second.ms));
        j.key("errors").number(kv.second.errors);
        j.close('}');
    }
    j.close(']');

    j.key("errors").open('[');
    for (const ErrorGroup* g : s.errors) {
        j.open('{');
        j.key("code").integer(g->code);
        j.key("rc").integer(g->rc);
        j.key("message").text(g->message);
        j.key("count").number(g->count);
        j.key("kind").text(g->kind);
        j.key("statement").text(g->statement);
        j.key("first").text(s.place(g->place));
        j.key("pattern").text(g->pattern);
        j.key("tag").text(g->tag);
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
        j.key("requests").number(c.requests);
        j.key("ms").number(c.ms);
        if (us) j.key("us").number(c.us);
        j.key("errors").number(c.errors);
        j.key("state").text(c.closed ? "closed" : "open");
        j.key("sharedTag").boolean(c.shared);
        j.key("guessedTimes").number(c.guessedTimes);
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
        j.number(m.slowMs());
    j.key("count").number(m.slowCount());
    j.key("requests").open('[');
    for (const SlowRequest& r : m.slow()) {
        j.open('{');
        j.key("place").text(s.place(r.place));
        j.key("tag").text(r.tag);
        j.key("kind").text(r.kind);
        j.key("ms").number(r.ms);
        if (us) j.key("us").number(r.us);
        j.key("statement").text(r.statement);
        j.close('}');
    }
    j.close(']');
    j.close('}');

    j.key("distribution").open('[');
    for (const Summary::Bucket& b : s.distribution) {
        j.open('{');
        j.key("fromMs").number(b.from);
        j.key("toMs").number(b.to);
        j.key("requests").number(b.requests);
        j.close('}');
    }
    j.close(']');
    if (us) {
        j.key("distributionUs").open('[');
        for (const Summary::Bucket& b : s.distributionUs) {
            j.open('{');
            j.key("fromUs").number(b.from);
            j.key("toUs").number(b.to);
            j.key("requests").number(b.requests);
            j.close('}');
        }
        j.close(']');
    }

    j.key("problems").open('{');
    j.key("counts").open('{');
    for (int i = 0; i < kProblemKinds; ++i) j.key(problemName((Problem)i)).number(m.problemCounts()[i]);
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
    if (s.findings != nullptr)
        writeFindingsJson(j, s.findings->findings(), s.findings->leftOut(), s.options.codePage,
                          [&](const Place& p) { return s.place(p); });
    if (s.comparison != nullptr) writeComparisonJson(out, *s.comparison);
    if (s.showsTimes()) {
        j.key("timeSeries");
        writeTimeSeriesJson(out, s.exports->series());
    }
    j.close('}');
    out << "\n";
}

}  // namespace tracereport
