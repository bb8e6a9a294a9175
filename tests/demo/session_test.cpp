// The sample application's database session with the modules as they ship:
// the built QVTRC90.dll between the runtime stand-in and the ODBC driver,
// against a SQLite database file of the test's own, run through the
// stand-in's session entry and by starting the packed bin/appstub.exe with
// the tail /session. The trace file is compared with the reviewed expected
// trace, in which only the block address, the date and time, the
// milliseconds and the database's path are masked; what the application saw
// is compared between a traced and an untraced session.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/odbc_driver/odbc_driver.h"
#include "testbed/qvvm90/app_session.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/process.h"
#include "testbed/support/requests.h"
#include "testbed/support/trace_text.h"
#include "testbed/support/unix_path.h"

namespace {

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
        recordedBoxes().clear();
        folder_ = scratchFolder("session");
        tracePath_ = folder_ + "trace.log";
        DeleteFileA(tracePath_.c_str());
        rtTestSetSetting("database", "DBTraceFile", tracePath_.c_str());
        databasePath_ = unixPathOf(folder_) + "orders.db";
        ASSERT_NE("orders.db", databasePath_) << "no host path for " << folder_;
        connect_ = "DRIVER=SQLite3;Database=" + databasePath_ + ";UID=ann;PWD=s3cret";
        SetEnvironmentVariableA("QVVM90_CONNECT", connect_.c_str());
        heapBefore_ = jkTestOutstanding();
    }

    void TearDown() override {
        EXPECT_EQ(0, odbcOpenConnections()) << "a session left its connection open";
        EXPECT_EQ(heapBefore_, jkTestOutstanding()) << "a session left heap blocks behind";
        SetEnvironmentVariableA("QVVM90_CONNECT", nullptr);
    }

    std::string trace() const { return readText(tracePath_); }
    std::string maskedTrace() const { return masked(trace(), databasePath_); }
    static std::string expectedTrace() { return readText(windowsPathOf(EXPECTED_TRACE)); }
    std::string path(const char* name) const { return folder_ + name; }

    std::string folder_;
    std::string tracePath_;
    std::string databasePath_;
    std::string connect_;
    LONG heapBefore_ = 0;
};

// ---- the session through the stand-in's entry ---------------------------------

TEST_F(AppSession, TheTracedSessionWritesTheExpectedTrace) {
    ASSERT_FALSE(expectedTrace().empty()) << "no expected trace at " << EXPECTED_TRACE;
    EXPECT_EQ(kSessionOk, rtTestRunSession("TRACE ODBC", nullptr));
    std::string written = trace();
    EXPECT_EQ(expectedTrace(), masked(written, databasePath_));
    EXPECT_EQ(std::string::npos, written.find("s3cret")) << "the password is in the trace";
    ASSERT_EQ(1u, shownBoxes.size());
    EXPECT_EQ(noticeText(tracePath_), shownBoxes[0].text);
    EXPECT_EQ("Database Trace", shownBoxes[0].caption);
    EXPECT_EQ(UINT(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL), shownBoxes[0].style);
}

TEST_F(AppSession, TheApplicationSeesTheSameTracedAndUntraced) {
    ASSERT_EQ(kSessionOk, rtTestRunSession(nullptr, path("traced.txt").c_str()));
    size_t traceSize = trace().size();
    ASSERT_EQ(kSessionOk, rtTestRunSession("ODBC", path("direct.txt").c_str()));
    EXPECT_EQ(traceSize, trace().size()) << "an untraced session wrote to the trace";

    std::string traced = readText(path("traced.txt"));
    EXPECT_EQ(readText(path("direct.txt")), traced);
    std::vector<std::string> lines = linesOf(traced);
    // The runtime leaves the block as the previous request left it: a request
    // that answers no result value (the fetch past the last row, the failed
    // prepare, the shutdown) shows the one an earlier request answered.
    const char* const kSeen[] = {
        "1 connect: error 0, rc 0, result 0, message ''",
        "8 table information: error 0, rc 0, result 7, message ''",
        "10 unique key: error 0, rc 0, result 1, message ''",
        "12 describe the select: columns order_id type 5 length 4, customer type 2 length 20, region type 1 length 5, "
        "qty type 6 length 2, amount type 4 length 10, ordered type 9 length 32, note type 2 length 40",
        "15 fetch every row: row 1: order_id=1001 customer='ann' region='NORTH' qty=3 amount=129.9 "
        "ordered=2026-03-02 14:05:09 note='gift wrap'",
        "15 fetch every row: row 4: order_id=1004 customer='cleo' region='EAST' qty=NULL amount=1250 "
        "ordered=(bad conversion) note='rush'",
        "15 fetch every row: error 100, rc 0, result 7, message ''",
        "18 rows inserted: error 0, rc 0, result 1, message ''",
        "21 rows updated: error 0, rc 0, result 2, message ''",
        "26 fetch the totals: row 3: customer='cleo' orders='2' total='1292.5'",
        "27 prepare a select of a table that does not exist: error -1, rc 1, result 3, "
        "message 'HY000 [SQLite]no such table: archive (1)'",
        "32 fetch the orders' customers: row 7: order_id=1007 customer='dan'",
        "33 select the totals of each order's customer: row 1: orders='1' total='8.25'",
        "36 shut the interface down: error 0, rc 0, result 2, message ''",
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

    // The real ODBC driver this program loaded, as the stand-in loads it.
    static DriverEntry odbcEntry() {
        HMODULE odbc = GetModuleHandleA("dbiodbc.dll");
        return odbc == nullptr
                   ? nullptr
                   : reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(odbc, "DriverEntry")));
    }
    // The connect string of a SQLite database of the test's own, the file removed first.
    std::string connectString(const char* name) const {
        DeleteFileA(path(name).c_str());
        return "DRIVER=SQLite3;Database=" + unixPathOf(path(name));
    }
    // Runs the statements on the database and commits them.
    static void fill(const std::string& connect, std::initializer_list<const char*> statements) {
        const DriverEntry entry = odbcEntry();
        ASSERT_NE(nullptr, entry);
        DriverConnection own(entry, "ODBC");
        ASSERT_EQ(0, own.connect(connect));
        for (const char* statement : statements) ASSERT_EQ(0, own.run(statement)) << statement;
        ASSERT_EQ(0, own.send(DBI_COMMIT));
        own.send(DBI_DISCONNECT);
    }
};

TEST_F(LaunchedSession, StartedWithSessionItWritesTheExpectedTraceAndExitsWithZero) {
    ProcessRun run = start("/session");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(expectedTrace(), maskedTrace());
    EXPECT_EQ("Database Trace\tDatabase Trace is Enabled.\\nOutput will be written to file " + tracePath_ + "\n",
              readText(path("boxes.txt")));
    std::vector<std::string> report = linesOf(readText(path("report.txt")));
    EXPECT_TRUE(hasLine(report, "result=0"));
    EXPECT_TRUE(hasLine(report, "record.entry=appstub.exe"));
    EXPECT_TRUE(hasLine(report, "record.application=sample.apl"));
}

// What a user sees who starts the packed program without a display (none,
// or one that does not answer): the trace driver's boxes and why nothing
// ran, on standard error. The trace file is named in win.ini as start()
// names it; no box file, no chosen result.
struct UserCase {
    const char* name;
    const char* tail;
    bool traceFileIsAFolder;
    const char* tablePrefix;  // QVVM90_TABLE_PREFIX, or null
    DWORD exitCode;
    std::string err;  // standard error, exactly
};

TEST_F(LaunchedSession, WithoutADisplayTheUserIsToldOnStandardError) {
    const std::string folderTrace = folder_;  // a folder: the file cannot be opened
    const std::string notice = "Database Trace: Database Trace is Enabled. Output will be written to file ";
    const std::string standIn = "QVVM90 (the runtime stand-in): ";
    const std::string tails =
        "The tails it knows: /session (the sample database session, traced: DBMS TRACE ODBC), /session DBMS (on "
        "that DBMS: /session ODBC untraced, /session TRACE ODBC traced)\n";
    const UserCase cases[] = {
        {"a traced session", "/session", false, nullptr, 0, notice + tracePath_ + "\n"},
        {"a trace file that cannot be opened", "/session", true, nullptr, 0,
         notice + folderTrace + "\nError: Error creating/opening the specified trace file.\n"},
        {"an untraced session", "/session ODBC", false, nullptr, 0, ""},
        {
            "a DBMS without driver",
            "/session extra",
            false,
            nullptr,
            kSessionNoDriver,
            standIn + "no driver for the DBMS \"extra\": dbiextra.dll could not be loaded (error 126: ",
        },
        {"no tail", "", false, nullptr, 0,
         standIn + "the tail \"\" asks for no session: nothing ran (exit code 0). " + tails},
        {"another tail", "orders.db", false, nullptr, 0,
         standIn + "the tail \"orders.db\" asks for no session: nothing ran (exit code 0). " + tails},
        {"a table prefix that is no name", "/session", false, "my-", kSessionBadSetting,
         standIn + "QVVM90_TABLE_PREFIX is \"my-\": it may hold letters, digits and _ (at most 30), put before the "
                   "session's table names; the session did not run (exit code 101)\n"},
    };
    // Wine takes its display from the environment the test started in (ctest
    // starts it with an empty DISPLAY); one here would show the boxes and wait.
    char display[256] = "";
    if (GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0)
        GTEST_SKIP() << "DISPLAY is " << display << ": run this test without a display (DISPLAY= or unset)";
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.name);
        char previous[MAX_PATH] = "";
        bool hadSetting = GetProfileStringA("database", "DBTraceFile", "", previous, sizeof previous) > 0;
        WriteProfileStringA("database", "DBTraceFile", (c.traceFileIsAFolder ? folderTrace : tracePath_).c_str());
        SetEnvironmentVariableA("QVVM90_TABLE_PREFIX", c.tablePrefix);
        std::string program = programFolder() + "appstub.exe";
        ProcessRun run = runProcess(program, "\"" + program + "\" " + c.tail);
        SetEnvironmentVariableA("QVVM90_TABLE_PREFIX", nullptr);
        WriteProfileStringA("database", "DBTraceFile", hadSetting ? previous : nullptr);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(c.exitCode, run.exitCode);
        if (c.exitCode == kSessionNoDriver)
            EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
        else
            EXPECT_EQ(c.err, run.err);
    }
}

// A table prefix gives the session tables of its own: a table orders of the
// database's own, of another shape, keeps its row, and the trace shows the
// session's names.
TEST_F(LaunchedSession, ATablePrefixLeavesTheDatabasesOwnTablesAlone) {
    const DriverEntry entry = odbcEntry();
    ASSERT_NE(nullptr, entry);
    const std::string connect = connectString("own.db");
    ASSERT_NO_FATAL_FAILURE(fill(connect, {"CREATE TABLE orders (kept integer)", "INSERT INTO orders VALUES (1)"}));
    SetEnvironmentVariableA("QVVM90_CONNECT", connect.c_str());
    SetEnvironmentVariableA("QVVM90_TABLE_PREFIX", "my_");
    ProcessRun run = start("/session");
    SetEnvironmentVariableA("QVVM90_TABLE_PREFIX", nullptr);
    EXPECT_EQ(0u, run.exitCode) << run.err;

    DriverConnection own(entry, "ODBC");
    ASSERT_EQ(0, own.connect(connect));
    EXPECT_EQ(0, own.run("UPDATE orders SET kept = 2 WHERE kept = 1"));
    EXPECT_EQ(0, own.send(DBI_GET_AFFECTED_ROWS));
    EXPECT_EQ(1, own->resultValue) << "the database's own orders lost its row";
    own.send(DBI_DISCONNECT);

    const std::string written = trace();
    for (const char* line : {"DROP TABLE IF EXISTS my_orders",
                             "CREATE VIEW my_customer_totals AS SELECT customer, "
                             "COUNT(*) AS orders, SUM(amount) AS total FROM my_orders",
                             " UNIQUE KEY CHECK: TABLE=my_orders USER=ann", "SELECT * FROM my_archive"})
        EXPECT_NE(std::string::npos, written.find(line)) << line;
    EXPECT_EQ(std::string::npos, written.find("IF EXISTS orders"));
}

// A step that fails ends the session with its number, and says on standard
// error which step and what the driver answered: here the view cannot be
// made, an index holds its name.
TEST_F(LaunchedSession, AFailedStepIsToldByNumberAndTheDriversAnswer) {
    const std::string connect = connectString("failing.db");  // of its own: the other tests' sessions stay whole
    ASSERT_NO_FATAL_FAILURE(
        fill(connect, {"CREATE TABLE kept (k integer)", "CREATE INDEX customer_totals ON kept (k)"}));
    SetEnvironmentVariableA("QVVM90_CONNECT", connect.c_str());
    ProcessRun run = start("/session ODBC");
    SetEnvironmentVariableA("QVVM90_CONNECT", connect_.c_str());
    DeleteFileA(path("failing.db").c_str());
    EXPECT_EQ(6u, run.exitCode);
    EXPECT_EQ(0u, run.err.find("QVVM90 (the runtime stand-in): step 6 (create the view) did not go as the application "
                               "expects: the driver answered error -1, rc 1, result "))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("already an index named customer_totals")) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("; the session went on only to disconnect and shut the interface down (exit code 6)\n"))
        << run.err;
}

struct TailCase {
    const char* tail;
    DWORD exitCode;
    bool traced;
};

TEST_F(LaunchedSession, TheTailChoosesTheSession) {
    const int kOtherwise = 7;
    const TailCase cases[] = {
        {"/SESSION   TRACE ODBC  ", 0, true}, {"/session ODBC", 0, false},
        {"/session TRACE NOSUCH", 1, true},   {"/session NOSUCH", kSessionNoDriver, false},
        {"/sessions", kOtherwise, false},     {"orders /session", kOtherwise, false},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.tail);
        size_t before = trace().size();
        ProcessRun run = start(c.tail, kOtherwise);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.traced, trace().size() > before);
    }
}

// The packed program started four times at once on one trace file, each on
// a database of its own: the same program places its call block at the same
// address, yet each connection writes with a tag of its own, and each
// connection's lines are exactly those of the session alone.
// The JSON report of bin/tracereport.exe on a trace.
std::string reportOf(const std::string& trace) {
    const std::string json = trace + ".json";
    DeleteFileA(json.c_str());
    const std::string program = programFolder() + "tracereport.exe";
    ProcessRun run = runProcess(program, "tracereport.exe --json \"" + json + "\" \"" + trace + "\"");
    EXPECT_EQ(0u, run.exitCode) << run.err;
    return readText(json);
}

// The number behind the first "key": at or after from.
long long figureOf(const std::string& json, const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1 : atoll(json.c_str() + at + key.size() + 3);
}

// Calls, rows and errors of every statement, by fingerprint.
std::map<std::string, std::vector<long long>> statementsOf(const std::string& json) {
    std::map<std::string, std::vector<long long>> figures;
    for (size_t at = json.find("\"fingerprint\":\""); at != std::string::npos;
         at = json.find("\"fingerprint\":\"", at + 1)) {
        const size_t start = at + 15, end = json.find("\",\"", start);
        figures[json.substr(start, end - start)] = {figureOf(json, "calls", at), figureOf(json, "rows", at),
                                                    figureOf(json, "errors", at)};
    }
    return figures;
}

TEST_F(LaunchedSession, FourCopiesAtOnceWriteEachWithATagOfItsOwn) {
    const int kCopies = 4;
    // The session alone, for the figures of one.
    start("/session");
    const std::string single = path("single.log");
    ASSERT_TRUE(MoveFileExA(tracePath_.c_str(), single.c_str(), MOVEFILE_REPLACE_EXISTING));
    WriteProfileStringA("database", "DBTraceFile", tracePath_.c_str());
    SetEnvironmentVariableA("QVVM90_BOXES", path("boxes.txt").c_str());
    std::vector<PROCESS_INFORMATION> copies;
    std::vector<std::string> databases;
    const std::string program = programFolder() + "appstub.exe";
    for (int i = 0; i < kCopies; ++i) {
        databases.push_back(unixPathOf(folder_) + "orders" + std::to_string(i) + ".db");
        SetEnvironmentVariableA("QVVM90_CONNECT",
                                ("DRIVER=SQLite3;Database=" + databases.back() + ";UID=ann;PWD=s3cret").c_str());
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(startProcess(program, "\"" + program + "\" /session", &pi));
        copies.push_back(pi);
    }
    for (PROCESS_INFORMATION& pi : copies) {
        DWORD code = 1;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    SetEnvironmentVariableA("QVVM90_BOXES", nullptr);
    SetEnvironmentVariableA("QVVM90_CONNECT", connect_.c_str());
    WriteProfileStringA("database", "DBTraceFile", nullptr);

    // Each connection runs from its connect to its shutdown; a tag that two
    // copies had at once would mix their lines.
    const std::string all = trace();
    std::vector<std::string> tags;
    for (size_t at = all.find("\r\n("); at != std::string::npos; at = all.find("\r\n(", at + 1)) {
        const size_t close = all.find("): ", at);
        if (close == std::string::npos) continue;
        const std::string t = all.substr(at + 2, close + 3 - at - 2);
        if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
    }
    const std::vector<std::string> expected = connectionLines(expectedTrace(), "(BLOCK): ");
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> sessions;
    for (const std::string& t : tags)
        for (const std::string& line : connectionLines(all, t)) {
            if (line.compare(t.size(), 11, "CONNECT TO ") == 0 || sessions.empty()) sessions.emplace_back();
            sessions.back() += "\r\n" + line;
        }
    ASSERT_EQ((size_t)kCopies, sessions.size());
    for (std::string& session : sessions) {
        for (const std::string& database : databases) session = masked(session, database);
        EXPECT_EQ(expected, connectionLines(session, "(BLOCK): "));
    }
    printf("[ figures  ] %d copies wrote with %zu distinct tags\n", kCopies, tags.size());

    // The report counts every request once, every connection closed, no time
    // guessed, no tag shared: four times the figures of one session.
    const std::string one = reportOf(single), four = reportOf(tracePath_);
    EXPECT_EQ(0, figureOf(four, "guessedTimes"));
    EXPECT_NE(std::string::npos, four.find("\"sharedTags\":[]"));
    EXPECT_EQ(kCopies, figureOf(four, "connections"));
    EXPECT_EQ(0, figureOf(four, "openConnections"));
    for (const char* key : {"sessions", "requests", "errors", "endOfRows"})
        EXPECT_EQ(kCopies * figureOf(one, key), figureOf(four, key)) << key;
    std::map<std::string, std::vector<long long>> expectedStatements = statementsOf(one);
    ASSERT_FALSE(expectedStatements.empty());
    for (auto& statement : expectedStatements)
        for (long long& figure : statement.second) figure *= kCopies;
    EXPECT_EQ(expectedStatements, statementsOf(four));
}

}  // namespace
