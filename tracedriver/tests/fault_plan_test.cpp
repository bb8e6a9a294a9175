// The fault plan of the driver's imports (testbed/support/fault_plan.h) as
// the driver's tests use it: a row for every service of the services lists,
// at the ordinal the driver binds it by; every row installed exactly when the
// driver has its import; one countdown over the calls of all rows, or of one
// group or one import; failures that still release what they were handed.
#include <algorithm>
#include <string>

#include "listed_services.h"
#include "tracedriver/tests/harness.h"

namespace {

class FaultPlan : public DriverTest {};

TEST_F(FaultPlan, EveryListedServiceIsARowAndEveryRowIsInstalledWhenTheDriverImportsIt) {
    for (const ListedService& s : kListedServices) {
        SCOPED_TRACE(s.name);
        const ImportFault* row = faultRow(s.name);
        ASSERT_NE(nullptr, row);
        EXPECT_STRCASEEQ(s.dll, row->dll);
        EXPECT_EQ(s.ordinal, row->ordinal);
        // The driver binds every listed service, by its ordinal.
        EXPECT_NE(nullptr, findImport(driver().module, s.dll, s.ordinal));
    }
    int byName = 0;
    for (const ImportFault* row : faultRows()) {
        SCOPED_TRACE(row->name);
        // The heap's and the runtime's services are those of their lists.
        if (strcmp(row->group, "heap") == 0 || strcmp(row->group, "runtime") == 0) EXPECT_NE(0, row->ordinal);
        void** entry = row->ordinal != 0 ? findImport(driver().module, row->dll, row->ordinal)
                                         : findImport(driver().module, row->dll, row->name);
        if (row->replacement == nullptr) {
            EXPECT_FALSE(row->installed);  // a service without a failure keeps its import
            continue;
        }
        // Installed exactly when imported: a row of an import the driver does
        // not have (yet) is skipped.
        EXPECT_EQ(entry != nullptr, row->installed);
        if (entry == nullptr) continue;
        EXPECT_EQ(row->replacement, *entry);
        EXPECT_NE(nullptr, row->real);
        byName += row->ordinal == 0;
    }
    EXPECT_GE(byName, 6);                            // at least the trace file's calls
    EXPECT_EQ(nullptr, faultRow("GetProfileIntA"));  // answered by the harness, never failing
}

// Calls of the heap's allocation (h) and of the runtime's text buffers (r),
// through their rows, with a plan; which of them fail (x).
struct CountdownCase {
    FaultMode mode;
    long at;
    const char* only;
    const char* calls;
    const char* failing;
    long counted;
};

class Countdown : public DriverTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(Countdown, FailsTheCallsItsPlanNames) {
    const CountdownCase& c = GetParam();
    auto alloc = reinterpret_cast<void*(WINAPI*)(uint32_t)>(faultRow("jkAlloc")->replacement);
    auto text = reinterpret_cast<void*(WINAPI*)(uint32_t, uint32_t, uint32_t)>(faultRow("rtAllocText")->replacement);
    ASSERT_TRUE(planFaults(c.mode, c.at, c.only));
    std::string failing;
    for (const char* call = c.calls; *call != 0; ++call) {
        void* block = *call == 'h' ? alloc(16) : text(1, 16, 0);
        failing += block == nullptr ? 'x' : '.';
        if (block != nullptr && *call == 'h') jkFree(block);
        if (block != nullptr && *call == 'r') rtFreeText(1, block);
    }
    EXPECT_EQ(c.failing, failing);
    EXPECT_EQ(c.counted, faultCalls());
    const long failed = (long)std::count(failing.begin(), failing.end(), 'x');
    EXPECT_EQ(failed, faultFailures());
    EXPECT_EQ(failed, faultFailures("heap") + faultFailures("runtime"));
    EXPECT_EQ(0, faultFailures("file"));
    // The log holds the counted calls, in their order.
    std::vector<std::string> counted;
    for (const char* call = c.calls; *call != 0; ++call) {
        const ImportFault* row = faultRow(*call == 'h' ? "jkAlloc" : "rtAllocText");
        if (c.only[0] == 0 || strcmp(c.only, row->group) == 0 || strcmp(c.only, row->name) == 0)
            counted.push_back(row->name);
    }
    std::vector<std::string> logged;
    for (const ImportFault* row : faultLog()) logged.push_back(row->name);
    EXPECT_EQ(counted, logged);
    clearFaults();
    void* block = alloc(16);
    EXPECT_NE(nullptr, block);
    jkFree(block);
    EXPECT_EQ(0, jkTestOutstanding());
    EXPECT_EQ(0, rtTestOutstandingTexts());
}

INSTANTIATE_TEST_SUITE_P(Plans, Countdown,
                         ::testing::Values(CountdownCase{FaultMode::kNone, 0, "", "hrhr", "....", 4},
                                           CountdownCase{FaultMode::kOnce, 2, "", "hrhrh", ".x...", 5},
                                           CountdownCase{FaultMode::kOnce, 1, "", "hh", "x.", 2},
                                           CountdownCase{FaultMode::kOnce, 9, "", "hrh", "...", 3},
                                           CountdownCase{FaultMode::kFromThereOn, 3, "", "hrhrh", "..xxx", 5},
                                           CountdownCase{FaultMode::kFromThereOn, 1, "", "rh", "xx", 2},
                                           CountdownCase{FaultMode::kOnce, 2, "heap", "hrhrh", "..x..", 3},
                                           CountdownCase{FaultMode::kFromThereOn, 2, "heap", "hrhrh", "..x.x", 3},
                                           CountdownCase{FaultMode::kFromThereOn, 1, "runtime", "hrhrh", ".x.x.", 2},
                                           CountdownCase{FaultMode::kOnce, 2, "rtAllocText", "rhrhr", "..x..", 3},
                                           CountdownCase{FaultMode::kFromThereOn, 1, "jkAlloc", "hrh", "x.x", 2},
                                           CountdownCase{FaultMode::kFromThereOn, 1, "file", "hrh", "...", 0},
                                           CountdownCase{FaultMode::kFromThereOn, 0, "", "hrh", "...", 3}));

TEST_F(FaultPlan, APlanOfNoKnownGroupOrImportFailsNothing) {
    EXPECT_FALSE(planFaults(FaultMode::kFromThereOn, 1, "disk"));
    auto alloc = reinterpret_cast<void*(WINAPI*)(uint32_t)>(faultRow("jkAlloc")->replacement);
    void* block = alloc(8);
    EXPECT_NE(nullptr, block);
    jkFree(block);
    EXPECT_EQ(0, faultFailures());
}

// A release whose report fails has still released: a handle closed, a
// region unlocked, a runtime text given back. The failure itself looks as
// the system's does: FALSE and a last error.
TEST_F(FaultPlan, AReleaseThatFailsStillReleases) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string path = std::string(temp) + "qvtrc90-plan-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    OVERLAPPED region = {};
    ASSERT_TRUE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region));

    auto unlock = reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED)>(
        faultRow("UnlockFileEx")->replacement);
    planFaults(FaultMode::kOnce, 1, "UnlockFileEx");
    SetLastError(0);
    EXPECT_FALSE(unlock(file, 0, 1, 0, &region));
    EXPECT_EQ((DWORD)ERROR_NOT_LOCKED, GetLastError());
    EXPECT_FALSE(UnlockFileEx(file, 0, 1, 0, &region));  // it was unlocked

    auto close = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(faultRow("CloseHandle")->replacement);
    planFaults(FaultMode::kOnce, 1, "CloseHandle");
    EXPECT_FALSE(close(file));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_TRUE(DeleteFileA(path.c_str()));  // it was closed

    auto freeText = reinterpret_cast<int32_t(WINAPI*)(uint32_t, void*)>(faultRow("rtFreeText")->replacement);
    void* text = rtAllocText(1, 16, 0);
    ASSERT_NE(nullptr, text);
    planFaults(FaultMode::kOnce, 1, "rtFreeText");
    EXPECT_EQ(0, freeText(1, text));
    EXPECT_EQ(0, rtTestOutstandingTexts());
}

// Under the plan a test may answer a row's calls itself: the calls that do
// not fail go to its target, the planned failure still fails.
UINT WINAPI sevenLetters(LPSTR buffer, UINT size) {
    strcpy(buffer, "C:\\test");
    return 7;
}

TEST_F(FaultPlan, CallsThatDoNotFailGoWhereTheTestSays) {
    auto windows = reinterpret_cast<UINT(WINAPI*)(LPSTR, UINT)>(faultRow("GetWindowsDirectoryA")->replacement);
    void* real = forwardFaultRow("GetWindowsDirectoryA", reinterpret_cast<void*>(sevenLetters));
    EXPECT_EQ(faultRow("GetWindowsDirectoryA")->real, real);
    char buffer[MAX_PATH];
    planFaults(FaultMode::kOnce, 2, "GetWindowsDirectoryA");
    EXPECT_EQ(7u, windows(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\test", buffer);
    EXPECT_EQ(0u, windows(buffer, sizeof buffer));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(reinterpret_cast<void*>(sevenLetters), forwardFaultRow("GetWindowsDirectoryA", nullptr));
    UINT n = windows(buffer, sizeof buffer);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(n, GetWindowsDirectoryA(buffer, sizeof buffer));
}

}  // namespace
