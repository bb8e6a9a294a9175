// The reading of a trace's time stamps ("^ AT ...", "^ PROCESS ...") and of
// the time bounds of --since/--until, the run's exports wired to the
// reading (refused where they cannot be whole, the same whatever --jobs
// does), on traces written here.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/run/options.h"
#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/base/request_time.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/state/state_file.h"
#include "tools/tracereport/tests/state_round_trip.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracereport;
using namespace tracetest;

namespace {

const int64_t kSecond = 1000000;
// 2026-12-20 16:47:09 UTC in µs since the epoch.
const int64_t k164709 = (daysFromCivil(2026, 12, 20) * 86400 + 16 * 3600 + 47 * 60 + 9) * kSecond;

TEST(TimeStamps, StampLinesReadOrNot) {
    struct Case {
        const char* line;
        bool ok;
        int64_t startUs;
        int32_t offset;
        uint64_t us;
    };
    // The accepted lines name the same UTC second through different offsets, such as 11:17:09 at
    // -05:30. The refused ones have another unit, no milliseconds, a 29 February in a common year,
    // no offset or no duration; the last is an ordinary line that also begins with "^".
    const Case cases[] = {
        {"^ AT 2026-12-20T17:47:09.123+01:00 1234 MicroSeconds", true, k164709 + 123000, 60, 1234},
        {"^ AT 2026-12-20T11:17:09.000-05:30 0 MicroSeconds", true, k164709, -330, 0},
        {"^ AT 2026-12-20T16:47:09.999+00:00 18446744073709551615 MicroSeconds", true, k164709 + 999000, 0, UINT64_MAX},
        {"^ AT 2026-12-21T00:17:09.000+07:30 5 MicroSeconds", true, k164709, 450, 5},  // into the next day
        {"^ AT 2026-12-20T17:47:09.123+01:00 1234 MilliSeconds", false, 0, 0, 0},
        {"^ AT 2026-12-20T17:47:09+01:00 1234 MicroSeconds", false, 0, 0, 0},
        {"^ AT 2026-02-29T17:47:09.123+01:00 1 MicroSeconds", false, 0, 0, 0},
        {"^ AT 2026-12-20T17:47:09.123 1234 MicroSeconds", false, 0, 0, 0},
        {"^ AT 2026-12-20T17:47:09.123+01:00  MicroSeconds", false, 0, 0, 0},
        {"^ 3 Rows Affected ", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int64_t start = 0;
        int32_t offset = 0;
        uint64_t us = 0;
        ASSERT_EQ(c.ok, readStampLine(c.line, start, offset, us));
        // The outputs of a refused line are not compared; the test asks nothing about them.
        if (!c.ok) continue;
        EXPECT_EQ(c.startUs, start);
        EXPECT_EQ(c.offset, offset);
        EXPECT_EQ(c.us, us);
    }
    uint32_t pid = 0;
    std::string_view program;
    // The program name is the rest of the line, so its spaces are kept. A process number is
    // required and must fit 32 bits, which 99999999999 does not.
    ASSERT_TRUE(readProcessLine("^ PROCESS 500 my sample.exe", pid, program));
    EXPECT_EQ(500u, pid);
    EXPECT_EQ("my sample.exe", program);
    EXPECT_FALSE(readProcessLine("^ PROCESS x.exe", pid, program));
    EXPECT_FALSE(readProcessLine("^ PROCESS 99999999999 x.exe", pid, program));
}

TEST(TimeStamps, BoundsToTheSecond) {
    struct Case {
        const char* text;
        bool upper, ok, utc;
        int64_t us;  // local or UTC, as utc says
    };
    const int64_t day = daysFromCivil(2026, 12, 20) * 86400 * kSecond;
    // A lower bound is the start of the unit written and an upper bound is its end, which is
    // exclusive. So "2026-12-20 16:47" as an upper bound becomes 16:48:00, and both "2026-12" and
    // "2026" end at 1 January 2027. An offset or Z makes the bound UTC, but it needs a time of
    // day: a date followed by an offset is refused. So is second 60.
    const Case cases[] = {
        {"2026-12-20", false, true, false, day},
        {"2026-12-20", true, true, false, day + 86400 * kSecond},
        {"2026-12-20 16:47", true, true, false, day + (16 * 3600 + 48 * 60) * kSecond},
        {"2026-12-20 16:47:09", false, true, false, k164709},
        {"2026-12-20T16:47:09", true, true, false, k164709 + kSecond},
        {"2026-12-20T17:47:09+01:00", false, true, true, k164709},
        {"2026-12-20T16:47Z", false, true, true, k164709 - 9 * kSecond},
        {"2026-12", true, true, false, daysFromCivil(2027, 1, 1) * 86400 * kSecond},
        {"2026", true, true, false, daysFromCivil(2027, 1, 1) * 86400 * kSecond},
        {"2026-12-20+01:00", false, false, false, 0},
        {"2026-12-20 16:47:60", false, false, false, 0},
        {"2026-12-20 16:47:09+1", false, false, false, 0},
        {"2026-12-32", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TimeBound b;
        ASSERT_EQ(c.ok, readTimeBound(c.text, c.upper, b));
        if (!c.ok) continue;
        // The flag matters as much as the number: the same count of microseconds means different
        // instants when read as local time and as UTC.
        EXPECT_EQ(c.utc, b.utc);
        EXPECT_EQ(c.us, b.us);
    }
}

// A connection whose requests carry stamps (with a line of another
// connection between a request and its stamp): each request its own
// times, the connection its process; the milliseconds as without them.
TEST(TimeStamps, EachStampGoesToTheLastRequestOfItsTag) {
    // Makes the stamp line that follows a request in the trace. The time is written with its
    // offset, and the duration is in microseconds.
    auto at = [](const std::string& tag, const std::string& time, unsigned us) {
        return line(tag, "^ AT " + time + " " + std::to_string(us) + " MicroSeconds");
    };
    const std::string plain = banner() + connect("a1", "TRACE ORA", "ann", 2) + prepare("a1", "select 1", 3) +
                              request("b2", "COMMIT", 1) + request("a1", "COMMIT", 4) + shutdown("a1");
    // The disconnect and the shutdown are written out here, where the plain trace uses shutdown(),
    // so that a stamp can follow each of them. The COMMIT of b2 stands between the prepare of a1
    // and its stamp, which must still reach the prepare.
    const std::string stamped =
        banner() + connect("a1", "TRACE ORA", "ann", 2) + at("a1", "2026-12-20T05:06:07.001+01:00", 2100) +
        line("a1", "^ PROCESS 77 app one.exe") + prepare("a1", "select 1", 3) + request("b2", "COMMIT", 1) +
        at("a1", "2026-12-20T05:06:08.002+01:00", 3050) + request("a1", "COMMIT", 4) +
        at("a1", "2026-12-20T05:06:09.003+01:00", 4001) + request("a1", "DISCONNECT", 0) +
        at("a1", "2026-12-20T05:06:10.000+01:00", 7) + request("a1", "SHUTDOWN DATABASE INTERFACE", 0) +
        at("a1", "2026-12-20T05:06:10.001+01:00", 8);
    // Keeps what the model hands over for a1, with the process as it was known at that call. The
    // two lists grow together, so an index means the same request in both. Requests of b2 are
    // passed over, since they carry no stamp.
    struct Seen : RequestObserver {
        std::vector<std::pair<Request, RequestTiming>> requests;
        std::vector<TracedProcess> processes;
        void request(const ConnectionInfo& c, const TracedProcess& p, const Request& r, const StatementRef&,
                     const RequestTiming& t) override {
            if (c.tag == "a1") requests.push_back({r, t}), processes.push_back(p);
        }
    };
    Model a, b;
    Seen seen;
    // The observer is set before the reading starts, because it is told of requests while the
    // trace is read. The plain model has none and serves for the totals.
    b.setObserver(&seen);
    read(a, plain);
    read(b, stamped);
    // Stamp and process lines add no requests, no milliseconds and no records, so both traces must
    // agree in their totals.
    EXPECT_EQ(a.requests(), b.requests());
    EXPECT_EQ(a.ms(), b.ms());
    EXPECT_EQ(a.records(), b.records());
    // The extra lines must not be reported as problems either, so the counts of the problem kinds
    // are added up for both models.
    for (const Model* m : {&a, &b}) {
        uint64_t problems = 0;
        for (int i = 0; i < kProblemKinds; ++i) problems += m->problemCounts()[i];
        EXPECT_EQ(0u, problems);
    }
    // The first stamp, 05:06:07.001 at +01:00, is 04:06:07.001 UTC. The other starts are distances
    // from it: 05:06:10.000 is 2.999 s later, hence 2999000.
    const int64_t first = (daysFromCivil(2026, 12, 20) * 86400 + 4 * 3600 + 6 * 60 + 7) * kSecond + 1000;
    const int64_t starts[] = {first, first + 1001000, first + 2002000, first + 2999000, first + 3000000};
    const uint64_t us[] = {2100, 3050, 4001, 7, 8};
    // The five are the connect, the prepare, the COMMIT, the disconnect and the shutdown of a1.
    // Even the connect is expected with process 77, whose line comes after it, so a request is
    // handed over only once the lines that follow it have been read.
    ASSERT_EQ(5u, seen.requests.size());
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(starts[i], seen.requests[i].second.startUs);
        EXPECT_EQ(60, seen.requests[i].second.offsetMinutes);
        EXPECT_EQ(us[i], seen.requests[i].second.durationUs);
        EXPECT_FALSE(seen.requests[i].second.estimated);
        // The process is known from its line on (after the connect's stamp).
        EXPECT_EQ(77u, seen.processes[i].pid);
        EXPECT_EQ("app one.exe", seen.processes[i].program);
    }
}

// Builds a path in the system's temporary directory, or in a fallback when the variable is not
// set. It creates nothing, and the prefix keeps these files apart from those of other tests.
std::string tempFile(const std::string& name) {
#ifdef _WIN32
    const char* dir = getenv("TEMP");
    return std::string(dir != nullptr ? dir : ".") + "\\tracereport-stamps-read-" + name;
#else
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/tracereport-stamps-read-" + name;
#endif
}

// Binary mode keeps the line ends as given on Windows too. The stream is a temporary that closes
// at the end of the statement, so the file is complete before a run reads it. Earlier content is
// replaced.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the bytes unchanged, for comparisons of whole files. A file that cannot be opened gives an
// empty text, not an error.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the tool inside the test process, from arguments to exit code. Arguments that cannot be
// parsed give 2 with the parser's message; otherwise err receives what the run wrote to its error
// stream, which may be empty. The report on the normal output is dropped.
int run(std::vector<std::string> args, std::string* err = nullptr) {
    Options o;
    std::string error;
    if (!parseOptions(args, o, error)) {
        if (err != nullptr) *err = error;
        return 2;
    }
    std::ostringstream out, e;
    const int code = runReport(o, out, e);
    if (err != nullptr) *err = e.str();
    return code;
}

// Files read at once (--jobs) give the exports of files read one by one,
// byte for byte: each file's requests in the order of the files.
TEST(TimeStamps, ExportsOfFilesReadAtOnceAreThoseReadOneByOne) {
    std::vector<std::string> files;
    // Six files of three connections with 200 prepares each. The tags are the same in each file,
    // so mixing up files read at once would show in the exports. The banners are a minute apart,
    // and statements and durations repeat in cycles of 7 and 5.
    for (int f = 0; f < 6; ++f) {
        std::string t = banner("12/20/2026", "05:0" + std::to_string(f));
        for (int c = 0; c < 3; ++c) {
            const std::string tag = "c" + std::to_string(c);
            t += connect(tag, "TRACE ORA", "u" + std::to_string(f), 1);
            for (int r = 0; r < 200; ++r) t += prepare(tag, "select " + std::to_string(r % 7), (unsigned)(r % 5));
            t += shutdown(tag);
        }
        files.push_back(tempFile("jobs-" + std::to_string(f) + ".log"));
        write(files.back(), t);
    }
    std::string outputs[2][2];
    // Both runs write to the same paths, so their arguments differ in the number of jobs alone.
    // The exports are therefore read into memory and removed before the next run. Index 0 holds
    // the run with one job, index 1 the one with four.
    for (int jobs : {1, 4}) {
        const std::string perfetto = tempFile("jobs.json"), otlp = tempFile("jobs.jsonl");
        std::vector<std::string> args = {"--jobs", std::to_string(jobs), "--perfetto", perfetto, "--otlp", otlp};
        args.insert(args.end(), files.begin(), files.end());
        std::string err;
        ASSERT_EQ(0, run(args, &err)) << err;
        outputs[jobs == 4][0] = readAll(perfetto);
        outputs[jobs == 4][1] = readAll(otlp);
        remove(perfetto.c_str());
        remove(otlp.c_str());
    }
    // Two empty exports would be equal as well; the size shows that there is something to compare.
    EXPECT_LT(100000u, outputs[0][0].size());
    EXPECT_EQ(outputs[0][0], outputs[1][0]);
    EXPECT_EQ(outputs[0][1], outputs[1][1]);
    for (const std::string& f : files) remove(f.c_str());
}

// The exports are refused where they could not be whole or would overwrite
// an input or another output; nothing is written then.
TEST(TimeStamps, ExportsRefused) {
    const std::string trace = tempFile("refused.log"), other = tempFile("refused.out");
    write(trace, banner() + connect("a1", "TRACE ORA", "ann", 2) + shutdown("a1"));
    // A file left over from an earlier run would look like an output written in spite of the
    // refusal.
    remove(other.c_str());
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // The first two rows pair an export with a mode it cannot go with; the next ones name the
    // input as an output, or one file for two outputs. The last two hold an interval that cannot
    // be read and a range that ends before it starts, its bounds written in the two accepted
    // forms, with a space and with a T.
    const Case cases[] = {
        {{"--perfetto", other, "--state", tempFile("refused.state"), trace}, "--perfetto and --state go apart"},
        {{"--merge", "--otlp", other, trace}, "--otlp and --merge go apart"},
        {{"--perfetto", trace, trace}, "--perfetto " + trace + " is the input"},
        {{"--otlp", trace, trace}, "--otlp " + trace + " is the input"},
        {{"--json", other, "--perfetto", other, trace}, "--json and --perfetto name one file"},
        {{"--perfetto", other, "--otlp", other, trace}, "--perfetto and --otlp name one file"},
        {{"--html", other, "--otlp", other, trace}, "--html and --otlp name one file"},
        {{"--interval", "10x", trace}, "--interval takes a whole number"},
        {{"--since", "2026-12-20 10:00:30", "--until", "2026-12-20T10:00:10", trace}, "is not before --until"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string err;
        EXPECT_EQ(2, run(c.args, &err));
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        // The path is opened for reading after each refusal. That must fail, because a run that is
        // refused may not leave even an empty output behind.
        std::ifstream written(other);
        EXPECT_FALSE(written.good());
    }
    remove(trace.c_str());
}

// A state made with bounds to the second is one of those bounds: another
// second of the same minute is other options, refused and said so.
TEST(TimeStamps, TheStateKeepsTheBoundsToTheSecond) {
    std::string t = banner() + connect("a1", "TRACE ORA", "ann", 1) +
                    line("a1", "^ AT 2026-12-20T05:06:00.000+01:00 1000 MicroSeconds");
    // Nine commits at 05:06:01.500 to 05:06:09.500, half a second off the whole seconds, so that
    // no request lies exactly on a bound.
    for (int k = 1; k <= 9; ++k)
        t += request("a1", "COMMIT", 1) +
             line("a1", "^ AT 2026-12-20T05:06:0" + std::to_string(k) + ".500+01:00 1000 MicroSeconds");
    const std::string trace = tempFile("bounds.log"), state = tempFile("bounds.state"), json = tempFile("bounds.json");
    write(trace, t);
    // The first run must start a new state; one left from before would carry its own bounds.
    remove(state.c_str());
    std::string err;
    ASSERT_EQ(0, run({"--state", state, "--since", "2026-12-20 05:06:07", "--json", json, trace}, &err)) << err;
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse(readAll(json), v, err)) << err;
    // From 05:06:07 on these are the commits at 7.5, 8.5 and 9.5 s. The bound has no offset and is
    // met by stamps written at +01:00, so it is taken on the trace's local clock.
    EXPECT_EQ(3u, v.find("totals")->find("requests")->count());
    ASSERT_EQ(0, run({"--since", "2026-12-20 05:06:04", "--json", json, trace}, &err)) << err;
    ASSERT_TRUE(JsonValue::parse(readAll(json), v, err)) << err;
    // Without the state the other bound is accepted and finds six commits, from 4.5 s to 9.5 s.
    // The refusal that follows is thus due to the state and not to the bound.
    EXPECT_EQ(6u, v.find("totals")->find("requests")->count());
    EXPECT_EQ(2, run({"--state", state, "--since", "2026-12-20 05:06:04", "--json", json, trace}, &err));
    // Both bounds fall in the minute 05:06, so the message has to add the exact second of each;
    // the minutes alone would read the same.
    EXPECT_NE(std::string::npos, err.find("--since 2026-12-20 05:06 (from 2026-12-20 05:06:07), this run has "
                                          "--since 2026-12-20 05:06 (from 2026-12-20 05:06:04)"))
        << err;
    for (const std::string& f : {trace, state, json}) remove(f.c_str());
}

// With --since/--until to the second, a connection of stamped requests is
// listed (and counted) when one of its requests lies inside, whatever its
// banner; a connection without stamps stays listed by its banner.
TEST(TimeStamps, BoundsListTheConnectionsOfTheirRequests) {
    auto at = [](const std::string& tag, const std::string& time) {
        return line(tag, "^ AT 2026-12-20T" + time + ".000+01:00 100 MicroSeconds");
    };
    // a1 from 05:06:01 to 05:06:03 in a session of 05:06, b2 from 05:07:01 to
    // 05:07:03 in one of 05:07.
    auto connection = [&](const std::string& tag, const std::string& minute, bool stamped) {
        std::string t = connect(tag, "TRACE ORA", "ann", 1) + (stamped ? at(tag, "05:" + minute + ":01") : "") +
                        request(tag, "COMMIT", 0) + (stamped ? at(tag, "05:" + minute + ":02") : "") +
                        request(tag, "DISCONNECT", 0) + (stamped ? at(tag, "05:" + minute + ":03") : "");
        return t;
    };
    // Both traces have the same sessions and requests and differ in the stamps alone. That shows
    // which results come from the stamps and which from the banners, which are exact to the
    // minute.
    const std::string stamped =
        banner() + connection("a1", "06", true) + banner("12/20/2026", "05:07") + connection("b2", "07", true);
    const std::string plain =
        banner() + connection("a1", "06", false) + banner("12/20/2026", "05:07") + connection("b2", "07", false);
    struct Case {
        bool stamped;
        std::vector<std::string> bounds;
        std::string listed;  // the tags listed, in order
        uint64_t requests;
    };
    // From 05:06:03 on, the disconnect of a1 is still inside and counts with the three requests of
    // b2, giving 4. With --until 05:07:00 the bound is the end of that second, 05:07:01 exclusive,
    // so the first request of b2 at exactly 05:07:01 stays out and nothing is listed.
    const Case cases[] = {
        {true, {"--since", "2026-12-20 05:06"}, "a1 b2", 6},
        {true, {"--since", "2026-12-20 05:06:03"}, "a1 b2", 4},
        {true, {"--since", "2026-12-20 05:06:10"}, "b2", 3},  // a1's banner inside, its requests not
        {true, {"--until", "2026-12-20 05:06:30"}, "a1", 3},
        {true, {"--since", "2026-12-20 05:06:10", "--until", "2026-12-20 05:07:00"}, "", 0},
        {true, {"--since", "2026-12-20 05:08"}, "", 0},
        {false, {"--since", "2026-12-20 05:06"}, "a1 b2", 6},
        {false, {"--since", "2026-12-20 05:06:10"}, "a1 b2", 6},  // by the banners' minutes
        {false, {"--until", "2026-12-20 05:06:30"}, "a1", 3},
        {false, {"--since", "2026-12-20 05:07"}, "b2", 3},
    };
    const std::string trace = tempFile("listed.log"), json = tempFile("listed.json");
    for (const Case& c : cases) {
        // The bounds are pairs of an option and its value, so indexes 0 and 1 exist in each case;
        // a second pair is not part of the label.
        SCOPED_TRACE(std::string(c.stamped ? "stamped" : "plain") + " " + c.bounds[0] + " " + c.bounds[1]);
        write(trace, c.stamped ? stamped : plain);
        std::vector<std::string> args = c.bounds;
        args.insert(args.end(), {"--json", json, trace});
        std::string err;
        // A range without requests gives an exit code of its own, and the JSON is still written:
        // it is parsed below for those cases too.
        ASSERT_EQ(c.listed.empty() ? tracereport::kNothingMatched : 0, run(args, &err)) << err;
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(readAll(json), v, err)) << err;
        std::string listed;
        for (const JsonValue& e : v.find("connections")->items())
            listed += (listed.empty() ? "" : " ") + e.find("tag")->text();
        EXPECT_EQ(c.listed, listed);
        // The tags have two characters and are joined by a space, so n tags take 3n - 1
        // characters: "a1 b2" has 5, and (5 + 1) / 3 gives 2.
        const uint64_t count = c.listed.empty() ? 0 : (c.listed.size() + 1) / 3;
        EXPECT_EQ(count, v.find("totals")->find("connections")->count());
        // The connections here end with a DISCONNECT and have no shutdown line, which is enough
        // for them not to count as open.
        EXPECT_EQ(0u, v.find("totals")->find("openConnections")->count());
        EXPECT_EQ(c.requests, v.find("totals")->find("requests")->count());
    }
    for (const std::string& f : {trace, json}) remove(f.c_str());
}

// Stamped requests give the statements' median and p95 and the
// distribution in µs too (kept as the ms ones are: exact below 1000, three
// digits above); through the state (an older state without them takes the
// ms' ones) and a merge. Without stamps the report has none of them.
TEST(TimeStamps, PercentilesAndDistributionInMicroseconds) {
    auto at = [](const std::string& tag, const std::string& time, unsigned us) {
        return line(tag, "^ AT 2026-12-20T05:06:" + time + "+01:00 " + std::to_string(us) + " MicroSeconds");
    };
    const std::string plain = banner() + connect("a1", "TRACE ORA", "ann", 1) + prepare("a1", "select 1", 2) +
                              prepare("a1", "select 1", 40) + prepare("a1", "select 1", 1234) + shutdown("a1");
    // The stamps differ from the milliseconds on purpose, 2500 µs against 2 ms for the first
    // prepare, so a figure taken from the wrong source is noticed.
    const std::string stamped =
        banner() + connect("a1", "TRACE ORA", "ann", 1) + at("a1", "01.000", 1000) + prepare("a1", "select 1", 2) +
        at("a1", "02.000", 2500) + prepare("a1", "select 1", 40) + at("a1", "03.000", 40000) +
        prepare("a1", "select 1", 1234) + at("a1", "04.000", 1234567) + request("a1", "DISCONNECT", 0) +
        at("a1", "05.000", 8) + request("a1", "SHUTDOWN DATABASE INTERFACE", 0) + at("a1", "05.001", 9);
    Model p, m;
    read(p, plain);
    read(m, stamped);
    const StatementStats* st = statement(m, "select ?");
    ASSERT_NE(nullptr, st);
    // The three calls took 2500, 40000 and 1234567 µs. The middle one is the median, and the
    // largest is the p95, kept to three digits as 1230000. The millisecond figures stay beside
    // them with their own median of 40.
    EXPECT_EQ(40000u, st->callTimesUs.percentile(0.5));
    EXPECT_EQ(1230000u, st->callTimesUs.percentile(0.95));
    EXPECT_EQ(40u, st->callTimes.percentile(0.5));
    // The connect, disconnect and shutdown have stamps as well, so the six requests of the trace
    // are in this distribution and not just the three prepares.
    EXPECT_EQ(6u, m.requestTimesUs().count());

    JsonValue v;
    std::string err;
    ASSERT_TRUE(JsonValue::parse(reportJson(m), v, err)) << err;
    const JsonValue& first = v.find("statements")->items()[0];
    EXPECT_EQ(40000u, first.find("medianUs")->count());
    EXPECT_EQ(1230000u, first.find("p95Us")->count());
    EXPECT_EQ(40u, first.find("medianMs")->count());
    // Powers of two from 0 to the bucket of the largest time, each request in one.
    const std::vector<JsonValue>& buckets = v.find("distributionUs")->items();
    struct Seen {
        uint64_t from, requests;
    };
    // A bucket runs from a power of two to just below the next: 8 and 9 µs share the one from 8 to
    // 15, and 1000 lies in 512 to 1023. These five hold the six requests together, so the sum
    // below leaves nothing for the buckets between them.
    const Seen expected[] = {{8, 2}, {512, 1}, {2048, 1}, {32768, 1}, {1048576, 1}};
    uint64_t sum = 0;
    for (const JsonValue& b : buckets) {
        sum += b.find("requests")->count();
        for (const Seen& e : expected) {
            if (b.find("fromUs")->count() == e.from) {
                EXPECT_EQ(e.requests, b.find("requests")->count()) << e.from;
            }
        }
    }
    EXPECT_EQ(6u, sum);
    // The largest time lies between 2^20 and 2^21, so the list ends at 2^21 - 1 without empty
    // buckets after it.
    EXPECT_EQ(2097151u, buckets.back().find("toUs")->count());
    ASSERT_TRUE(JsonValue::parse(reportJson(p), v, err)) << err;
    // Without stamps the fields are absent, not zero, so a reader of the JSON can tell "not
    // measured" from a time of 0 µs.
    EXPECT_EQ(nullptr, v.find("distributionUs"));
    EXPECT_EQ(nullptr, v.find("statements")->items()[0].find("medianUs"));
    EXPECT_EQ(nullptr, v.find("statements")->items()[0].find("p95Us"));

    EXPECT_EQ("", roundTrip(m));
    EXPECT_EQ("", roundTrip(p));
    // An older state, without the µs distributions: those of its ms.
    std::string old = stateOf(m, FigureOptions());
    for (const std::string key : {"\"callTimesUs\":", "\"requestTimesUs\":"}) {
        size_t i;
        while ((i = old.find(key)) != std::string::npos) {
            // (A distribution is a text of its pairs.)
            ASSERT_EQ('"', old[i + key.size()]);
            const size_t end = old.find('"', i + key.size() + 1);
            ASSERT_NE(std::string::npos, end);
            // One comma has to go with the field or the JSON would no longer parse: the one before
            // it if there is one, otherwise the character after the value. Nothing is skipped by
            // searching from the start again, since each pass removes what it found.
            const size_t from = old[i - 1] == ',' ? i - 1 : i;
            old.erase(from, end + 1 - from + (old[from] == ',' ? 0 : 1));
        }
    }
    ASSERT_EQ(std::string::npos, old.find("TimesUs"));
    State state;
    ASSERT_TRUE(readStateText(old, state, err)) << err;
    // This refers to figures reached through the state, which therefore has to live as long as the
    // comparisons below.
    const Model& loaded = *state.inputs[0].figures;
    // The times now come from the milliseconds: 40 ms becomes 40000 µs, and 1234 ms, kept to three
    // digits, becomes 1230000.
    EXPECT_EQ(40000u, statement(loaded, "select ?")->callTimesUs.percentile(0.5));
    EXPECT_EQ(1230000u, statement(loaded, "select ?")->callTimesUs.percentile(0.95));
    EXPECT_EQ(m.requestTimes().count(), loaded.requestTimesUs().count());
    // Its disconnect and shutdown by their 0 ms, their stamps' 8 and 9 µs unknown to it.
    const auto times = loaded.requestTimesUs().sorted();
    // The six times in ms are 0, 0, 1, 2, 40 and 1234. The two zeros share one entry of value and
    // count, which leaves five, in ascending order.
    ASSERT_EQ(5u, times.size());
    EXPECT_EQ(0u, times[0].first);
    EXPECT_EQ(2u, times[0].second);
    EXPECT_EQ(1230000u, times[4].first);

    Model merged;
    read(merged, stamped);
    merged.merge(m);
    // Merging adds the counts, 6 and 6 requests and 3 and 3 calls of the statement. As both sides
    // hold the same times, the median stays where it was.
    EXPECT_EQ(12u, merged.requestTimesUs().count());
    EXPECT_EQ(6u, statement(merged, "select ?")->callTimesUs.count());
    EXPECT_EQ(40000u, statement(merged, "select ?")->callTimesUs.percentile(0.5));
}

// Where requests had stamps, the text and the page time, rank and share
// statements and kinds by them and say so, counting the requests without
// one by their ticks; without stamps, by the ticks as ever.
TEST(TimeStamps, TheTextAndThePageRankByTheStamps) {
    auto at = [](const std::string& time, unsigned us) {
        return line("a1", "^ AT 2026-12-20T05:06:" + time + "+01:00 " + std::to_string(us) + " MicroSeconds");
    };
    // "select a": two calls of 16 ms by the ticks, 300 µs by the stamps;
    // "select b": one of 0 ms, 25 ms by its stamp. The connect, the
    // disconnect and the shutdown have none.
    const std::string body = connect("a1", "TRACE ORA", "ann", 0) + prepare("a1", "select a from t", 16);
    // The body ends with the first prepare of "select a", so the stamp appended here belongs to
    // that one. The ticks and the stamps rank the two statements in opposite order: 32 ms against
    // 0, but 0.6 ms against 25.
    const std::string stamped = banner() + body + at("01.000", 300) + prepare("a1", "select a from t", 16) +
                                at("02.000", 300) + prepare("a1", "select b from t", 0) + at("03.000", 25000) +
                                shutdown("a1");
    const std::string plain =
        banner() + body + prepare("a1", "select a from t", 16) + prepare("a1", "select b from t", 0) + shutdown("a1");
    struct Case {
        const std::string* trace;
        const char* first;  // the statement ranked first
        const char* row;    // its row's figures in the text, from the rank to the rows
        const char* statementsTitle;
        const char* kindsTitle;
        const char* prepareRow;  // the kinds' row of the prepares
        const char* pageCells;   // the page's first row's cells, from the rank on
    };
    // The three without a stamp are the connect, the disconnect and the shutdown. The note has to
    // give their number, since the totals then mix two ways of timing.
    const char* note = "(by the time stamps: total ms, min, mean, median, p95, max; 3 of 6 requests had none and "
                       "count by their 16 ms ticks)";
    // With stamps "select b" has 25.000 of 25.600 ms, which is 97.7%; the three requests counted
    // by their ticks add 0. Without them "select a" has the whole 32 ms, and its mean has one
    // decimal instead of three.
    const Case cases[] = {
        {&stamped, "select b from t", "   1     25.000  97.7%       1   25.000    25.000   25.000   25.000   25.000",
         note,
         "Time by request kind (by the time stamps: total ms; 3 of 6 requests had none and count by their 16 "
         "ms ticks)",
         "PREPARE                                      3     25.600 100.0%       0",
         "<td>1</td><td>25.000</td><td>97.7%</td><td>1</td><td>25.000</td>"},
        {&plain, "select a from t", "   1         32 100.0%       2      16.0       16       16       16", nullptr,
         "Time by request kind\n", "PREPARE                                      3         32 100.0%       0",
         "<td>1</td><td>32</td><td>100.0%</td><td>2</td><td>16.0</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Model m;
        read(m, *c.trace);
        ReportOptions o;
        Summary s(m, o);
        std::ostringstream text, page;
        writeText(text, s);
        writeHtml(page, s);
        const std::string t = text.str(), h = page.str();
        const size_t title = t.find("\nStatements by total time");
        ASSERT_NE(std::string::npos, title) << t;
        // The title is followed by a line of column headings and then by the row of rank 1, so two
        // line ends are passed to reach it. The title is searched with the line end before it,
        // which ties it to the start of a line.
        const size_t header = t.find('\n', title + 1) + 1;
        const size_t row = t.find('\n', header) + 1;
        EXPECT_EQ(0u, t.compare(row, strlen(c.row), c.row)) << t;
        EXPECT_NE(std::string::npos, t.find(std::string(c.first) + "\n", row)) << t;
        // The other statement must come later in the text, so the order is checked as well as the
        // first row.
        EXPECT_LT(t.find(c.first, row),
                  t.find(std::string(c.first) == "select a from t" ? "select b" : "select a", row));
        if (c.statementsTitle != nullptr)
            EXPECT_NE(std::string::npos, t.find(std::string("Statements by total time ") + c.statementsTitle)) << t;
        else
            EXPECT_NE(std::string::npos, t.find("\nStatements by total time\n")) << t;
        EXPECT_NE(std::string::npos, t.find(c.kindsTitle)) << t;
        EXPECT_NE(std::string::npos, t.find(c.prepareRow)) << t;
        const size_t table = h.find("<table id=\"statements\">");
        ASSERT_NE(std::string::npos, table);
        const size_t first = h.find("<tr><td>1</td>", table);
        // The cells must begin right behind the "<tr>" of the row of rank 1, which is 4 characters
        // long. As the search starts at the table, an equal row in an earlier table does not
        // count.
        EXPECT_EQ(first + 4, h.find(c.pageCells, table)) << h.substr(table, 600);
        // The statement's text must come before the end of that row, so the figures and the
        // statement belong together.
        EXPECT_LT(h.find(c.first, first), h.find("</tr>", first));
        // The page carries the note on the stamps exactly when the text does; a trace without
        // stamps must not show it.
        EXPECT_EQ(c.statementsTitle != nullptr, h.find("id=\"statements-stamps\"") != std::string::npos);
    }
}

}  // namespace
