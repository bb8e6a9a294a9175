// The report's times of requests from a trace the built QVTRC90.dll writes
// with [QVTRACE] TimeStamps=1, its clock, counter, time zone (-05:30) and
// program path answered: every request's start and duration as the trace
// says them reach the observer, the time series of the JSON and both
// exports exactly; --since and --until choose requests to the second; a
// trace without stamps gives estimated times and says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/clock_answers.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/run/options.h"
#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/base/texts.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/tests/session_plan.h"

using tracereport::JsonValue;

namespace {

const int64_t kFrequency = 10000000;                    // counts a second
const uint64_t kEpochFileTime = 116444736000000000ull;  // 1970-01-01 as the system clock counts
const int64_t kSpacingMs = 1507;                        // between the starts of two requests
const int32_t kOffset = -330;                           // -05:30

// Request k of the plan starts kSpacingMs * k after 2026-12-20 16:47:09 UTC
// (11:17:09 at -05:30) and takes 1000 k + 3 µs.
uint64_t startFileTime(size_t k) { return fileTimeOf(2026, 12, 20, 16, 47, 9, 0) + k * kSpacingMs * 10000; }
int64_t startUs(size_t k) { return (int64_t)((startFileTime(k) - kEpochFileTime) / 10); }
uint64_t durationUs(size_t k) { return 1000 * k + 3; }

struct Told {
    tracereport::RequestTiming timing;
    tracereport::TracedProcess process;
};
struct Recorder : tracereport::RequestObserver {
    std::vector<Told> told;
    void request(const tracereport::ConnectionInfo&, const tracereport::TracedProcess& p, const tracereport::Request&,
                 const tracereport::StatementRef&, const tracereport::RequestTiming& t) override {
        told.push_back({t, p});
    }
};

std::string tempPath(const std::string& name) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "tracereport-timed-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// The plan's three connections into a trace file; with stamps, the clock
// and the counter answer the times above (request k taking took(k) µs), the
// ticks those of the plan or of `ticks`; name: the file's, apart from others.
std::string writePlan(int timeStamps, Planned& planned, const std::function<uint64_t(size_t)>& took = durationUs,
                      DWORD(WINAPI* ticks)() = plannedTicks, const std::string& name = "") {
    const std::string path = tempPath(name + std::to_string(timeStamps) + ".log");
    DeleteFileA(path.c_str());
    Planned dry;
    for (int id = 1; id <= 3; ++id) {
        TestBlock* b = newTestBlock("TRACE SCRIPT");
        runConnection(nullptr, &b->block, id, 12, dry);
        delete b;
    }
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = ticks;
    fakes.profileInt = askedStampSettings;
    askTimeStamps(timeStamps);
    const TraceDriver driver = loadTraceDriver(fakes);
    EXPECT_NE(driver.module, nullptr);
    if (driver.module == nullptr) return path;
    resetClockAnswers();
    std::vector<uint64_t> clock;
    std::vector<int64_t> counter;
    for (size_t k = 0; k < dry.requests; ++k) {
        clock.push_back(startFileTime(k));
        counter.push_back((int64_t)k * kFrequency);
        counter.push_back((int64_t)k * kFrequency + (int64_t)took(k) * 10);
    }
    answerClock(clock);
    answerCounter(counter, kFrequency);
    answerTimeZone({-kOffset, 0, 0, TIME_ZONE_ID_UNKNOWN});
    answerProgramPath("C:\\apps\\planned app.exe");
    EXPECT_TRUE(patchClockImports(driver.module));
    rtTestSetSetting("database", "DBTraceFile", path.c_str());
    rtTestSetDateTime("12/20/2026", "11:17:00");
    installPlannedAnswers();
    for (int id = 1; id <= 3; ++id) {
        TestBlock* b = newTestBlock("TRACE SCRIPT");
        runConnection(driver.dispatcher, &b->block, id, 12, planned);
        delete b;
    }
    resetClockAnswers();
    EXPECT_EQ(dry.requests, planned.requests);
    return path;
}

struct Outcome {
    int code = -1;
    std::string text, err;
};
Outcome report(std::vector<std::string> args) {
    tracereport::Options o;
    std::string error;
    Outcome r;
    if (!tracereport::parseOptions(args, o, error)) {
        r.err = error;
        return r;
    }
    std::ostringstream out, err;
    r.code = tracereport::runReport(o, out, err);
    r.text = out.str();
    r.err = err.str();
    return r;
}

JsonValue readJson(const std::string& path) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonValue::parse(readText(path), v, error)) << path << ": " << error;
    return v;
}

class TimedReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stamped_ = writePlan(1, planned_); }
    static void TearDownTestSuite() { DeleteFileA(stamped_.c_str()); }
    static std::string stamped_;
    static Planned planned_;
};
std::string TimedReport::stamped_;
Planned TimedReport::planned_;

TEST_F(TimedReport, EveryRequestHasTheStartAndDurationOfItsStamp) {
    tracereport::Model model;
    Recorder recorder;
    model.setObserver(&recorder);
    ASSERT_TRUE(tracereport::readTrace(stamped_, model));
    ASSERT_EQ(planned_.requests, recorder.told.size());
    EXPECT_EQ(planned_.requests, model.requests());
    EXPECT_EQ(planned_.ms, model.ms());  // the milliseconds as ever
    for (size_t k = 0; k < recorder.told.size(); ++k) {
        SCOPED_TRACE(k);
        const Told& t = recorder.told[k];
        EXPECT_EQ(startUs(k), t.timing.startUs);
        EXPECT_EQ(kOffset, t.timing.offsetMinutes);
        EXPECT_EQ(durationUs(k), t.timing.durationUs);
        EXPECT_FALSE(t.timing.estimated);
        EXPECT_EQ(GetCurrentProcessId(), t.process.pid);
        EXPECT_EQ("planned app.exe", t.process.program);
    }
}

// The JSON's time series per second, the trace events and the spans: each
// request at its time, read back with a JSON reader of its own.
TEST_F(TimedReport, TheSeriesAndBothExportsCarryTheTimesExactly) {
    const std::string json = tempPath("report.json"), perfetto = tempPath("events.json"),
                      otlp = tempPath("spans.jsonl");
    const Outcome r = report({"--interval", "1s", "--json", json, "--perfetto", perfetto, "--otlp", otlp, stamped_});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.text.find("request times from the trace's time stamps\n"));
    EXPECT_NE(std::string::npos, r.text.find("Requests over time, per 1 s, times at UTC-05:30"));

    // Requests per second of the local clock, counted here.
    const size_t n = planned_.requests;
    const JsonValue report = readJson(json);
    const JsonValue* series = report.find("timeSeries");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(n, series->find("requests")->count());
    EXPECT_EQ(0u, series->find("estimated")->count());
    EXPECT_EQ("-05:30", series->find("offset")->text());
    const std::vector<JsonValue>& intervals = series->find("intervals")->items();
    const int64_t firstSecond = startUs(0) / 1000000;
    // From the first one's second to the one the last request lasted into.
    int64_t lastSecond = 0;
    for (size_t k = 0; k < n; ++k)
        lastSecond = std::max(lastSecond, (startUs(k) + (int64_t)durationUs(k) - 1) / 1000000);
    ASSERT_EQ((size_t)(lastSecond - firstSecond + 1), intervals.size());
    std::vector<uint64_t> perSecond(intervals.size());
    for (size_t k = 0; k < n; ++k) ++perSecond[(size_t)(startUs(k) / 1000000 - firstSecond)];
    double databaseMs = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(perSecond[i], intervals[i].find("requests")->count());
        EXPECT_EQ((firstSecond + (int64_t)i) * 1000000, intervals[i].find("startUs")->integer());
        databaseMs += intervals[i].find("databaseMs")->number();
    }
    EXPECT_EQ("2026-12-20T11:17:09.000-05:30", intervals[0].find("start")->text());
    double totalMs = 0;
    for (size_t k = 0; k < n; ++k) totalMs += (double)durationUs(k) / 1000.0;
    EXPECT_NEAR(totalMs, databaseMs, 0.01 * (double)n);

    // Complete events: ts and dur in µs, in the order read.
    const JsonValue events = readJson(perfetto);
    std::vector<const JsonValue*> complete;
    for (const JsonValue& e : events.find("traceEvents")->items())
        if (e.find("ph")->text() == "X") complete.push_back(&e);
    ASSERT_EQ(n, complete.size());
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(startUs(k), complete[k]->find("ts")->integer());
        EXPECT_EQ(durationUs(k), complete[k]->find("dur")->count());
        EXPECT_EQ(nullptr, complete[k]->find("args")->find("estimated"));
        EXPECT_EQ(GetCurrentProcessId(), complete[k]->find("pid")->count());
    }

    // Spans: start and end in nanoseconds as texts.
    std::ifstream lines(otlp, std::ios::binary);
    std::string line;
    size_t k = 0;
    while (std::getline(lines, line)) {
        JsonValue batch;
        std::string error;
        ASSERT_TRUE(JsonValue::parse(line, batch, error)) << error;
        for (const JsonValue& rs : batch.find("resourceSpans")->items())
            for (const JsonValue& ss : rs.find("scopeSpans")->items())
                for (const JsonValue& span : ss.find("spans")->items()) {
                    SCOPED_TRACE(k);
                    ASSERT_LT(k, n);
                    EXPECT_EQ(std::to_string(startUs(k) * 1000), span.find("startTimeUnixNano")->text());
                    EXPECT_EQ(std::to_string((startUs(k) + (int64_t)durationUs(k)) * 1000),
                              span.find("endTimeUnixNano")->text());
                    ++k;
                }
    }
    EXPECT_EQ(n, k);
    lines.close();
    for (const std::string& f : {json, perfetto, otlp}) DeleteFileA(f.c_str());
}

// The figures in µs where the trace has stamps: the database time of the
// totals, shared among the kinds; kept by --state for a file not read anew.
TEST_F(TimedReport, FiguresCarryMicrosecondsAndTheStateKeepsThem) {
    const std::string state = tempPath("state.json"), first = tempPath("first.json"), second = tempPath("second.json");
    DeleteFileA(state.c_str());
    for (const std::string& json : {first, second}) {
        const Outcome r = report({"--state", state, "--json", json, stamped_});
        ASSERT_EQ(0, r.code) << r.err;
    }
    const std::string text = readText(first);
    EXPECT_EQ(text, readText(second));
    const JsonValue report = readJson(first);
    EXPECT_EQ(nullptr, report.find("timeSeries"));  // not with --state
    uint64_t totalUs = 0;
    for (size_t k = 0; k < planned_.requests; ++k) totalUs += durationUs(k);
    const JsonValue* totals = report.find("totals");
    EXPECT_EQ(totalUs, totals->find("databaseUs")->count());
    EXPECT_EQ(planned_.requests, totals->find("stampedRequests")->count());
    EXPECT_EQ(planned_.ms, totals->find("databaseMs")->count());
    uint64_t kindsUs = 0, connectionsUs = 0;
    for (const JsonValue& k : report.find("kinds")->items()) kindsUs += k.find("totalUs")->count();
    for (const JsonValue& c : report.find("connections")->items()) connectionsUs += c.find("us")->count();
    EXPECT_EQ(totalUs, kindsUs);
    EXPECT_EQ(totalUs, connectionsUs);
    for (const std::string& f : {state, first, second}) DeleteFileA(f.c_str());
}

// Request k starts 1.507 k s after 11:17:09 local (16:47:09 UTC); a bound
// is given in each of its forms, the requests counted here from the plan.
TEST_F(TimedReport, SinceAndUntilChooseRequestsToTheSecond) {
    struct Case {
        std::vector<std::string> args;
        double fromS, toS;  // the requests that start in [from, to) seconds after 11:17:09 local
    };
    const double all = 1e9;
    const Case cases[] = {
        {{"--since", "2026-12-20 11:17:12"}, 3, all},
        {{"--since", "2026-12-20T11:17:12"}, 3, all},
        {{"--since", "2026-12-20T16:47:12Z"}, 3, all},
        {{"--since", "2026-12-20T17:17:12+00:30"}, 3, all},
        {{"--since", "2026-12-20T11:17:12-05:30"}, 3, all},
        {{"--until", "2026-12-20 11:17:12"}, -all, 4},  // to the end of that second
        {{"--since", "2026-12-20 11:17:15", "--until", "2026-12-20 11:17:20"}, 6, 12},
        {{"--since", "2026-12-20 11:18"}, 51, all},
        {{"--until", "2026-12-20 11:17"}, -all, 51},  // to the end of that minute
        {{"--since", "2026-12-20"}, -all, all},
        {{"--until", "2026-12-20"}, -all, all},
        {{"--since", "2026-12-21"}, all, all},
        {{"--until", "2026-12-19"}, -all, -all},
    };
    for (const Case& c : cases) {
        std::string said;
        for (const std::string& a : c.args) said += a + " ";
        SCOPED_TRACE(said);
        uint64_t expected = 0;
        for (size_t k = 0; k < planned_.requests; ++k) {
            const double s = (double)(k * kSpacingMs) / 1000.0;
            if (s >= c.fromS && s < c.toS) ++expected;
        }
        tracereport::Options o;
        std::string error;
        std::vector<std::string> args = c.args;
        args.push_back(stamped_);
        ASSERT_TRUE(tracereport::parseOptions(args, o, error)) << error;
        tracereport::Model model(o.filter);
        ASSERT_TRUE(tracereport::readTrace(stamped_, model));
        EXPECT_EQ(expected, model.requests());
    }
}

// Every request 0 ms by the ticks.
DWORD WINAPI sameTick() { return 250000; }

// The text's rows of a table: those after its title and its header, up to
// the empty line.
std::vector<std::string> textRows(const std::string& text, const std::string& title) {
    std::vector<std::string> rows;
    const size_t at = text.find("\n" + title);
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(text.find('\n', at + 1) + 1));
    std::string line;
    std::getline(in, line);  // the columns' header
    while (std::getline(in, line) && !line.empty()) rows.push_back(line);
    return rows;
}

// With stamps, the statements are timed and ranked by them: the update
// statement, whose requests take 5 ms by the stamps and 0 ms by the ticks,
// comes first in the text, the page and the JSON, though by the ticks
// every statement took 0 ms and the select, of as many calls, would rank
// first by its fingerprint. Its time is shown in ms with three decimals.
TEST(StampedRanking, TheSlowestStatementByTheStampsRanksFirst) {
    // Which requests are the update's: learnt from a first run of the plan.
    Planned first;
    const std::string learn = writePlan(1, first, durationUs, sameTick, "learn-");
    struct Fingerprints : tracereport::RequestObserver {
        std::vector<std::string> of;  // by request
        void request(const tracereport::ConnectionInfo&, const tracereport::TracedProcess&, const tracereport::Request&,
                     const tracereport::StatementRef& statement, const tracereport::RequestTiming&) override {
            of.push_back(statement.fingerprint);
        }
    } seen;
    tracereport::Model learnt;
    learnt.setObserver(&seen);
    ASSERT_TRUE(tracereport::readTrace(learn, learnt));
    DeleteFileA(learn.c_str());
    ASSERT_EQ(first.requests, seen.of.size());
    uint64_t updateUs = 0;
    const auto took = [&](size_t k) { return k < seen.of.size() && seen.of[k] == kUpdateFingerprint ? 5000 : 3; };
    for (size_t k = 0; k < seen.of.size(); ++k)
        if (seen.of[k] == kUpdateFingerprint) updateUs += took(k);
    ASSERT_GT(updateUs, 0u);

    Planned planned;
    const std::string trace = writePlan(1, planned, took, sameTick, "ranked-");
    const std::string json = tempPath("ranked.json"), page = tempPath("ranked.html");
    const Outcome r = report({"--json", json, "--html", page, trace});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.text.find("database time 0 ms ("));

    // The JSON: the update first, with its µs.
    const JsonValue report = readJson(json);
    const std::vector<JsonValue>& statements = report.find("statements")->items();
    ASSERT_EQ(2u, statements.size());
    EXPECT_EQ(kUpdateFingerprint, statements[0].find("fingerprint")->text());
    EXPECT_EQ(1u, statements[0].find("rank")->count());
    EXPECT_EQ(updateUs, statements[0].find("totalUs")->count());
    EXPECT_EQ(0u, statements[0].find("totalMs")->count());
    const std::string id = statements[0].find("id")->text();

    // The text: the update's row first, its total in ms from the stamps,
    // and the title says which figures come from them.
    EXPECT_EQ(std::string::npos, r.text.find("every statement took 0 ms"));
    EXPECT_NE(std::string::npos,
              r.text.find("Statements by total time (by the time stamps: total ms, min, mean, median, p95, max)"));
    const std::vector<std::string> rows = textRows(r.text, "Statements by total time");
    ASSERT_EQ(2u, rows.size()) << r.text;
    EXPECT_NE(std::string::npos, rows[0].find("  " + id + "  " + kUpdateFingerprint)) << rows[0];
    const std::string total = std::to_string(updateUs / 1000) + "." + std::to_string(updateUs % 1000 + 1000).substr(1);
    EXPECT_EQ(0u, rows[0].find(tracereport::format("   1 %10s ", total.c_str()))) << rows[0];

    // The page: the update's row first in the statements' table.
    const std::string html = readText(page);
    const size_t table = html.find("<table id=\"statements\">");
    ASSERT_NE(std::string::npos, table);
    const size_t firstRow = html.find("<tr><td>1</td>", table);
    ASSERT_NE(std::string::npos, firstRow);
    const std::string row = html.substr(firstRow, html.find("</tr>", firstRow) - firstRow);
    EXPECT_NE(std::string::npos, row.find("<td>1</td><td>" + total + "</td>")) << row;
    EXPECT_NE(std::string::npos, row.find(kUpdateFingerprint)) << row;
    EXPECT_NE(std::string::npos, html.find("id=\"statements-stamps\""));
    for (const std::string& f : {trace, json, page}) DeleteFileA(f.c_str());
}

// Without stamps the figures are those of ever, the times are estimated
// (one after another from the banner) and every output says so.
TEST(UnstampedReport, TimesAreEstimatedAndSaidSo) {
    Planned planned;
    const std::string trace = writePlan(0, planned);
    const std::string json = tempPath("plain.json"), perfetto = tempPath("plain-events.json");
    const Outcome plain = report({trace});
    ASSERT_EQ(0, plain.code) << plain.err;
    EXPECT_EQ(std::string::npos, plain.text.find("request times"));
    EXPECT_EQ(std::string::npos, plain.text.find("Requests over time"));

    const Outcome r = report({"--json", json, "--perfetto", perfetto, trace});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.text.find("request times estimated for " + std::to_string(planned.requests) +
                                             " of " + std::to_string(planned.requests) + " requests"));
    const JsonValue report = readJson(json);
    const JsonValue* series = report.find("timeSeries");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(planned.requests, series->find("estimated")->count());
    EXPECT_EQ(planned.ms, report.find("totals")->find("databaseMs")->count());
    // Each connection's first request at the banner's minute (11:17, as if
    // at UTC), each further one at the end of the one before it.
    const JsonValue events = readJson(perfetto);
    std::map<uint64_t, int64_t> endOf;  // by track
    size_t seen = 0;
    const int64_t banner = (int64_t)((fileTimeOf(2026, 12, 20, 11, 17, 0, 0) - kEpochFileTime) / 10);
    for (const JsonValue& e : events.find("traceEvents")->items()) {
        if (e.find("ph")->text() != "X") continue;
        ++seen;
        EXPECT_TRUE(e.find("args")->find("estimated")->boolean());
        const uint64_t track = e.find("tid")->count();
        const int64_t ts = e.find("ts")->integer();
        EXPECT_EQ(endOf.count(track) != 0 ? endOf[track] : banner, ts);
        endOf[track] = ts + e.find("dur")->integer();
    }
    EXPECT_EQ(planned.requests, seen);
    EXPECT_EQ(3u, endOf.size());
    for (const std::string& f : {trace, json, perfetto}) DeleteFileA(f.c_str());
}

}  // namespace
