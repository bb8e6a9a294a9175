// The report over traces that the built QVTRC90.dll writes: connections of
// a known plan run through it, in this process one after another and in
// several processes at once on one file. What the report counts must be
// what was driven: every request once, with its time, error and results.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "tools/tracereport/run.h"
#include "tools/tracereport/tests/session_plan.h"

using tracereport::Model;
using tracereport::Problem;

namespace {

// A trace file of the test's own, gone afterwards.
class Driven : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        path_ = std::string(dir) + "tracereport-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        DeleteFileA(path_.c_str());
    }
    void TearDown() override {
        // A failed test keeps its trace, to be read again by hand.
        if (HasFailure())
            printf("[ kept     ] %s\n", path_.c_str());
        else
            DeleteFileA(path_.c_str());
    }
    Model read() {
        Model m;
        EXPECT_TRUE(tracereport::readTrace(path_, m));
        return m;
    }
    std::string path_;
};

uint64_t problems(const Model& m) {
    uint64_t n = 0;
    for (int i = 0; i < tracereport::kProblemKinds; ++i) n += m.problemCounts()[i];
    return n;
}

// The first problems the reader met, for a failure's message.
std::string places(const Model& m) {
    std::string s;
    for (size_t i = 0; i < m.problemPlaces().size() && i < 8; ++i) {
        const auto& p = m.problemPlaces()[i];
        s += "\n  line " + std::to_string(p.place.line) + ": " + tracereport::problemName(p.kind) + ": " + p.excerpt;
    }
    return s;
}

// The figures that hold however the records of connections interleave.
void expectCounts(const Model& m, const Planned& planned) {
    EXPECT_EQ(m.requests(), planned.requests);
    EXPECT_EQ(m.ms(), planned.ms);
    EXPECT_EQ(m.errors(), planned.errors);
    EXPECT_EQ(m.endOfRows(), planned.endOfRows);
    for (const auto& k : planned.kinds) {
        auto it = m.kinds().find(k.first);
        ASSERT_NE(it, m.kinds().end()) << k.first;
        EXPECT_EQ(it->second.requests, k.second) << k.first;
    }
    EXPECT_EQ(m.statements().size(), planned.statements.size());
    for (const auto& s : m.statements()) {
        auto it = planned.statements.find(s.fingerprint);
        ASSERT_NE(it, planned.statements.end()) << s.fingerprint;
        EXPECT_EQ(s.calls, it->second.calls) << s.fingerprint;
        EXPECT_EQ(s.rows, it->second.rows) << s.fingerprint;
        EXPECT_EQ(s.ms, it->second.ms) << s.fingerprint;
        EXPECT_EQ(s.errors, 0u) << s.fingerprint;
    }
}

// Every connection's requests and time as its plan has them.
void expectConnections(const Model& m, const std::vector<int>& firsts, int connections, int statements) {
    std::map<std::string, uint64_t> plannedMs;
    TestBlock* b = newTestBlock("TRACE SCRIPT");
    for (int first : firsts)
        for (int c = 0; c < connections; ++c) {
            Planned alone;
            runConnection(nullptr, &b->block, first + c, statements, alone);
            plannedMs[plannedUser(first + c)] = alone.ms;
        }
    delete b;
    for (const auto& c : m.connections()) {
        auto it = plannedMs.find(c.info.user);
        ASSERT_NE(it, plannedMs.end()) << c.info.user;
        EXPECT_EQ(c.ms, it->second) << c.info.user;
    }
}

TEST_F(Driven, ConnectionsOneAfterAnother) {
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = plannedTicks;
    const TraceDriver driver = loadTraceDriver(fakes);
    ASSERT_NE(driver.module, nullptr);
    rtTestSetSetting("database", "DBTraceFile", path_.c_str());
    rtTestSetDateTime("12/20/2026", "05:06:07");
    installPlannedAnswers();
    Planned planned;
    for (int id = 1; id <= 3; ++id) {
        TestBlock* b = newTestBlock("TRACE SCRIPT");
        runConnection(driver.dispatcher, &b->block, id, 12, planned);
        delete b;
    }
    Model m = read();
    EXPECT_EQ(problems(m), 0u) << places(m);
    expectCounts(m, planned);
    // One connection at a time: each time goes to its own request, read
    // from a line of its own tag, none by guess.
    for (const auto& s : m.statements()) EXPECT_EQ(s.ms, planned.statements[s.fingerprint].ms) << s.fingerprint;
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    EXPECT_TRUE(m.attribution().sharedTags.empty());
    EXPECT_EQ(m.sessionCount(), 3u);
    EXPECT_EQ(m.firstTime(), "2026-12-20 05:06");
    ASSERT_EQ(m.connections().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = m.connections()[i];
        EXPECT_EQ(c.info.user, plannedUser((int)i + 1));
        EXPECT_EQ(c.info.dbms, "TRACE SCRIPT");
        EXPECT_EQ(c.info.database, "sales");
        EXPECT_EQ(c.info.server, "db1");
        EXPECT_EQ(c.requests, planned.requests / 3);
        EXPECT_TRUE(c.closed);
    }
    ASSERT_EQ(m.errorGroups().size(), 1u);
    EXPECT_EQ(m.errorGroups()[0].code, -1);
    EXPECT_EQ(m.errorGroups()[0].rc, 942);
    EXPECT_EQ(m.errorGroups()[0].message, "E942: table or view does not exist");
    EXPECT_EQ(m.errorGroups()[0].kind, "COMMIT");
}

// Starts session_writer.exe once for each first connection id, all at once,
// the blocks of each process at an address of its own (the heap would give
// every process the same addresses), or all at blockAddress. They begin to
// write once all are ready, however slowly a busy machine starts them.
void writeAtOnce(const std::string& trace, const std::vector<int>& firsts, int connections, int statements,
                 const char* blockAddress = nullptr) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string program = self;
    program = program.substr(0, program.find_last_of('\\') + 1) + "session_writer.exe";
    const std::string start = "tracereport-start-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateSemaphoreA(nullptr, 0, (LONG)firsts.size(), (start + "-ready").c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (start + "-go").c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(go, nullptr);
    std::vector<PROCESS_INFORMATION> children;
    for (int first : firsts) {
        std::string command = "session_writer.exe \"" + trace + "\" " + std::to_string(first) + " " +
                              std::to_string(connections) + " " + std::to_string(statements);
        char own[16];
        snprintf(own, sizeof own, "%x", 0x30000000u + (unsigned)first * 0x100000u);
        command += std::string(" ") + (blockAddress != nullptr ? blockAddress : own) + " " + start;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(
            CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        children.push_back(pi);
    }
    for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 120000));
    SetEvent(go);
    for (PROCESS_INFORMATION& pi : children) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(ready);
    CloseHandle(go);
}

Planned plan(const std::vector<int>& firsts, int connections, int statements) {
    Planned planned;
    TestBlock* b = newTestBlock("TRACE SCRIPT");
    for (int first : firsts)
        for (int c = 0; c < connections; ++c) runConnection(nullptr, &b->block, first + c, statements, planned);
    delete b;
    return planned;
}

TEST_F(Driven, ManyProcessesOnOneFileEveryRequestOnce) {
    const std::vector<int> firsts = {10, 20, 30, 40};
    const int kConnections = 3, kStatements = 40;
    writeAtOnce(path_, firsts, kConnections, kStatements);
    const Planned planned = plan(firsts, kConnections, kStatements);
    Model m = read();
    EXPECT_EQ(problems(m), 0u) << places(m);
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    expectCounts(m, planned);
    expectConnections(m, firsts, kConnections, kStatements);
    EXPECT_EQ(m.sessionCount(), firsts.size() * kConnections);
    EXPECT_EQ(m.connectionCount(), firsts.size() * kConnections);
    EXPECT_EQ(m.openConnections(), 0u);
    for (const auto& c : m.connections()) {
        EXPECT_EQ(c.requests, planned.requests / (firsts.size() * kConnections)) << c.info.user;
        EXPECT_TRUE(c.closed) << c.info.user;
        EXPECT_FALSE(c.shared) << c.info.user;
        EXPECT_NE(c.info.session, -1) << c.info.user;
    }
}

// The same program twice at once: its blocks at the same addresses. A
// connection whose address another live one holds gets a tag of its own
// (the process id before the address), and every figure is read exactly.
TEST_F(Driven, TwoProcessesWithTheSameAddressesGetTagsOfTheirOwnAndAreReadExactly) {
    const std::vector<int> firsts = {50, 60};
    const int kConnections = 3, kStatements = 40;
    writeAtOnce(path_, firsts, kConnections, kStatements, "38000000");
    const Planned planned = plan(firsts, kConnections, kStatements);
    Model m = read();
    EXPECT_EQ(problems(m), 0u) << places(m);
    EXPECT_EQ(m.problemCounts()[(int)Problem::sharedTag], 0u);
    EXPECT_TRUE(m.attribution().sharedTags.empty());
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    expectCounts(m, planned);
    expectConnections(m, firsts, kConnections, kStatements);
    EXPECT_EQ(m.sessionCount(), firsts.size() * kConnections);
    EXPECT_EQ(m.connectionCount(), firsts.size() * kConnections);
    EXPECT_EQ(m.openConnections(), 0u);
    std::set<std::string> longTags;
    for (const auto& c : m.connections()) {
        EXPECT_EQ(c.requests, planned.requests / (firsts.size() * kConnections)) << c.info.tag;
        EXPECT_TRUE(c.closed) << c.info.tag;
        EXPECT_FALSE(c.shared) << c.info.tag;
        if (c.info.tag.size() > 8) longTags.insert(c.info.tag);
    }
    // Whether their sessions met depends on how fast each process starts.
    printf("[ figures  ] %zu connections with a tag of process id and address\n", longTags.size());
}

}  // namespace
