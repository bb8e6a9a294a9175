// The life of a session as the runtime sees it: created by a connection's
// first request, kept in driverSlot, reused, ended by the shutdown request,
// created afresh afterwards; its settings; running out of memory; WEP.
#include "tracedriver/tests/harness.h"

namespace {

class Lifecycle : public DriverTest {};

TEST_F(Lifecycle, FirstRequestCreatesSessionAndForwardsInTheSameCall) {
    DbiCallBlock* b = newBlock();
    EXPECT_EQ(0, call(b, DBI_COMMIT));
    EXPECT_NE(nullptr, b->driverSlot);
    EXPECT_EQ(std::vector<int32_t>{DBI_COMMIT}, forwarded());
    EXPECT_EQ(b, scriptLastBlock());  // the very block, not a copy
    EXPECT_EQ(0, b->errorCode);
}

TEST_F(Lifecycle, LaterRequestsReuseTheSessionWithoutReadingTheProfileAgain) {
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    void* session = b->driverSlot;
    int reads = profileReads();
    EXPECT_EQ(6, reads);  // the four settings, TimeStamps and the sink's FileLock
    call(b, DBI_ROLLBACK);
    call(b, DBI_COMMIT);
    EXPECT_EQ(session, b->driverSlot);
    EXPECT_EQ(reads, profileReads());
    EXPECT_EQ((std::vector<int32_t>{DBI_COMMIT, DBI_ROLLBACK, DBI_COMMIT}), forwarded());
}

TEST_F(Lifecycle, ShutdownEndsTheSessionAndReleasesEverything) {
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    EXPECT_GT(jkTestOutstanding(), 0);
    call(b, DBI_SHUTDOWN_INTERFACE);
    EXPECT_EQ(nullptr, b->driverSlot);
    EXPECT_EQ(0, jkTestOutstanding());
    EXPECT_EQ(0, jkTestBadReleases());
    EXPECT_EQ(0, rtTestOutstandingTexts());
    EXPECT_EQ((std::vector<int32_t>{DBI_CONNECT, DBI_SHUTDOWN_INTERFACE}), forwarded());
    // The file is closed: it can be deleted.
    EXPECT_TRUE(DeleteFileA(tracePath().c_str()));
}

TEST_F(Lifecycle, ARequestAfterShutdownStartsAFreshSessionWithANewBanner) {
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    call(b, DBI_SHUTDOWN_INTERFACE);
    size_t mark = traceSize();
    call(b, DBI_COMMIT);
    EXPECT_NE(nullptr, b->driverSlot);
    EXPECT_EQ(12, profileReads());
    EXPECT_EQ(0u, traceFrom(mark).find(banner()));
}

// The four settings: defaults without a profile section, set values read,
// each seen by what it changes in the trace of a fresh session.
struct SettingsCase {
    std::vector<std::pair<const char*, int>> profile;
    int level, showBindings, timing, showDbiNames;
};

class Settings : public DriverTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(Settings, AreReadFromTheProfileWhenTheSessionIsCreated) {
    const SettingsCase& c = GetParam();
    for (auto& kv : c.profile) setProfile(kv.first, kv.second);
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    ASSERT_NE(nullptr, b->driverSlot);
    const std::string commit = trace().substr(banner().size());
    auto request = [&](int32_t command) {
        size_t mark = traceSize();
        call(b, command);
        return traceFrom(mark);
    };
    const std::string dateString = request(49);                    // described only at level bit 4
    const std::string selectItems = request(53);                   // described only at level bit 2
    const std::string boundValues = request(DBI_RTFETCHNEXT);      // row values: level bit 0
    const std::string bindColumns = request(DBI_GET_SELECT_INFO);  // shown with showBindings

    auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
    EXPECT_EQ((c.level & 4) != 0, has(dateString, opener(b) + "DATE_STRING:"));
    EXPECT_EQ((c.level & 2) != 0, has(selectItems, "GET NUMBER OF COLUMNS SELECTED"));
    const std::string fetchLine = opener(b) + "FETCH NEXT:";
    EXPECT_EQ((c.level & 1) != 0, has(boundValues.substr(boundValues.find(fetchLine) + fetchLine.size()), opener(b)));
    EXPECT_EQ(c.showBindings != 0, has(bindColumns, "Bind Columns"));
    EXPECT_EQ(c.timing != 0, has(commit, "MilliSeconds"));
    EXPECT_EQ(c.showDbiNames != 0, has(commit, "(DBI_COMMIT)"));
    EXPECT_EQ(0u, commit.find(opener(b) + "COMMIT:"));
}

INSTANTIATE_TEST_SUITE_P(
    Profile, Settings,
    ::testing::Values(SettingsCase{{}, 3, 1, 1, 0},
                      SettingsCase{{{"LEVEL", 7}, {"ShowBindings", 0}, {"TIMING", 0}, {"ShowDBINames", 1}}, 7, 0, 0, 1},
                      SettingsCase{{{"LEVEL", 0}}, 0, 1, 1, 0}, SettingsCase{{{"LEVEL", 4}}, 4, 1, 1, 0},
                      SettingsCase{{{"TIMING", 5}, {"ShowDBINames", 2}}, 3, 1, 5, 2}));

TEST_F(Lifecycle, TheSessionHoldsTheBindingAndTheBlock) {
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    // Bound once: the real driver's module is loaded and asked for once.
    EXPECT_EQ(1, rtTestModuleNameCalls());
    EXPECT_NE(nullptr, GetModuleHandleA("dbiscript.dll"));
    // Every later request goes to the same real driver with the same block,
    // and its lines carry that block's tag.
    size_t mark = traceSize();
    call(b, DBI_ROLLBACK);
    EXPECT_EQ(b, scriptLastBlock());
    EXPECT_EQ((std::vector<int32_t>{DBI_COMMIT, DBI_ROLLBACK}), forwarded());
    EXPECT_EQ(1, rtTestModuleNameCalls());
    EXPECT_EQ(0u, traceFrom(mark).find(opener(b) + "ROLLBACK:"));
}

TEST_F(Lifecycle, WepChangesNothing) {
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    TestBlock before;
    memcpy(&before, b, sizeof before);
    std::string traced = trace();
    LONG outstanding = jkTestOutstanding();
    driver().wep(0);
    driver().wep(-1);
    EXPECT_EQ(0, memcmp(&before, b, sizeof before));
    EXPECT_EQ(traced, trace());
    EXPECT_EQ(outstanding, jkTestOutstanding());
}

TEST_F(Lifecycle, NoMemoryForTheSessionIsReportedThroughTheBlock) {
    DbiCallBlock* b = newBlock();
    planFaults(FaultMode::kOnce, 1, "heap");
    EXPECT_EQ(0, call(b, DBI_COMMIT));
    EXPECT_EQ(nullptr, b->driverSlot);
    EXPECT_EQ(999, b->errorCode);
    EXPECT_EQ(-1, b->driverReturnCode);
    EXPECT_STREQ("Database Trace is out of memory; the request was not run.", b->errorText);
    EXPECT_TRUE(forwarded().empty());
    EXPECT_EQ("", trace());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(0, jkTestOutstanding());

    // The next request tries again from the beginning.
    clearFaults();
    b->errorCode = 0;
    b->driverReturnCode = 0;
    call(b, DBI_COMMIT);
    EXPECT_NE(nullptr, b->driverSlot);
    EXPECT_EQ(std::vector<int32_t>{DBI_COMMIT}, forwarded());
}

TEST_F(Lifecycle, BlocksHaveSessionsOfTheirOwn) {
    DbiCallBlock* a = newBlock();
    DbiCallBlock* b = newBlock();
    call(a, DBI_COMMIT);
    call(b, DBI_COMMIT);
    EXPECT_NE(a->driverSlot, b->driverSlot);
    call(a, DBI_SHUTDOWN_INTERFACE);
    EXPECT_EQ(nullptr, a->driverSlot);
    EXPECT_NE(nullptr, b->driverSlot);
}

}  // namespace
