// The report over traces that the built QVTRC90.dll writes: connections of
// a known plan run through it, in this process one after another and in
// several processes at once on one file. What the report counts must be
// what was driven: every request once, with its time, error and results.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/process.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/tests/session_plan.h"
#include "tools/tracereport/tests/state_round_trip.h"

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
        // Every figure survives the state file: its report loaded from there is the same.
        EXPECT_EQ(tracetest::roundTrip(m), "");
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
        EXPECT_EQ(s.errors, it->second.errors) << s.fingerprint;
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
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(startProcess(program, command, &pi));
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

// ---- a run compared with an earlier one ----

// Three connections of 12 statements one after another into trace, changed
// as asked; what they did.
Planned runThree(const TraceDriver& driver, const std::string& trace, const PlanChange& change) {
    rtTestSetSetting("database", "DBTraceFile", trace.c_str());
    Planned planned;
    for (int id = 1; id <= 3; ++id) {
        TestBlock* b = newTestBlock("TRACE SCRIPT");
        runConnection(driver.dispatcher, &b->block, id, 12, planned, change);
        delete b;
    }
    return planned;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The comparison object of a JSON report.
tracereport::JsonValue comparisonOf(const std::string& path) {
    tracereport::JsonValue root;
    std::string error;
    EXPECT_TRUE(tracereport::JsonValue::parse(readFile(path), root, error)) << error;
    const tracereport::JsonValue* c = root.find("comparison");
    EXPECT_NE(c, nullptr);
    return c != nullptr ? *c : tracereport::JsonValue();
}

const tracereport::JsonValue& member(const tracereport::JsonValue& v, const char* name) {
    static const tracereport::JsonValue none;
    const tracereport::JsonValue* m = v.find(name);
    if (m == nullptr) ADD_FAILURE() << "no member " << name;
    return m != nullptr ? *m : none;
}
uint64_t count(const tracereport::JsonValue& v, const char* name) {
    const tracereport::JsonValue& m = member(v, name);
    EXPECT_TRUE(m.isCount()) << name;
    return m.count();
}
std::string text(const tracereport::JsonValue& v, const char* name) { return member(v, name).text(); }

// p95 of call times as the report keeps it: the smallest time with at
// least 95 % of the calls at or below it.
uint64_t p95(std::vector<uint64_t> times) {
    std::sort(times.begin(), times.end());
    size_t rank = (times.size() * 95 + 99) / 100;
    return times[std::max<size_t>(rank, 1) - 1];
}

// One side of a statement in the comparison as planned.
void expectSide(const tracereport::JsonValue& side, const PlannedStatement& planned, const std::string& what) {
    ASSERT_TRUE(side.isObject()) << what;
    EXPECT_EQ(count(side, "calls"), planned.calls) << what;
    EXPECT_EQ(count(side, "totalMs"), planned.ms) << what;
    EXPECT_EQ(count(side, "p95Ms"), p95(planned.callMs)) << what;
    EXPECT_EQ(count(side, "errors"), planned.errors) << what;
    EXPECT_NEAR(member(side, "meanMs").number(), (double)planned.ms / (double)planned.calls, 1e-4) << what;
}

void expectTotals(const tracereport::JsonValue& t, const Planned& before, const Planned& after) {
    EXPECT_EQ(count(member(t, "before"), "requests"), before.requests);
    EXPECT_EQ(count(member(t, "before"), "totalMs"), before.ms);
    EXPECT_EQ(count(member(t, "before"), "errors"), before.errors);
    EXPECT_EQ(count(member(t, "after"), "requests"), after.requests);
    EXPECT_EQ(count(member(t, "after"), "totalMs"), after.ms);
    EXPECT_EQ(count(member(t, "after"), "errors"), after.errors);
}

// The plan run twice through the built driver, the second time with the
// update statement 40 ms slower at each execute, a statement and an error
// the first run had not: compared with the first run's JSON report, the
// second names exactly those, with the planned figures; compared with
// itself, the first finds no change.
TEST_F(Driven, ASecondRunComparedWithTheFirstNamesWhatChangedAndNothingElse) {
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = plannedTicks;
    const TraceDriver driver = loadTraceDriver(fakes);
    ASSERT_NE(driver.module, nullptr);
    rtTestSetDateTime("12/20/2026", "05:06:07");
    installPlannedAnswers();
    const std::string afterTrace = path_ + ".after.log", baseline = path_ + ".json", self = path_ + ".self.json",
                      compared = path_ + ".compared.json";
    const Planned before = runThree(driver, path_, PlanChange());
    PlanChange change;
    change.slowerMs = 40;
    change.auditDelete = true;
    const Planned after = runThree(driver, afterTrace, change);

    tracereport::Options o;
    o.files = {path_};
    o.json = baseline;
    o.report.top = 1000;
    std::ostringstream out, err;
    ASSERT_EQ(tracereport::runReport(o, out, err), 0) << err.str();

    // The first run compared with itself: nothing changed, exit code 0.
    o.json = self;
    o.compare.baseline = baseline;
    EXPECT_EQ(tracereport::runReport(o, out, err), 0) << err.str();
    {
        const tracereport::JsonValue c = comparisonOf(self);
        EXPECT_EQ(count(c, "regressions"), 0u);
        expectTotals(member(c, "totals"), before, before);
        ASSERT_EQ(member(c, "statements").items().size(), before.statements.size());
        for (const auto& s : member(c, "statements").items()) {
            EXPECT_EQ(text(s, "change"), "same") << text(s, "fingerprint");
            EXPECT_EQ(count(s, "addedMs"), 0u);
        }
        for (const auto& k : member(c, "kinds").items()) EXPECT_EQ(count(k, "addedMs"), 0u) << text(k, "kind");
        ASSERT_EQ(member(c, "errors").items().size(), 1u);
        EXPECT_EQ(text(member(c, "errors").items()[0], "change"), "same");
    }

    // The second run: exit code 4, a regression found.
    o.files = {afterTrace};
    o.json = compared;
    std::ostringstream text2;
    EXPECT_EQ(tracereport::runReport(o, text2, err), tracereport::kRegression) << err.str();
    const tracereport::JsonValue c = comparisonOf(compared);
    // The slower statement and the new error kind; the new statement is
    // called 3 times, fewer than --min-calls: new, not a regression.
    EXPECT_EQ(count(c, "regressions"), 2u);
    expectTotals(member(c, "totals"), before, after);
    const std::string select = "select name, qty from orders where id = ? and owner = ?";
    const auto& statements = member(c, "statements").items();
    ASSERT_EQ(statements.size(), 3u);
    const PlannedStatement& updateBefore = before.statements.at(kUpdateFingerprint);
    const PlannedStatement& updateAfter = after.statements.at(kUpdateFingerprint);
    const PlannedStatement& audit = after.statements.at(kAuditDeleteFingerprint);
    ASSERT_EQ(updateAfter.calls, 18u);
    ASSERT_EQ(audit.calls, 3u);

    const auto& slower = statements[0];
    EXPECT_EQ(text(slower, "fingerprint"), kUpdateFingerprint);
    EXPECT_EQ(text(slower, "id"), tracereport::statementIdOfUtf8(kUpdateFingerprint));
    EXPECT_EQ(text(slower, "change"), "slower");
    EXPECT_TRUE(member(slower, "regression").boolean());
    expectSide(member(slower, "before"), updateBefore, "update before");
    expectSide(member(slower, "after"), updateAfter, "update after");
    EXPECT_EQ(updateAfter.ms, updateBefore.ms + 18 * 40);
    EXPECT_EQ(count(slower, "addedMs"), 18u * 40u);
    EXPECT_NEAR(member(slower, "meanRatio").number(), (double)updateAfter.ms / (double)updateBefore.ms, 1e-4);

    const auto& added = statements[1];
    EXPECT_EQ(text(added, "fingerprint"), kAuditDeleteFingerprint);
    EXPECT_EQ(text(added, "change"), "new");
    EXPECT_FALSE(member(added, "regression").boolean());
    EXPECT_TRUE(member(added, "before").isNull());
    expectSide(member(added, "after"), audit, "delete after");
    EXPECT_EQ(count(added, "addedMs"), audit.ms);
    EXPECT_TRUE(member(added, "meanRatio").isNull());

    const auto& same = statements[2];
    EXPECT_EQ(text(same, "fingerprint"), select);
    EXPECT_EQ(text(same, "change"), "same");
    EXPECT_FALSE(member(same, "regression").boolean());
    expectSide(member(same, "before"), before.statements.at(select), "select before");
    expectSide(member(same, "after"), after.statements.at(select), "select after");
    EXPECT_EQ(count(same, "addedMs"), 0u);

    const auto& errors = member(c, "errors").items();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(text(errors[0], "change"), "new");
    EXPECT_TRUE(member(errors[0], "regression").boolean());
    EXPECT_EQ(text(errors[0], "message"), kAuditError);
    EXPECT_EQ(member(errors[0], "rc").integer(), kAuditRc);
    EXPECT_EQ(text(errors[0], "kind"), "EXECUTE");
    EXPECT_EQ(count(member(errors[0], "before"), "count"), 0u);
    EXPECT_EQ(count(member(errors[0], "after"), "count"), 3u);
    EXPECT_EQ(text(errors[1], "message"), "E942: table or view does not exist");
    EXPECT_EQ(text(errors[1], "change"), "same");
    EXPECT_FALSE(member(errors[1], "regression").boolean());
    EXPECT_EQ(count(member(errors[1], "before"), "count"), 6u);
    EXPECT_EQ(count(member(errors[1], "after"), "count"), 6u);

    // Request kinds and the DBMS: the planned requests on both sides.
    for (const auto& k : member(c, "kinds").items()) {
        const std::string kind = text(k, "kind");
        auto b = before.kinds.find(kind), a = after.kinds.find(kind);
        EXPECT_EQ(count(member(k, "before"), "requests"), b == before.kinds.end() ? 0 : b->second) << kind;
        EXPECT_EQ(count(member(k, "after"), "requests"), a == after.kinds.end() ? 0 : a->second) << kind;
    }
    ASSERT_EQ(member(c, "dbms").items().size(), 1u);
    EXPECT_EQ(text(member(c, "dbms").items()[0], "dbms"), "TRACE SCRIPT");
    expectTotals(member(c, "dbms").items()[0], before, after);

    // The text names the two regressions (marked !) and the new statement,
    // not the statement that stayed the same.
    const std::string report = text2.str();
    const size_t at = report.find("Compared with the baseline");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string section = report.substr(at, report.find("Statements by total time") - at);
    EXPECT_NE(section.find("! " + tracereport::statementIdOfUtf8(kUpdateFingerprint) + "  slower"), std::string::npos)
        << section;
    EXPECT_NE(section.find("  " + tracereport::statementIdOfUtf8(kAuditDeleteFingerprint) + "  new"), std::string::npos)
        << section;
    EXPECT_EQ(section.find(tracereport::statementIdOfUtf8(select)), std::string::npos) << section;
    EXPECT_NE(section.find("! error new"), std::string::npos) << section;
    EXPECT_NE(section.find("2 regressions"), std::string::npos) << section;
    for (const std::string& f : {afterTrace, baseline, self, compared}) DeleteFileA(f.c_str());
}

}  // namespace
