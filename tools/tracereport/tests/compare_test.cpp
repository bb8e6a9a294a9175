// The comparison with a baseline: the stable statement id, baselines in
// other forms refused with a message that says why, the thresholds that
// tell a regression from noise, and the options that set them.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/tracereport/compare/baseline.h"
#include "tools/tracereport/compare/compare.h"
#include "tools/tracereport/compare/compare_output.h"
#include "tools/tracereport/run/options.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracereport;
using namespace tracetest;

namespace {

TEST(StatementId, IsFnv1aOfTheUtf8FingerprintWhateverTheCodePage) {
    // No bytes means no round of the loop, so the starting value comes back unchanged.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("select 1"), 0x02fb785a1a5a96f2ull);
    // The id is the upper half of the hash above, and its leading zero must stay for the id to
    // have 8 digits.
    EXPECT_EQ(statementIdOfUtf8("select 1"), "02fb785a");
    // "select 'é'" in code page 1252 and as UTF-8: one id.
    EXPECT_EQ(statementId("select \xe9", 1252), statementIdOfUtf8("select \xc3\xa9"));
    // Code page 932: the two bytes of one character as its UTF-8.
    EXPECT_EQ(statementId("select \x82\xa0", 932), statementIdOfUtf8("select \xe3\x81\x82"));
}

// A trace of one connection that runs statement `text` `calls` times, each
// call of `ms` milliseconds, and fails `errors` of its executes.
std::string trace(const std::vector<std::tuple<std::string, unsigned, unsigned, unsigned>>& statements) {
    // The connect's 1 ms belongs to no statement, so a statement's total is its calls times its
    // ms.
    std::string t = banner() + connect("71cb30", "ORACLE", "ann", 1);
    for (const auto& s : statements)
        for (unsigned i = 0; i < std::get<1>(s); ++i) {
            // The prepare takes 0 ms, which leaves the whole time of a call to its execute: 10
            // calls of 40 ms make 400 ms.
            t += prepare("71cb30", std::get<0>(s), 0) + request("71cb30", "EXECUTE", std::get<2>(s));
            // The first executes are the ones that fail, and they share one message so that they
            // form one kind of error.
            if (i < std::get<3>(s)) t += error("71cb30", -1, 1, "E1: unique constraint violated");
        }
    return t + shutdown("71cb30");
}

// The JSON report of a trace, as a baseline would be written.
std::string jsonReport(const std::string& text, size_t top = 100) {
    Model m;
    read(m, text);
    ReportOptions o;
    // Cuts the statement list to the ones with the most time, which is how a test gets an
    // incomplete baseline.
    o.top = top;
    Summary s(m, o);
    std::ostringstream out;
    writeJson(out, s);
    return out.str();
}

Comparison compareTraces(const std::string& before, const std::string& after, const Thresholds& t = Thresholds(),
                         size_t top = 100) {
    // The earlier trace goes through its JSON text and back, while the later one is compared as a
    // model, so the writer and the reader of the report are exercised as well.
    Baseline b;
    std::string error;
    // An ASSERT cannot be used here, as it needs a function that returns void.
    EXPECT_TRUE(readBaselineText(jsonReport(before, top), b, error)) << error;
    Model m;
    read(m, after);
    return compare(b, m, 1252, t);
}

// The pointer leads into the comparison's own list, so callers keep the Comparison in a variable
// while they use it. Null when the fingerprint is not listed.
const StatementChange* find(const Comparison& c, const std::string& fingerprint) {
    for (const StatementChange& s : c.statements)
        if (s.fingerprint == fingerprint) return &s;
    return nullptr;
}

TEST(Compare, ThresholdsTellARegressionFromNoise) {
    // "select a from t": before 10 calls of 40 ms (400 ms in all).
    struct Case {
        const char* what;
        unsigned calls, ms;  // after
        Thresholds thresholds;
        Change change;
        bool regression;
    };
    // 58 ms against 40 ms is a ratio of 1.45, which lies between this threshold and the 1.5 that
    // the same figures are held to in another case.
    Thresholds lowRatio;
    lowRatio.ratio = 1.2;
    Thresholds fewCalls;
    fewCalls.minCalls = 20;
    Thresholds minMs200;
    minMs200.minMs = 200;
    Thresholds minMs500;
    minMs500.minMs = 500;
    // Several cases sit right on a limit: 60 / 40 is exactly 1.5 and 10 * 60 - 400 is exactly 200
    // ms, and reaching a limit counts as passing it. 5 calls of 96 ms make 480 ms, only 80 ms more
    // than before, so a high ratio alone is not enough.
    const Case cases[] = {
        {"the same", 10, 40, {}, Change::same, false},
        {"mean 1.5 times, 200 ms added", 10, 60, {}, Change::slower, true},
        {"mean 1.5 times, 200 ms added: --min-ms 200 reached", 10, 60, minMs200, Change::slower, true},
        {"mean 1.45 times: below the ratio", 10, 58, {}, Change::same, false},
        {"below the ratio of 1.5, above a ratio of 1.2", 10, 58, lowRatio, Change::slower, true},
        {"mean 2.4 times but only 80 ms added", 5, 96, {}, Change::same, false},
        {"more calls, the same mean", 40, 40, {}, Change::same, false},
        {"twice as slow, too few calls for --min-calls 20", 10, 80, fewCalls, Change::fewCalls, false},
        {"twice as slow, 400 ms added, below --min-ms 500", 10, 80, minMs500, Change::same, false},
        {"twice as fast, 200 ms saved", 10, 20, {}, Change::faster, false},
        {"four calls: too few", 4, 200, {}, Change::fewCalls, false},
    };
    const std::string before = trace({{"SELECT A FROM T", 10, 40, 0}});
    for (const Case& k : cases) {
        Comparison c = compareTraces(before, trace({{"SELECT A FROM T", k.calls, k.ms, 0}}), k.thresholds);
        const StatementChange* s = find(c, "select a from t");
        ASSERT_NE(s, nullptr) << k.what;
        // Compared by name so that a failure prints words.
        EXPECT_EQ(changeName(s->change), std::string(changeName(k.change))) << k.what;
        EXPECT_EQ(s->regression, k.regression) << k.what;
        // The trace holds one statement and no errors, so the total can only be 0 or 1.
        EXPECT_EQ(c.regressions, k.regression ? 1u : 0u) << k.what;
        // Signed, because the faster case ends below zero: 10 * 20 - 400 = -200.
        EXPECT_EQ(s->addedMs, (int64_t)k.calls * k.ms - 400) << k.what;
    }
}

TEST(Compare, NewAndGoneStatementsAndErrorKinds) {
    // A takes 10 * 20 = 200 ms and B 6 * 1 = 6 ms, so a list cut to one statement keeps A.
    const std::string before = trace({{"SELECT A FROM T", 10, 20, 2}, {"SELECT B FROM T", 6, 1, 0}});
    // B is gone; C new with enough calls and time, D new with too few; the
    // unique constraint error 5 times in 10 requests more than before.
    Comparison c = compareTraces(
        before, trace({{"SELECT A FROM T", 10, 20, 5}, {"SELECT C FROM T", 5, 30, 0}, {"SELECT D FROM T", 4, 90, 0}}));
    EXPECT_EQ(find(c, "select b from t")->change, Change::gone);
    EXPECT_FALSE(find(c, "select b from t")->regression);
    EXPECT_EQ(find(c, "select c from t")->change, Change::added);
    // 5 calls and 5 * 30 = 150 ms are enough for a new statement to count as a regression.
    EXPECT_TRUE(find(c, "select c from t")->regression);
    EXPECT_EQ(find(c, "select d from t")->change, Change::added);
    // D takes 4 * 90 = 360 ms, more than C, but its 4 calls are too few.
    EXPECT_FALSE(find(c, "select d from t")->regression);
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].change, ErrorChange::more);
    EXPECT_EQ(c.errors[0].before, 2u);
    EXPECT_EQ(c.errors[0].after, 5u);
    // The two are statement C and the error that became more frequent; A kept its time and does
    // not count.
    EXPECT_EQ(c.regressions, 2u);
    // Regressions first.
    EXPECT_TRUE(c.statements[0].regression);
    EXPECT_TRUE(c.errors[0].regression);

    // A baseline that lists only some of its statements (--top): one it
    // leaves out may have been there, so it is not called new.
    Comparison partial =
        compareTraces(before, trace({{"SELECT A FROM T", 10, 20, 2}, {"SELECT B FROM T", 6, 1, 0}}), Thresholds(), 1);
    // B is missing from the cut baseline but present in the later trace, so it is reported as
    // unlisted and adds no regression.
    EXPECT_FALSE(partial.baselineComplete());
    EXPECT_EQ(find(partial, "select b from t")->change, Change::unlisted);
    EXPECT_EQ(partial.regressions, 0u);
}

TEST(Baseline, OtherFormsAreRefusedWithTheReason) {
    const std::string good = jsonReport(trace({{"SELECT A FROM T", 3, 5, 0}}));
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "it is empty"},
        {"tracereport: 1 file, 1 session\n", "it is not a JSON report (write one with tracereport --json FILE)"},
        {good.substr(0, good.size() / 2), "it is damaged: it ends before the JSON is complete (cut short?)"},
        {"{\"statements\":[]}", "it has no \"format\": not a JSON report of tracereport"},
        {replaced("tracereport/1", "tracereport/0"),
         "its form \"tracereport/0\" is not \"tracereport/1\", the one this tracereport reads: write the baseline "
         "anew with tracereport --json"},
        {replaced("\"calls\":3", "\"calls\":-3"),
         "it is damaged: statements[0].calls should be a whole number of 0 or more"},
        {replaced("\"calls\":3,", ""), "it is damaged: statements[0].calls is missing"},
        {replaced("\"kinds\":[", "\"kinds\":{\"x\":["), "it is damaged: it ends before the JSON is complete"},
        {replaced("\"totals\":{", "\"totals\":[{"), "it is damaged: "},
        {good + "x", "it is damaged: text after the end of the JSON value at byte"},
        {std::string(100, '['), "it is not a JSON report"},
        {"{\"a\":" + std::string(100, '['), "it is damaged: nested too deep at byte "},
    };
    for (const Case& k : cases) {
        Baseline b;
        std::string error;
        EXPECT_FALSE(readBaselineText(k.text, b, error)) << k.message;
        EXPECT_EQ(error.compare(0, strlen(k.message), k.message), 0) << error;
    }
    Baseline b;
    std::string error;
    EXPECT_TRUE(readBaselineText(good, b, error)) << error;
    ASSERT_EQ(b.statements.size(), 1u);
    EXPECT_EQ(b.statements[0].calls, 3u);
    EXPECT_EQ(b.statements[0].ms, 15u);
    EXPECT_EQ(b.statements[0].id, statementIdOfUtf8("select a from t"));

    EXPECT_FALSE(readBaseline("/no/such/dir/base.json", b, error));
    EXPECT_EQ(error, "cannot read the baseline /no/such/dir/base.json: no such file");
}

// Six calls of "select a from t", each an EXECUTE of 1 ms that took us µs
// by its time stamp.
std::string stampedTrace(unsigned us) {
    std::string t = banner() + connect("71cb30", "ORACLE", "ann", 1);
    for (int i = 0; i < 6; ++i)
        t += prepare("71cb30", "select a from t", 0) + request("71cb30", "EXECUTE", 1) +
             line("71cb30", "^ AT 2026-12-20T05:06:07.001+01:00 " + std::to_string(us) + " MicroSeconds");
    return t + shutdown("71cb30");
}

std::string comparisonJson(const Comparison& c) {
    JsonWriter j;
    j.open('{');
    writeComparisonJson(j, c);
    j.close('}');
    return j.s;
}

// Where both runs had time stamps, a statement is compared by them: its
// sides' µs, the time added and the ratio of its means; otherwise by the
// figures both have.
TEST(Compare, AStatementsMicrosecondsWhereTheRunHadTimeStamps) {
    struct Case {
        const char* what;
        std::string before, after;
        const char* beforeJson;  // the statement's sides in the comparison's JSON
        const char* afterJson;
        const char* changeJson;  // the time added and the ratio
        const char* text;        // in the text's line of the statement
        const char* totals;      // in the text's line of the whole runs
        bool sameFigures;
    };
    const std::string plain = trace({{"select a from t", 6, 1, 0}});
    const char* stampedAfter =
        "\"after\":{\"calls\":6,\"totalMs\":6,\"meanMs\":1.0000,\"p95Ms\":1,\"totalUs\":5400,\"meanUs\":900.0000,"
        "\"medianUs\":900,\"p95Us\":900,\"minUs\":900,\"errors\":0}";
    const Case cases[] = {
        {"both stamped", stampedTrace(400), stampedTrace(900),
         "\"before\":{\"calls\":6,\"totalMs\":6,\"meanMs\":1.0000,\"p95Ms\":1,\"totalUs\":2400,\"meanUs\":400.0000,"
         "\"medianUs\":400,\"p95Us\":400,\"minUs\":400,\"errors\":0}",
         stampedAfter, "\"addedMs\":3,\"addedUs\":3000,\"meanRatio\":2.2500",
         // calls, total ms, added, mean, ratio, min, p95, errors
         "6 -> 6          2.400 -> 5.400        +3.000 0.400 -> 0.900      2.25x 0.400 -> 0.900 0.400 -> 0.900 0 -> 0",
         "ms by the time stamps (+3.000)", false},
        // A baseline of a run without time stamps (its report has no µs
        // figures of statements) is read, and compared by what both have.
        {"a baseline without stamps", plain, stampedTrace(900),
         "\"before\":{\"calls\":6,\"totalMs\":6,\"meanMs\":1.0000,\"p95Ms\":1,\"errors\":0}", stampedAfter,
         "\"addedMs\":0,\"meanRatio\":1.0000", nullptr, "database time 7 -> 7 ms (0)", true},
        {"neither stamped", plain, plain,
         "\"before\":{\"calls\":6,\"totalMs\":6,\"meanMs\":1.0000,\"p95Ms\":1,\"errors\":0}",
         "\"after\":{\"calls\":6,\"totalMs\":6,\"meanMs\":1.0000,\"p95Ms\":1,\"errors\":0}",
         "\"addedMs\":0,\"meanRatio\":1.0000", nullptr, "database time 7 -> 7 ms (0)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Comparison x = compareTraces(c.before, c.after);
        const StatementChange* s = find(x, "select a from t");
        ASSERT_NE(nullptr, s);
        const std::string json = comparisonJson(x);
        EXPECT_NE(std::string::npos, json.find(c.beforeJson)) << json;
        EXPECT_NE(std::string::npos, json.find(c.afterJson)) << json;
        EXPECT_NE(std::string::npos, json.find(c.changeJson)) << json;
        std::ostringstream text;
        writeComparisonText(text, x);
        EXPECT_EQ(c.sameFigures, text.str().find("(1 statement with identical figures)") != std::string::npos)
            << text.str();
        if (c.text != nullptr) EXPECT_NE(std::string::npos, text.str().find(c.text)) << text.str();
        EXPECT_NE(std::string::npos, text.str().find(c.totals)) << text.str();
    }
}

TEST(CompareOptions, ReadAndRefused) {
    Options o;
    std::string error;
    // Covers both ways to give a value: as the next argument, and after an equals sign.
    ASSERT_TRUE(parseOptions(
        {"--baseline", "b.json", "--regress-ratio", "1.25", "--min-calls", "3", "--min-ms=50", "a.log"}, o, error))
        << error;
    EXPECT_EQ(o.compare.baseline, "b.json");
    EXPECT_DOUBLE_EQ(o.compare.thresholds.ratio, 1.25);
    EXPECT_EQ(o.compare.thresholds.minCalls, 3u);
    EXPECT_EQ(o.compare.thresholds.minMs, 50u);
    // A fresh Options, so that the values set above cannot hide a wrong default.
    Options defaults;
    ASSERT_TRUE(parseOptions({"a.log"}, defaults, error));
    EXPECT_DOUBLE_EQ(defaults.compare.thresholds.ratio, 1.5);
    EXPECT_EQ(defaults.compare.thresholds.minCalls, 5u);
    EXPECT_EQ(defaults.compare.thresholds.minMs, 100u);
    // 1 itself is refused because the ratio must be above it. The others are too small, not a
    // number, or have text left after one, and they share one message.
    for (const char* bad : {"1", "0.9", "x", "1.5.1", "-2", "."}) {
        Options r;
        EXPECT_FALSE(parseOptions({"--regress-ratio", bad, "a.log"}, r, error)) << bad;
        EXPECT_EQ(error, "--regress-ratio needs a number above 1, such as 1.5") << bad;
    }
}

}  // namespace
