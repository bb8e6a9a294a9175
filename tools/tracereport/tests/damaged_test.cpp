// Damaged input: cut files, files of another format, NUL bytes, a statement
// of 1 MiB, lines without end. Nothing is fatal; what cannot be placed is
// counted with its place.
#include <gtest/gtest.h>

#include "tools/tracereport/output/report.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracetest;
using tracereport::Model;
using tracereport::Problem;

namespace {

// Builds a well-formed trace of one connection that makes eight requests: the connect, a prepare,
// an execute, two fetches, a commit and the two that shutdown adds. The second fetch ends the rows
// with code 100, and the commit fails with -1. Tests depend on these counts, so a request added
// here changes the expected figures below.
std::string session() {
    std::string t = banner() + connect("a1", "TRACE X", "ann", 1);
    t += prepare("a1", "SELECT a FROM t WHERE b = 'x'", 4) + request("a1", "EXECUTE", 6);
    t +=
        request("a1", "FETCH NEXT", 2) + line("a1", "\ta=1") + request("a1", "FETCH NEXT", 3) + error("a1", 100, 0, "");
    return t + request("a1", "COMMIT", 5) + error("a1", -1, 942, "E942: no such table") + shutdown("a1");
}

// Reads each proper prefix of the session, from the empty file to all but the last byte. The
// bounds are upper limits because a cut may lose a request, its time or its error, but must not
// invent one, for instance by crediting a half-written record twice.
TEST(Damaged, CutAtEveryByteNeverCountsMoreThanTheWhole) {
    const std::string whole = session();
    Model all;
    read(all, whole);
    ASSERT_EQ(all.requests(), 8u);
    for (size_t n = 0; n < whole.size(); ++n) {
        Model m;
        read(m, whole.substr(0, n));
        ASSERT_LE(m.requests(), all.requests()) << n;
        ASSERT_LE(m.ms(), all.ms()) << n;
        ASSERT_LE(m.errors(), all.errors()) << n;
    }
}

TEST(Damaged, ACutRecordIsReportedWithItsPlace) {
    struct Case {
        std::string text;
        Problem expected;
    };
    // The cuts fall after a PREPARE with no statement, after a finished COMMIT when the next line
    // has only its tag, before a COMMIT's time, inside the banner, and inside a tag. The last has
    // no complete tag to tie it to a connection, so it counts as an unplaced line, not a truncated
    // record.
    const Case cases[] = {
        {banner() + connect("a1", "X", "ann", 1) + line("a1", "PREPARE:"), Problem::truncatedRecord},
        {banner() + connect("a1", "X", "ann", 1) + line("a1", "COMMIT:") + ms(1) + line("a1", ""),
         Problem::truncatedRecord},
        {banner() + connect("a1", "X", "ann", 1) + line("a1", "COMMIT:"), Problem::truncatedRecord},
        {banner().substr(0, 70), Problem::truncatedRecord},
        {banner() + connect("a1", "X", "ann", 1) + "\r\n(a1", Problem::unplacedLine},
    };
    for (const Case& c : cases) {
        Model m;
        read(m, c.text);
        EXPECT_EQ(problems(m, c.expected), 1u) << c.text;
        ASSERT_FALSE(m.problemPlaces().empty());
        EXPECT_GT(m.problemPlaces().back().place.line, 0u);
    }
}

TEST(Damaged, AFileOfAnotherFormatIsSaidToHoldNoTrace) {
    const std::string log = "2026-12-20 05:06:07.123 UTC [42] LOG:  duration: 0.5 ms  statement: SELECT 1\n"
                            "2026-12-20 05:06:08.000 UTC [42] ERROR:  relation \"x\" does not exist\n"
                            "# Time: 2026-12-20T05:06:07\n# Query_time: 0.1\nSELECT 1;\n";
    Model m;
    read(m, log);
    EXPECT_EQ(m.requests(), 0u);
    EXPECT_EQ(problems(m, Problem::noRecords), 1u);
    // All five lines are unplaced, and the final line break does not start a sixth. The noRecords
    // problem comes once for the whole file, on top of these.
    EXPECT_EQ(problems(m, Problem::unplacedLine), 5u);
    EXPECT_EQ(m.lines(), 5u);
}

TEST(Damaged, NulBytesAreCountedAndTheirLinesLeftOut) {
    std::string t = session();
    size_t at = t.find("COMMIT:");
    // The explicit length is needed: without it the string would end at the first NUL and nothing
    // would be inserted. The word becomes CO, two NULs, then MMIT.
    t.insert(at + 2, std::string("\0\0", 2));
    Model m;
    read(m, t);
    // Two NULs in one line make one problem, so lines are counted here, not bytes.
    EXPECT_EQ(problems(m, Problem::notText), 1u);
    // The damaged COMMIT is not counted, nor is its error given to the
    // request before it, which has an outcome of its own (the end of rows).
    EXPECT_EQ(m.requests(), 7u);
    // The -1 error belonged to the lost COMMIT and must vanish with it; the code 100 of the fetch
    // before it still counts as an end of rows.
    EXPECT_EQ(m.errors(), 0u);
    EXPECT_EQ(m.endOfRows(), 1u);
    EXPECT_GE(problems(m, Problem::unplacedLine), 1u);
}

TEST(Damaged, AStatementOfOneMebibyteIsKeptCutAndTimed) {
    std::string big = "SELECT " + std::string(1 << 20, 'c') + " FROM wide WHERE k = 7";
    std::string t =
        banner() + connect("a1", "X", "ann", 1) + prepare("a1", big, 33) + request("a1", "EXECUTE", 4) + shutdown("a1");
    // The figures must be the same for both piece sizes, so where a long line is cut cannot depend
    // on how the input arrives.
    for (size_t piece : {0, 4096}) {
        Model m;
        read(m, t, piece);
        EXPECT_EQ(problems(m, Problem::cutLine), 1u);
        EXPECT_EQ(m.requests(), 5u);
        ASSERT_EQ(m.statements().size(), 1u);
        const auto& s = m.statements()[0];
        // The prepare's 33 ms and the execute's 4 ms both reach the statement, even though its
        // text was cut.
        EXPECT_EQ(s.ms, 37u);
        EXPECT_LE(s.example.size(), tracereport::Limits::text);
        EXPECT_LE(s.fingerprint.size(), tracereport::Limits::text + 10);
        EXPECT_EQ(s.fingerprint.compare(0, 9, "select cc"), 0);
    }
}

TEST(Damaged, ALineWithoutEndIsOneCutLine) {
    Model m;
    {
        tracereport::TraceReader reader(m, "endless");
        std::string piece(1 << 16, 'x');
        // 512 pieces of 65,536 bytes make 33,554,432 bytes, the 32 << 20 expected below. Only
        // finish() tells the reader that the line is over.
        for (int i = 0; i < 512; ++i) reader.feed(piece.data(), piece.size());  // 32 MiB, no line break
        reader.finish();
    }
    EXPECT_EQ(m.lines(), 1u);
    // Bytes beyond the kept part of the line still count as read.
    EXPECT_EQ(m.bytes(), 32u << 20);
    EXPECT_EQ(problems(m, Problem::cutLine), 1u);
    EXPECT_EQ(problems(m, Problem::noRecords), 1u);
}

TEST(Damaged, ManyDistinctStatementsStayBounded) {
    std::string t = banner() + connect("a1", "X", "ann", 1);
    // Going 500 past the limit forces the overflow entry into use. That entry takes one of the
    // limited places itself, so it gathers 501 calls.
    const size_t n = tracereport::Limits::statements + 500;
    for (size_t i = 0; i < n; ++i) t += prepare("a1", "SELECT c" + std::to_string(i) + " FROM t", 1);
    Model m;
    read(m, t);
    // One request for each prepare, plus the connect.
    EXPECT_EQ(m.requests(), n + 1);
    EXPECT_EQ(m.statements().size(), tracereport::Limits::statements);
    uint64_t calls = 0;
    for (const auto& s : m.statements()) calls += s.calls;
    EXPECT_EQ(calls, n);  // every call counted, the last ones as "(other statements)"
}

// Times too large for any clock (up to the largest value there is), or
// written with a sign (no time): the report's distribution still ends, its
// last bucket holds the largest time, and every time is counted once.
TEST(Damaged, TimesAtTheTopOfTheRangeEndTheDistribution) {
    // The first three values are 2^64 - 1, one between 2^63 and that, and 2^63 itself, where
    // doubling a 64-bit bound wraps to 0. With "-1" the COMMIT has no time, but the connect's 1 ms
    // keeps the list of times from being empty.
    for (const char* time : {"18446744073709551615", "18400000000000000000", "9223372036854775808", "-1"}) {
        SCOPED_TRACE(time);
        Model m;
        read(m, banner() + connect("a1", "TRACE X", "ann", 1) + line("a1", "COMMIT:") + " (" + time + " MilliSeconds)" +
                    shutdown("a1"));
        tracereport::ReportOptions options;
        const tracereport::Summary summary(m, options);
        ASSERT_FALSE(summary.distribution.empty());
        EXPECT_LE(summary.distribution.size(), 65u);
        const auto times = m.requestTimes().sorted();
        ASSERT_FALSE(times.empty());
        // A bucket bound that wrapped around would fall below the largest time and fail here.
        EXPECT_GE(summary.distribution.back().to, times.back().first);
        uint64_t counted = 0;
        for (const tracereport::Summary::Bucket& b : summary.distribution) counted += b.requests;
        EXPECT_EQ(m.requestTimes().count(), counted);
    }
}

}  // namespace
