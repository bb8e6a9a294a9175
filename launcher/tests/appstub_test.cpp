// The built launcher, bin/appstub.exe, started under Wine with exact command
// lines beside the runtime stand-in, which reports what RunApplication
// received (see testbed/qvvm90/run_application.cpp): the tail, the start-up
// values, 1000 and 0, the record behind the image, and the exit code.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "testbed/support/process.h"
#include "tools/apppack/description.h"

namespace {

typedef std::multimap<std::string, std::string> Report;

// Keeps bytes above 0x7F exact in comparisons and messages. The unsigned loop variable prevents
// sign extension, so 0x83 gives 83.
std::string hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// An absent key gives a readable text in a failed comparison; the sample test also uses it to
// state that a key must be absent.
std::string first(const Report& report, const std::string& key) {
    Report::const_iterator found = report.find(key);
    return found == report.end() ? std::string("(missing)") : found->second;
}

// Values of one key come out in the order of insertion, which is their order in the report, so
// they can be compared with an ordered list.
std::vector<std::string> all(const Report& report, const std::string& key) {
    std::vector<std::string> values;
    for (auto range = report.equal_range(key); range.first != range.second; ++range.first)
        values.push_back(range.first->second);
    return values;
}

class AppstubTest : public ::testing::Test {
protected:
    // Starts appstub.exe with the command line; the stand-in returns `result`.
    Report start(const std::string& commandLine, int result, DWORD* exitCode,
                 const ProcessOptions& options = ProcessOptions()) {
        std::string reportPath = scratchFolder("appstub") + "report.txt";
        // Removes a report left by an earlier run, so that a launcher that fails to start is not
        // judged by old results.
        DeleteFileA(reportPath.c_str());
        SetEnvironmentVariableA("QVVM90_REPORT", reportPath.c_str());
        SetEnvironmentVariableA("QVVM90_RESULT", std::to_string(result).c_str());
        ProcessRun run = runProcess(programFolder() + "appstub.exe", commandLine, options);
        // Cleared so that a process started later does not inherit them.
        SetEnvironmentVariableA("QVVM90_REPORT", nullptr);
        SetEnvironmentVariableA("QVVM90_RESULT", nullptr);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a Report.
        EXPECT_TRUE(run.started) << commandLine;
        EXPECT_TRUE(run.finished) << commandLine;
        *exitCode = run.exitCode;
        Report report;
        std::string text = readText(reportPath);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            // Split at the first equals sign, so a value may contain further ones; a line without
            // one is ignored.
            size_t equals = line.find('=');
            if (equals != std::string::npos) report.insert({line.substr(0, equals), line.substr(equals + 1)});
            at = end + 1;
        }
        EXPECT_FALSE(report.empty()) << "no report for " << commandLine;
        return report;
    }
};

struct LineCase {
    const char* name;
    const char* line;
    const char* tail;     // the tail in code page 1252
    const char* tail932;  // the tail in code page 932 (null: as in 1252)
};

// The tails follow from cutTail. With yz behind the closing quote, y is skipped as the separator
// and z is left; with a single blank there, fewer than two bytes follow the quote and the tail is
// empty. In the last case code page 1252 skips only 0x83 and leaves Ax, while 932 skips 0x83 0x41
// as one character and leaves x.
const LineCase kLines[] = {
    {"quoted path, blank, arguments", "\"C:\\App\\app.exe\" /x 5", "/x 5", nullptr},
    {"quoted path alone", "\"C:\\App\\app.exe\"", "", nullptr},
    {"quoted path, one trailing blank", "\"C:\\App\\app.exe\" ", "", nullptr},
    {"quoted path, two blanks", "\"C:\\App\\app.exe\"  x", " x", nullptr},
    {"quoted path directly followed by yz", "\"C:\\App\\app.exe\"yz", "z", nullptr},
    {"quote never closed", "\"C:\\App\\app.exe /x", "C:\\App\\app.exe /x", nullptr},
    {"two quotes only", "\"\"", "", nullptr},
    {"unquoted name, blank, arguments", "app.exe /x 5", "/x 5", nullptr},
    {"unquoted name alone", "app.exe", "", nullptr},
    {"unquoted name, two blanks", "app.exe  /x", " /x", nullptr},
    {"unquoted name, tab", "app.exe\t/x", "", nullptr},
    {"leading blank", " app.exe x", "x", nullptr},
    {"double-byte characters in a quoted path", "\"C:\\\x83\x41\x83\x76\\app.exe\" /x", "/x", nullptr},
    {"double-byte characters in the tail", "app.exe \x83\x41\x83\x76 y", "\x83\x41\x83\x76 y", nullptr},
    // Double-byte names whose trail bytes are lead bytes: the blank behind
    // the name still separates; after a closing quote a whole character is
    // skipped.
    {"double-byte name, trail bytes in the lead range", "\x93\xfa\x95\xf1 /print today", "/print today", nullptr},
    {"double-byte name, a lead byte as trail", "\x81\x81 x", "x", nullptr},
    {"a double-byte character after the closing quote", "\"a\"\x83\x41x", "\x41x", "x"},
};

// The launcher runs in the code page the test was started for, 932 or 1252.
UINT expectedCodePage() {
    // An unset variable, or any value but 932, counts as 1252.
    const char* codePage = getenv("WINE_CODEPAGE");
    return codePage != nullptr && strcmp(codePage, "932") == 0 ? 932 : 1252;
}

TEST_F(AppstubTest, HandsTheTailOfEachCommandLineToTheRuntime) {
    const bool doubleByte = expectedCodePage() == 932;
    for (const LineCase& c : kLines) {
        DWORD exitCode = 1;
        Report report = start(c.line, 0, &exitCode);
        std::string line = c.line;
        const char* tail = doubleByte && c.tail932 != nullptr ? c.tail932 : c.tail;
        EXPECT_EQ(std::to_string(expectedCodePage()), first(report, "codePage")) << c.name;
        // Compared before the tail, so that a command line altered on the way shows up as the
        // cause of a wrong tail.
        EXPECT_EQ(hex(line), first(report, "commandLine")) << c.name << ": Wine changed the command line";
        EXPECT_EQ(hex(tail), first(report, "tail")) << c.name;
        // A pointer into the command line, not a copy.
        EXPECT_EQ(std::to_string(line.size() - strlen(tail)), first(report, "tailOffset")) << c.name;
        EXPECT_EQ("1000", first(report, "fixed1000")) << c.name;
        EXPECT_EQ("0", first(report, "fixed0")) << c.name;
        EXPECT_EQ("1", first(report, "instanceIsProcess")) << c.name;
        EXPECT_EQ("0x00000000", first(report, "previous")) << c.name;
        EXPECT_EQ(0u, exitCode) << c.name;
    }
}

TEST_F(AppstubTest, PassesTheShowCommandOn) {
    DWORD exitCode = 1;
    // Without STARTF_USESHOWWINDOW the start-up code gives SW_SHOWDEFAULT.
    EXPECT_EQ("10", first(start("app.exe", 0, &exitCode), "showCommand"));
    // SW_HIDE is 0, so it also shows that a zero is passed on and not replaced by the default.
    for (WORD show : {WORD(SW_HIDE), WORD(SW_SHOWMINNOACTIVE), WORD(SW_MAXIMIZE), WORD(SW_SHOWNORMAL)}) {
        ProcessOptions options;
        options.useShowWindow = true;
        options.showWindow = show;
        EXPECT_EQ(std::to_string(show), first(start("app.exe /x", 0, &exitCode, options), "showCommand"));
    }
}

TEST_F(AppstubTest, ExitCodeIsWhatTheRuntimeReturned) {
    for (int result : {0, 1, 42, -1, -123456, INT_MAX, INT_MIN}) {
        DWORD exitCode = 12345;
        Report report = start("\"C:\\App\\app.exe\" /x", result, &exitCode);
        EXPECT_EQ(std::to_string(result), first(report, "result"));
        // The exit code is an unsigned DWORD; the cast turns 0xFFFFFFFF back into the -1 that was
        // asked for.
        EXPECT_EQ(result, int(exitCode));
    }
}

TEST_F(AppstubTest, RuntimeFindsTheSampleApplicationBehindTheImage) {
    Description sample;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseDescription(readText(SAMPLE_DESCRIPTION), &sample, &errors)) << errors[0];
    DWORD exitCode = 1;
    Report report = start("appstub.exe", 0, &exitCode);
    // The key must be absent; if it is there, its text is printed as the explanation.
    EXPECT_EQ("(missing)", first(report, "record.error")) << first(report, "record.error");
    EXPECT_EQ("appstub.exe", first(report, "record.entry"));
    EXPECT_EQ(sample.record.application, first(report, "record.application"));
    EXPECT_EQ(sample.record.libraries, all(report, "record.library"));
    EXPECT_EQ(sample.record.objects, all(report, "record.object"));
}

}  // namespace
