// The sample application's database session with the modules as they ship:
// the built QVTRC90.dll between the runtime stand-in and the SAMPLE driver,
// run through the stand-in's session entry and by starting the packed
// bin/appstub.exe with the tail /session. The trace file is compared with
// the reviewed expected trace, in which only the block address, the date
// and time and the milliseconds are masked; what the application saw is
// compared between a traced and an untraced session.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/qvvm90/app_session.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/sample_driver/sample_driver.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/process.h"
#include "testbed/support/trace_text.h"

namespace {

// ---- masking ----------------------------------------------------------------

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of characters from `at` that `accept` takes.
template <class Accept>
size_t runOf(const std::string& s, size_t at, Accept accept) {
    size_t n = 0;
    while (at + n < s.size() && accept(s[at + n])) ++n;
    return n;
}

bool startsWith(const std::string& s, size_t at, const char* text) { return s.compare(at, strlen(text), text) == 0; }

// "dd/dd/dddd  dd:dd", the banner's date and time.
bool isDateTime(const std::string& s, size_t at) {
    const char pattern[] = "99/99/9999  99:99";
    for (size_t i = 0; pattern[i] != 0; ++i) {
        if (at + i >= s.size()) return false;
        char c = s[at + i];
        if (pattern[i] == '9' ? !isDigit(c) : c != pattern[i]) return false;
    }
    return true;
}

// The trace with what differs from run to run masked: the block tag at the
// start of a line becomes "(BLOCK): ", the elapsed time " (# MilliSeconds)",
// the banner's date and time "MM/DD/YYYY  hh:mm" (the same width).
std::string masked(const std::string& trace) {
    const std::string bannerStart = "\r\n/*" + std::string(17, ' ');
    std::string out;
    size_t i = 0;
    while (i < trace.size()) {
        if (startsWith(trace, i, "\r\n(")) {
            size_t hex = runOf(trace, i + 3, isHex);
            if (hex > 0 && startsWith(trace, i + 3 + hex, "): ")) {
                out += "\r\n(BLOCK): ";
                i += 3 + hex + 3;
                continue;
            }
        }
        if (startsWith(trace, i, " (")) {
            size_t digits = runOf(trace, i + 2, isDigit);
            if (digits > 0 && startsWith(trace, i + 2 + digits, " MilliSeconds)")) {
                out += " (# MilliSeconds)";
                i += 2 + digits + strlen(" MilliSeconds)");
                continue;
            }
        }
        if (startsWith(trace, i, bannerStart.c_str()) && isDateTime(trace, i + bannerStart.size())) {
            out += bannerStart + "MM/DD/YYYY  hh:mm";
            i += bannerStart.size() + strlen("MM/DD/YYYY  hh:mm");
            continue;
        }
        out += trace[i++];
    }
    return out;
}

// A path of the build machine as Wine reaches it.
std::string windowsPath(const char* unixPath) {
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

std::string banner() { return traceBanner("MM/DD/YYYY  hh:mm"); }

std::string noticeText(const std::string& path) {
    return "Database Trace is Enabled.\nOutput will be written to file " + path;
}

// The boxes of the trace driver in this process.
const std::vector<BoxCall>& shownBoxes = recordedBoxes();

// ---- fixtures -----------------------------------------------------------------

class AppSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The module the session loads is this one, its box import answered here.
        DriverFakes fakes;
        fakes.messageBox = recordBox;
        ASSERT_NE(nullptr, loadTraceDriver(fakes).module);
    }

    void SetUp() override {
        rtTestReset();
        sampleResetDatabase();
        recordedBoxes().clear();
        folder_ = scratchFolder("session");
        tracePath_ = folder_ + "trace.log";
        DeleteFileA(tracePath_.c_str());
        rtTestSetSetting("database", "DBTraceFile", tracePath_.c_str());
    }

    void TearDown() override { EXPECT_EQ(0, sampleOpenConnections()) << "a session left its connection open"; }

    std::string trace() const { return readText(tracePath_); }
    static std::string expectedTrace() { return readText(windowsPath(EXPECTED_TRACE)); }
    std::string path(const char* name) const { return folder_ + name; }

    std::string folder_;
    std::string tracePath_;
};

// ---- the session through the stand-in's entry ---------------------------------

TEST_F(AppSession, TheTracedSessionWritesTheExpectedTrace) {
    ASSERT_FALSE(expectedTrace().empty()) << "no expected trace at " << EXPECTED_TRACE;
    EXPECT_EQ(kSessionOk, rtTestRunSession("TRACE SAMPLE", nullptr));
    std::string written = trace();
    EXPECT_EQ(expectedTrace(), masked(written));
    EXPECT_EQ(std::string::npos, written.find("s3cret")) << "the password is in the trace";
    ASSERT_EQ(1u, shownBoxes.size());
    EXPECT_EQ(noticeText(tracePath_), shownBoxes[0].text);
    EXPECT_EQ("Database Trace", shownBoxes[0].caption);
    EXPECT_EQ(UINT(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL), shownBoxes[0].style);
}

TEST_F(AppSession, TheApplicationSeesTheSameTracedAndUntraced) {
    ASSERT_EQ(kSessionOk, rtTestRunSession(nullptr, path("traced.txt").c_str()));
    size_t traceSize = trace().size();
    sampleResetDatabase();
    ASSERT_EQ(kSessionOk, rtTestRunSession("SAMPLE", path("direct.txt").c_str()));
    EXPECT_EQ(traceSize, trace().size()) << "an untraced session wrote to the trace";

    std::string traced = readText(path("traced.txt"));
    EXPECT_EQ(readText(path("direct.txt")), traced);
    std::vector<std::string> lines = linesOf(traced);
    const char* const kSeen[] = {
        "1 connect: error 0, rc 0, result 0, message ''",
        "2 table information: error 0, rc 0, result 7, message ''",
        "5 describe the select: columns ORDER_ID type 5 length 4, CUSTOMER type 2 length 20, REGION type 1 length 5, "
        "QTY type 6 length 2, AMOUNT type 4 length 10, ORDERED type 9 length 19, NOTE type 2 length 40",
        "8 fetch every row: row 1: ORDER_ID=1001 CUSTOMER='ann' REGION='NORTH' QTY=3 AMOUNT=129.90 "
        "ORDERED=2026-03-02 14:05:09 NOTE='gift wrap'",
        "8 fetch every row: row 4: ORDER_ID=1004 CUSTOMER='cleo' REGION='EAST' QTY=NULL AMOUNT=1250.00 ORDERED=NULL "
        "NOTE='rush'",
        "8 fetch every row: error 100, rc 0, result 0, message ''",
        "11 rows inserted: error 0, rc 0, result 1, message ''",
        "14 rows updated: error 0, rc 0, result 2, message ''",
        "16 prepare a select of a table that does not exist: error -1, rc 5004, result 0, "
        "message 'Table ARCHIVE does not exist.'",
        "19 shut the interface down: error 0, rc 0, result 0, message ''",
    };
    for (const char* line : kSeen) EXPECT_TRUE(hasLine(lines, line)) << line << "\nin\n" << traced;
}

TEST_F(AppSession, ADbmsWithoutDriverEndsTheSessionAtItsConnect) {
    EXPECT_EQ(1, rtTestRunSession("TRACE NOSUCH", path("transcript.txt").c_str()));
    const std::string message = "DBMS NOSUCH is not supported in your current installation.";
    EXPECT_EQ(banner() + message, masked(trace()));
    EXPECT_EQ((std::vector<std::string>{"1 connect: error 999, rc -1, result 0, message '" + message + "'"}),
              linesOf(readText(path("transcript.txt"))));
    EXPECT_EQ(1u, shownBoxes.size());

    EXPECT_EQ(kSessionNoDriver, rtTestRunSession("NOSUCH", path("direct.txt").c_str()));
    EXPECT_EQ((std::vector<std::string>{"0 load the driver: no driver for DBMS NOSUCH"}),
              linesOf(readText(path("direct.txt"))));
}

// ---- the packed launcher --------------------------------------------------------

class LaunchedSession : public AppSession {
protected:
    // Starts bin/appstub.exe with the tail. The trace file is named in the
    // prefix's win.ini for the while (the started process reads it there);
    // the stand-in answers the boxes (QVVM90_BOXES) and reports
    // (QVVM90_REPORT); QVVM90_RESULT is what a run without session returns.
    ProcessRun start(const std::string& tail, int otherwise = 0) {
        char previous[MAX_PATH] = "";
        bool hadSetting = GetProfileStringA("database", "DBTraceFile", "", previous, sizeof previous) > 0;
        WriteProfileStringA("database", "DBTraceFile", tracePath_.c_str());
        SetEnvironmentVariableA("QVVM90_BOXES", path("boxes.txt").c_str());
        SetEnvironmentVariableA("QVVM90_REPORT", path("report.txt").c_str());
        SetEnvironmentVariableA("QVVM90_RESULT", std::to_string(otherwise).c_str());
        std::string program = programFolder() + "appstub.exe";
        ProcessRun run = runProcess(program, "\"" + program + "\" " + tail);
        SetEnvironmentVariableA("QVVM90_BOXES", nullptr);
        SetEnvironmentVariableA("QVVM90_REPORT", nullptr);
        SetEnvironmentVariableA("QVVM90_RESULT", nullptr);
        WriteProfileStringA("database", "DBTraceFile", hadSetting ? previous : nullptr);
        char rest[8];
        if (!hadSetting && GetProfileSectionA("database", rest, sizeof rest) == 0)
            WriteProfileStringA("database", nullptr, nullptr);  // the section was made for the while
        EXPECT_TRUE(run.started) << tail;
        EXPECT_TRUE(run.finished) << tail;
        return run;
    }
};

TEST_F(LaunchedSession, StartedWithSessionItWritesTheExpectedTraceAndExitsWithZero) {
    ProcessRun run = start("/session");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(expectedTrace(), masked(trace()));
    EXPECT_EQ("Database Trace\tDatabase Trace is Enabled.\\nOutput will be written to file " + tracePath_ + "\n",
              readText(path("boxes.txt")));
    std::vector<std::string> report = linesOf(readText(path("report.txt")));
    EXPECT_TRUE(hasLine(report, "result=0"));
    EXPECT_TRUE(hasLine(report, "record.entry=appstub.exe"));
    EXPECT_TRUE(hasLine(report, "record.application=sample.apl"));
}

struct TailCase {
    const char* tail;
    DWORD exitCode;
    bool traced;
};

TEST_F(LaunchedSession, TheTailChoosesTheSession) {
    const int kOtherwise = 7;
    const TailCase cases[] = {
        {"/SESSION   TRACE SAMPLE  ", 0, true},
        {"/session SAMPLE", 0, false},
        {"/session TRACE NOSUCH", 1, true},
        {"/session NOSUCH", kSessionNoDriver, false},
        {"/sessions", kOtherwise, false},
        {"orders /session", kOtherwise, false},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.tail);
        size_t before = trace().size();
        ProcessRun run = start(c.tail, kOtherwise);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.traced, trace().size() > before);
    }
}

}  // namespace
