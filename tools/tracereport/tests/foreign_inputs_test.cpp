// States and baselines made on other machines or by hand: read one input at
// a time (in any order of their members), refused with the place of the
// fault when a member or a statement is given twice or a figure goes beyond
// 2^53, sums kept within 2^53 and said so, and only regular files of a
// bounded size taken.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tools/tracereport/compare/baseline.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/state/state_file.h"
#include "tools/tracereport/tests/report_run.h"
#include "tools/tracereport/tests/state_round_trip.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracereport;
using namespace tracetest;

namespace {

struct TempFile {
    std::string path;
    TempFile(const std::string& name, const std::string& content) : path("foreign_test_" + name) {
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { remove(path.c_str()); }
};

std::string replaced(std::string s, const std::string& from, const std::string& to, bool last = false) {
    const size_t at = last ? s.rfind(from) : s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

std::string small() {
    return banner() + connect("71cb30", "ORACLE", "ann", 1) + prepare("71cb30", "SELECT 1 FROM t", 2) +
           request("71cb30", "EXECUTE", 3) + shutdown("71cb30");
}

std::string stateOfTrace(const std::string& trace) {
    Model m;
    read(m, trace, 0, "t.log");
    return stateOf(m, FigureOptions());
}

std::string text(const Model& m) {
    std::ostringstream out;
    writeText(out, Summary(m, ReportOptions()));
    return out.str();
}

// The inputs of a state are read one by one; members in another order (the
// inputs first, as a hand may write them) read the same.
TEST(ForeignState, ManyInputsInAnyOrderOfMembers) {
    Model m;
    read(m, small(), 0, "t.log");
    InputRecord r;
    r.path = "t.log";
    const std::vector<std::string> inputs(300, inputJson(r, m));
    const std::string inOrder = stateJson(FigureOptions(), inputs);
    const size_t at = inOrder.find("\"inputs\":");
    const std::string inputsFirst =
        "{" + inOrder.substr(at, inOrder.size() - at - 2) + "," + inOrder.substr(1, at - 2) + "}";
    TempFile file("many.state", inputsFirst);
    for (const std::string* t : {&inOrder, &inputsFirst}) {
        State s;
        std::string error;
        ASSERT_TRUE(readStateText(*t, s, error)) << error;
        ASSERT_EQ(s.inputs.size(), 300u);
        EXPECT_EQ(inputJson(s.inputs[299].record, *s.inputs[299].figures), inputs[0]);
    }
    State s;
    std::string error;
    ASSERT_TRUE(readState(file.path, s, error)) << error;
    EXPECT_EQ(s.inputs.size(), 300u);
    std::string out, err;
    EXPECT_EQ(run({"--merge", file.path}, out, err), 0) << err;
    EXPECT_NE(out.find("300 files, 300 sessions, 300 connections (0 open), 1500 requests"), std::string::npos) << out;
}

// Hostile states: each refused with where the fault is.
TEST(ForeignState, TwiceGivenAndHugeFiguresAreRefusedWithTheirPlace) {
    const std::string good = stateOfTrace(small());
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"a member twice in the figures", replaced(good, "\"calls\":", "\"calls\":7,\"calls\":"),
         "inputs[0]: the member \"calls\" is given twice in one object at byte "},
        {"a member twice at the top", replaced(good, "\"options\":", "\"version\":1,\"options\":"),
         "not a state file: the member \"version\" is given twice"},
        {"a count beyond 2^53 as digits", replaced(good, "\"requests\":5,", "\"requests\":\"9007199254740993\",", true),
         "inputs[0].figures.requests: a figure beyond 2^53"},
        {"a count of 2^64 - 1", replaced(good, "\"requests\":5,", "\"requests\":\"18446744073709551615\",", true),
         "inputs[0].figures.requests: a figure beyond 2^53"},
        {"a number beyond 2^53", replaced(good, "\"requests\":5,", "\"requests\":18446744073709551615,", true),
         "inputs[0].figures.requests: a count should be here"},
        {"no inputs", replaced(good, "\"inputs\":", "\"inputz\":"), "\"inputs\" is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        State s;
        std::string error;
        EXPECT_FALSE(readStateText(c.text, s, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        TempFile state("hostile.state", c.text);
        std::string out, err;
        EXPECT_EQ(run({"--merge", state.path}, out, err), 2);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // 2^53 itself is a figure still.
    State s;
    std::string error;
    EXPECT_TRUE(readStateText(replaced(good, "\"requests\":5,", "\"requests\":9007199254740992,", true), s, error))
        << error;
}

// Sums of states, and times of a trace, stay within 2^53, and the outputs say so.
TEST(ForeignState, SumsAreKeptWithin2To53AndSaid) {
    const std::string at53 = replaced(stateOfTrace(small()), "\"requests\":5,", "\"requests\":9007199254740992,", true);
    TempFile a("a.state", at53), b("b.state", at53), json("capped.json", "");
    std::string out, err;
    ASSERT_EQ(run({"--merge", a.path, b.path, "--json", json.path}, out, err), 0) << err;
    EXPECT_NE(out.find("9007199254740992 requests"), std::string::npos) << out;
    EXPECT_NE(out.find(kCappedNote), std::string::npos) << out;
    std::ifstream f(json.path);
    const std::string j((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(j.find("\"requests\":9007199254740992,"), std::string::npos);
    EXPECT_NE(j.find("\"capped\":true"), std::string::npos);
    // A time beyond 2^53 in a trace is kept at it; the state of it is read again.
    Model m;
    read(m, banner() + connect("a1", "X", "ann", 1) + line("a1", "COMMIT:") + " (18446744073709551615 MilliSeconds)" +
                line("a1", "COMMIT:") + " (18446744073709551615 MilliSeconds)" + shutdown("a1"));
    EXPECT_EQ(m.ms(), kFigureMax);
    EXPECT_TRUE(m.capped());
    EXPECT_EQ(roundTrip(m, FigureOptions()), "");
    // An ordinary trace says nothing of it.
    Model plain;
    read(plain, small());
    EXPECT_FALSE(plain.capped());
    EXPECT_EQ(text(plain).find("2^53"), std::string::npos);
}

std::string baselineOf(const std::string& trace) {
    Model m;
    read(m, trace, 0, "t.log");
    ReportOptions o;
    o.top = 100;
    std::ostringstream out;
    writeJson(out, Summary(m, o));
    return out.str();
}

TEST(ForeignBaseline, TwiceGivenAndSumsBeyond2To53AreRefused) {
    const std::string two = baselineOf(small() + banner() + connect("a2", "ORACLE", "bob", 1) +
                                       prepare("a2", "SELECT a FROM u", 2) + request("a2", "ROLLBACK", 1));
    const size_t at = two.find("{\"rank\"");
    const size_t end = two.find("},{\"rank\"", at) + 1;
    const std::string statementTwice = two.substr(0, at) + two.substr(at, end - at) + "," + two.substr(at);
    std::string hugeConnections = two;
    for (size_t p = 0; (p = hugeConnections.find("\"ms\":", p)) != std::string::npos; p += 5)
        hugeConnections.replace(p + 5, hugeConnections.find_first_of(",}", p) - p - 5, "9007199254740992");
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"a statement twice", statementTwice,
         "it is damaged: statements[1]: the fingerprint \"select ? from t\" is listed twice (also statements[0])"},
        {"a member twice", replaced(two, "\"calls\":", "\"calls\":1,\"calls\":"),
         "it is damaged: the member \"calls\" is given twice in one object at byte "},
        {"connections summing beyond 2^53", hugeConnections,
         "it is damaged: connections[1].ms: the sum over the connections of \"ORACLE\" goes beyond 2^53"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Baseline b;
        std::string error;
        EXPECT_FALSE(readBaselineText(c.text, b, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    Baseline b;
    std::string error;
    EXPECT_TRUE(readBaselineText(two, b, error)) << error;
}

// Only a regular file is read as a state or a baseline; anything else is
// named for what it is, before a byte of it is read.
TEST(ForeignFiles, OnlyRegularFilesAreRead) {
    TempFile trace("t.log", small());
    const std::string folder = "foreign_test_folder";
#ifdef _WIN32
    mkdir(folder.c_str());
#else
    mkdir(folder.c_str(), 0700);
#endif
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    std::vector<Case> cases = {
        {{"--state", folder, trace.path}, "cannot read the state " + folder + ": it is a folder"},
        {{"--merge", folder}, "cannot read the state " + folder + ": it is a folder"},
        {{"--baseline", folder, trace.path}, "cannot read the baseline " + folder + ": it is a folder"},
    };
#ifndef _WIN32
    // A device that never ends.
    cases.push_back({{"--merge", "/dev/zero"}, "cannot read the state /dev/zero: not a regular file"});
    cases.push_back({{"--state", "/dev/zero", trace.path}, "cannot read the state /dev/zero: not a regular file"});
    cases.push_back(
        {{"--baseline", "/dev/zero", trace.path}, "cannot read the baseline /dev/zero: not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::string out, err;
        EXPECT_EQ(run(c.args, out, err), 2);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    rmdir(folder.c_str());
}

}  // namespace

namespace {

// A mark made by hand that hashes less than a run does cannot tell a file
// unchanged: the file is read anew, and said so.
TEST(ForeignState, AMarkThatHashesLessIsReadAnew) {
    const std::string first = small(), second = replaced(small(), "(3 MilliSeconds)", "(4 MilliSeconds)");
    ASSERT_EQ(first.size(), second.size());
    TempFile trace("m.log", first), state("m.state", "");
    remove(state.path.c_str());
    std::string out, err;
    ASSERT_EQ(run({"--state", state.path, trace.path}, out, err), 0) << err;
    std::string kept;
    {  // (closed before the run writes the state anew: Windows would not replace it)
        std::ifstream f(state.path, std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const size_t at = kept.find("\"identity\":"), end = kept.find("}", at);
    kept.replace(at, end - at,
                 "\"identity\":null,\"size\":" + std::to_string(first.size()) +
                     ",\"offset\":" + std::to_string(first.size()) +
                     ",\"headBytes\":0,\"headHash\":\"cbf29ce484222325\",\"tailBytes\":0,\"tailHash\":"
                     "\"cbf29ce484222325\"");
    std::ofstream(state.path, std::ios::binary) << kept;
    std::ofstream(trace.path, std::ios::binary) << second;
    ASSERT_EQ(run({"--state", state.path, trace.path}, out, err), 0) << err;
    EXPECT_NE(out.find("state: " + trace.path + ": its mark does not hash the bytes a run hashes"), std::string::npos)
        << out;
    EXPECT_NE(out.find("database time 7 ms"), std::string::npos) << out;
    // The state written by that run is whole again: the next run reads nothing.
    ASSERT_EQ(run({"--state", state.path, trace.path}, out, err), 0) << err;
    EXPECT_NE(out.find("1 file unchanged (not read), 0 read"), std::string::npos) << out;
}

}  // namespace

// Control bytes of a statement in a state from other hands (a NUL, an ESC
// that would clear a terminal) are shown as \x00 and \x1b in the text
// report and the page, never raw.
TEST(ForeignText, ControlBytesAreShownEscapedInTextAndPage) {
    const std::string state = stateOfTrace(small());
    const size_t at = state.find("from t");
    ASSERT_NE(std::string::npos, at) << state.substr(0, 400);
    TempFile input("controls.state", std::string(state).insert(at + 6, "\\u0000\\u001b[2J"));
    const std::string page = "foreign_test_controls.html";
    std::string out, err;
    ASSERT_EQ(0, run({"--merge", input.path, "--html", page}, out, err)) << err;
    std::ifstream in(page, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(page.c_str());
    const std::string* const outputs[] = {&out, &html};
    for (const std::string* shown : outputs) {
        for (unsigned char c : *shown)
            EXPECT_FALSE((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f)
                << "a raw control byte " << (int)c << (shown == &out ? " in the text" : " in the page");
        EXPECT_NE(std::string::npos, shown->find("\\x00\\x1b[2J")) << (shown == &out ? "text" : "page");
    }
}
