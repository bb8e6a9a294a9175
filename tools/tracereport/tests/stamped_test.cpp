// The report over a trace that the built QVTRC90.dll writes with time stamps
// ([QVTRACE] TimeStamps=1: a line "^ AT ..." after every request and
// "^ PROCESS ..." once per connection): the reader takes them for result
// lines it does not know and skips them, so the same plan of connections
// reads the same with stamps as without, without a problem.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/tests/session_plan.h"

using tracereport::Model;

namespace {

// The plan's three connections through the driver into a file of their
// own, with or without stamps; the file's text and what the reader made of it.
struct Read {
    std::string text;
    Model model;
    Planned planned;
};
Read runPlan(int timeStamps) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const std::string path = std::string(dir) + "tracereport-stamped-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(timeStamps) + ".log";
    DeleteFileA(path.c_str());
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = plannedTicks;
    fakes.profileInt = askedStampSettings;
    askTimeStamps(timeStamps);
    const TraceDriver driver = loadTraceDriver(fakes);
    Read r;
    EXPECT_NE(driver.module, nullptr);
    if (driver.module == nullptr) return r;
    rtTestSetSetting("database", "DBTraceFile", path.c_str());
    rtTestSetDateTime("12/20/2026", "05:06:07");
    installPlannedAnswers();
    for (int id = 1; id <= 3; ++id) {
        TestBlock* b = newTestBlock("TRACE SCRIPT");
        runConnection(driver.dispatcher, &b->block, id, 12, r.planned);
        delete b;
    }
    r.text = readText(path);
    EXPECT_TRUE(tracereport::readTrace(path, r.model));
    DeleteFileA(path.c_str());
    return r;
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

uint64_t problems(const Model& m) {
    uint64_t n = 0;
    for (int i = 0; i < tracereport::kProblemKinds; ++i) n += m.problemCounts()[i];
    return n;
}

TEST(Stamped, ATraceWithTimeStampsReadsAsTheSameTraceWithout) {
    const Read plain = runPlan(0);
    const Read stamped = runPlan(1);
    EXPECT_EQ(0u, countOf(plain.text, "^ AT "));
    EXPECT_EQ(stamped.planned.requests, countOf(stamped.text, "^ AT "));
    EXPECT_EQ(3u, countOf(stamped.text, "^ PROCESS "));

    for (const Read* r : {&plain, &stamped}) {
        const Model& m = r->model;
        EXPECT_EQ(0u, problems(m));
        EXPECT_EQ(r->planned.requests, m.requests());
        EXPECT_EQ(r->planned.ms, m.ms());
        EXPECT_EQ(r->planned.errors, m.errors());
        EXPECT_EQ(r->planned.endOfRows, m.endOfRows());
        EXPECT_EQ(0u, m.attribution().guessedTimes);
    }
    const Model &a = plain.model, &b = stamped.model;
    ASSERT_EQ(a.statements().size(), b.statements().size());
    for (size_t i = 0; i < a.statements().size(); ++i) {
        SCOPED_TRACE(a.statements()[i].fingerprint);
        EXPECT_EQ(a.statements()[i].fingerprint, b.statements()[i].fingerprint);
        EXPECT_EQ(a.statements()[i].calls, b.statements()[i].calls);
        EXPECT_EQ(a.statements()[i].ms, b.statements()[i].ms);
        EXPECT_EQ(a.statements()[i].rows, b.statements()[i].rows);
        EXPECT_EQ(a.statements()[i].errors, b.statements()[i].errors);
    }
    ASSERT_EQ(a.connections().size(), b.connections().size());
    for (size_t i = 0; i < a.connections().size(); ++i) {
        EXPECT_EQ(a.connections()[i].info.user, b.connections()[i].info.user);
        EXPECT_EQ(a.connections()[i].requests, b.connections()[i].requests);
        EXPECT_EQ(a.connections()[i].ms, b.connections()[i].ms);
        EXPECT_EQ(a.connections()[i].closed, b.connections()[i].closed);
    }
    ASSERT_EQ(a.errorGroups().size(), b.errorGroups().size());
    for (size_t i = 0; i < a.errorGroups().size(); ++i) {
        EXPECT_EQ(a.errorGroups()[i].message, b.errorGroups()[i].message);
        EXPECT_EQ(a.errorGroups()[i].kind, b.errorGroups()[i].kind);
    }
}

}  // namespace
