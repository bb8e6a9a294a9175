// The command line: options read right, bad ones refused with a message
// that names them, and the exit code of a run.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "tools/tracereport/run/options.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/tests/report_run.h"

using tracereport::Options;
using tracereport::parseOptions;
using tracetest::run;

namespace {

// Mixes the two ways to give a value, the next argument (--top 5) and an equals sign (--slow=250).
// --anonymize stands in the middle because it takes no value: were it to swallow the next
// argument, --jobs would be lost and the 4 taken for something else.
TEST(Options, ReadRight) {
    Options o;
    std::string error;
    // Asserted, not expected: when parsing fails, the fields below mean nothing, and the parser's
    // own message is printed instead.
    ASSERT_TRUE(parseOptions(
        {"--top",  "5",   "--slow=250",   "--json", "r.json",  "--html",     "r.html",  "--user",     "ann",
         "--dbms", "ora", "--connection", "71cd58", "--since", "2026-12-01", "--until", "2026-12-31", "--anonymize",
         "--jobs", "4",   "--codepage",   "932",    "a.log",   "-"},
        o, error))
        << error;
    EXPECT_EQ(o.report.top, 5u);
    EXPECT_EQ(o.slowMs, 250u);
    EXPECT_EQ(o.json, "r.json");
    EXPECT_EQ(o.html, "r.html");
    EXPECT_EQ(o.filter.user, "ann");
    EXPECT_EQ(o.filter.dbms, "ora");
    EXPECT_EQ(o.filter.connection, "71cd58");
    EXPECT_EQ(o.filter.since, "2026-12-01");
    EXPECT_EQ(o.filter.until, "2026-12-31");
    EXPECT_TRUE(o.report.anonymize);
    EXPECT_EQ(o.jobs, 4u);
    EXPECT_EQ(o.report.codePage, 932);
    // A lone dash is kept as an input like a file name, not refused as an unknown option, and the
    // inputs keep the order they were given in.
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.log", "-"}));
}

TEST(Options, BadOnesAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // "-5" after --slow is read as its value, so the complaint is about a number and not about an
    // unknown option. 99999999999999999999 is beyond 64 bits, while 1234567890123 would fit in
    // them and is refused all the same: --slow has a lower bound of its own. An empty value, as in
    // --html=, counts as none.
    const Case cases[] = {
        {{"--frobnicate", "a"}, "unknown option --frobnicate"},
        {{"--top"}, "--top needs a value"},
        {{"--top", "many", "a"}, "--top needs a number, not 'many'"},
        {{"--slow", "-5", "a"}, "--slow needs a number, not '-5'"},
        {{"--top", "0", "a"}, "--top must be at least 1"},
        {{"--jobs", "0", "a"}, "--jobs must be 1 to 256"},
        {{"--codepage", "850", "a"}, "--codepage must be 1252 or 932"},
        {{"--anonymize=yes", "a"}, "--anonymize takes no value"},
        {{"--html=", "a"}, "--html needs a value"},
        {{"--top", "3"}, "no trace file given"},
        {{"--top", "99999999999999999999", "a"}, "--top 99999999999999999999 is too large"},
        {{"--slow", "1234567890123", "a"}, "--slow 1234567890123 is too large"},
        {{"--since", "2026-12-21", "--until", "2026-12-20 23:59", "a"},
         "--since 2026-12-21 is after --until 2026-12-20 23:59: no session could pass"},
        {{"--connection", "nothex", "a"},
         "--connection 'nothex' is not a tag (1 to 16 hex digits, as 71cb48 or (71cb48))"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, o, error)) << c.message;
        // The whole message is compared, so a change of wording in the parser must be made in the
        // table too.
        EXPECT_EQ(error, c.message);
    }
}

// Banner times: the forms the help names, refused with the accepted ones
// otherwise; kept as the filter compares them.
TEST(Options, SinceAndUntilTakeDatesAndTimes) {
    struct Case {
        const char* value;
        // The text the filter must hold afterwards: a T becomes a space and seconds are dropped,
        // so 2026-12-20T14:08:59 is kept as 2026-12-20 14:08.
        const char* key;  // nullptr: refused
    };
    // The day is checked against its month and year: 2028 is a leap year, so its 29 February
    // passes and that of 2026 does not. An hour without minutes and seconds of one digit are
    // refused, not filled up.
    const Case cases[] = {
        {"2026-12-20", "2026-12-20"},
        {"2026-12-20 14:08", "2026-12-20 14:08"},
        {"2026-12-20T14:08", "2026-12-20 14:08"},
        {"2026-12-20T14:08:59", "2026-12-20 14:08"},
        {"2026-12", "2026-12"},
        {"2026", "2026"},
        {"2028-02-29", "2028-02-29"},
        {"yesterday", nullptr},
        {"14:08", nullptr},
        {"2026-12-20 25:99", nullptr},
        {"2026-12-20 14:60", nullptr},
        {"2026-13-01", nullptr},
        {"2026-02-29", nullptr},
        {"2026-12-32", nullptr},
        {"2026-12-20 14", nullptr},
        {"2026-12-20T14:08:5", nullptr},
        {"20261220", nullptr},
        {"12/20/2026", nullptr},
    };
    for (const Case& c : cases) {
        // Each name gets fresh Options, so a value left by --since can't meet --until in the check
        // of their order.
        for (const char* name : {"--since", "--until"}) {
            Options o;
            std::string error;
            bool ok = parseOptions({name, c.value, "a"}, o, error);
            EXPECT_EQ(ok, c.key != nullptr) << name << " " << c.value;
            if (c.key != nullptr) {
                EXPECT_EQ(std::string(name) == "--since" ? o.filter.since : o.filter.until, c.key);
            } else {
                EXPECT_EQ(error, std::string(name) + " '" + c.value +
                                     "' is not a time; accepted: YYYY, YYYY-MM, YYYY-MM-DD, YYYY-MM-DD hh:mm, "
                                     "YYYY-MM-DD hh:mm:ss, YYYY-MM-DDThh:mm or YYYY-MM-DDThh:mm:ss, a time of day "
                                     "followed or not by an offset: Z, +hh:mm or -hh:mm");
            }
        }
    }
    // A day and a time of that day, or the same day twice, pass.
    Options o;
    std::string error;
    // As plain text "2026-12-20 14:00" sorts after "2026-12-20", so comparing the two strings
    // alone would refuse this pair. An --until of a bare day has to reach to the end of that day.
    EXPECT_TRUE(parseOptions({"--since", "2026-12-20 14:00", "--until", "2026-12-20", "a"}, o, error)) << error;
}

// A tag as the outputs print it, as the trace writes it, or as a number.
TEST(Options, ConnectionTakesThePrintedForms) {
    // Different spellings must end as one key: brackets, colon, 0x and leading zeros go, and
    // capitals become small. Zero keeps its single digit and does not become an empty tag.
    const std::pair<const char*, const char*> cases[] = {
        {"71cb48", "71cb48"}, {"(71cb48)", "71cb48"}, {"(71cb48):", "71cb48"},        {"0x71cb48", "71cb48"},
        {"71CB48", "71cb48"}, {"0071cb48", "71cb48"}, {"1f40071cb30", "1f40071cb30"}, {"0", "0"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        ASSERT_TRUE(parseOptions({"--connection", c.first, "a"}, o, error)) << c.first << ": " << error;
        EXPECT_EQ(o.filter.connection, c.second);
    }
    // An open bracket without its end, a prefix or brackets with no digits, 17 digits where 16 are
    // the most, and a space inside.
    for (const char* bad : {"nothex", "(71cb48", "0x", "()", "12345678901234567", "71 cb"}) {
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions({"--connection", bad, "a"}, o, error)) << bad;
    }
}

// A file of the test's own, removed with the test.
struct TempFile {
    std::string path;
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the test goes on. Binary mode keeps \r\n as written on every platform.
    explicit TempFile(const std::string& name, const std::string& content) : path(name) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Runs also when a failed assertion leaves the test early. A copy of this struct would remove
    // the same file at its own end, so keep one object for each file.
    ~TempFile() { remove(path.c_str()); }
    // Gives the bytes unchanged, and an empty string when the file can't be opened.
    std::string read() const {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

const char kTrace[] =
    "\r\n(a1): CONNECT TO TRACE X:\r\n(a1): USERID=ann (1 MilliSeconds)\r\n(a1): COMMIT: (2 MilliSeconds)";

// An output that is also an input, however it is spelled, is refused before
// anything is written; the input stays as it was.
TEST(Run, AnOutputThatIsAnInputIsRefused) {
    TempFile trace("options_test_same.log", kTrace);
    for (const char* output : {"--html", "--json"}) {
        // Comparing names as text would catch the first spelling only; the other two reach the
        // same file by a longer path.
        for (const char* spelled : {"options_test_same.log", "./options_test_same.log", ".//options_test_same.log"}) {
            std::string out, err;
            EXPECT_EQ(run({output, spelled, "options_test_same.log"}, out, err), 2) << output << " " << spelled;
            EXPECT_EQ(err, std::string("tracereport: ") + output + " " + spelled +
                               " is the input options_test_same.log; refused, nothing written (give the page or "
                               "the JSON a file of its own)\n");
            EXPECT_EQ(out, "");
            // Read again after each run: an output merely opened for writing would already have
            // emptied the input.
            EXPECT_EQ(trace.read(), kTrace);
        }
    }
    // Holds old content so that the refusal below can be seen to leave an existing page alone.
    // Here the two outputs clash with each other, not with the input.
    TempFile page("options_test_page.html", "old");
    std::string out, err;
    EXPECT_EQ(run({"--html", "options_test_page.html", "--json", "./options_test_page.html", "options_test_same.log"},
                  out, err),
              2);
    EXPECT_EQ(err, "tracereport: --html and --json name one file (options_test_page.html); refused, nothing written\n");
    EXPECT_EQ(page.read(), "old");
    // A page of its own is written.
    EXPECT_EQ(run({"--html", "options_test_page.html", "options_test_same.log"}, out, err), 0) << err;
    EXPECT_EQ(page.read().compare(0, 15, "<!DOCTYPE html>"), 0);
}

// Why a file cannot be read is said in words; an input without a single
// trace record is its own exit code, its problem listed.
TEST(Run, MessagesSayWhatIsWrong) {
    TempFile empty("options_test_empty.log", "");
    TempFile text("options_test_text.log", "hello\nworld\n");
    // 16 bytes in two lines. The first holds four that are not text (\x01, \x02, \x7f, \x1b), the
    // count the report must give; \x05 falls on the second line and is not in it.
    TempFile binary("options_test_binary.log", std::string("\x01\x02MZ\x7f\x1b[31mred\r\n\x05", 16));
    TempFile trace("options_test_trace.log", kTrace);
    struct Case {
        std::vector<std::string> files;
        int code;
        const char* err;  // a part of standard error
        const char* out;  // a part of the report
    };
    // The exit code is 1 when the file can't be read and 3 when it can but holds no record. In the
    // last case one input with a record is enough for 0, though the empty one is still listed in
    // the report.
    const Case cases[] = {
        {{"options_test_no_such.log"}, 1, "cannot read options_test_no_such.log: no such file\n", "unreadable"},
        {{"."}, 1, "cannot read .: it is a folder\n", "unreadable"},
        {{"options_test_empty.log"},
         3,
         "no input held a trace record",
         "options_test_empty.log:0: no trace records: the file is empty"},
        {{"options_test_text.log"}, 3, "no input held a trace record", "no trace records"},
        {{"options_test_binary.log"},
         3,
         "no input held a trace record",
         "line not understood: \\x01\\x02MZ\\x7f\\x1b[31mred (4 bytes not text)"},
        {{"options_test_empty.log", "options_test_trace.log"}, 0, "", "no trace records: the file is empty"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run(c.files, out, err), c.code) << c.files[0];
        // Searching for an empty string succeeds in any text, so a case that expects silence needs
        // an exact comparison.
        if (*c.err == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
}

// Calls runReport directly with Options filled by hand, so no command line is parsed. The code is
// 1, yet a report is still written, and it counts the unreadable file among its files: 1 file, 0
// sessions.
TEST(Run, AnUnreadableFileIsSaidAndTheRestReported) {
    Options o;
    o.files = {"/no/such/dir/trace.log"};
    std::ostringstream out, err;
    EXPECT_EQ(tracereport::runReport(o, out, err), 1);
    EXPECT_NE(err.str().find("cannot read /no/such/dir/trace.log"), std::string::npos);
    EXPECT_NE(out.str().find("1 file, 0 sessions"), std::string::npos);
    EXPECT_NE(out.str().find("unreadable"), std::string::npos);
}

}  // namespace
