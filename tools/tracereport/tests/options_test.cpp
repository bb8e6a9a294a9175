// The command line: options read right, bad ones refused with a message
// that names them, and the exit code of a run.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/tracereport/options.h"
#include "tools/tracereport/run.h"

using tracereport::Options;
using tracereport::parseOptions;

namespace {

TEST(Options, ReadRight) {
    Options o;
    std::string error;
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
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.log", "-"}));
}

TEST(Options, BadOnesAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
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
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, o, error)) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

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
