// Many writers on one trace file: a time that another writer's text came
// before goes on a line of its own connection; identical processes (their
// blocks at the same address) get tags of their own; the lock of the
// appends is shared by every copy of the driver and every spelling of the
// file's path, through the file's companion, and every request of the
// threads of two copies reaches the real driver once; where no companion
// can be made, the file lock keeps the writers apart all the same.
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "tracedriver/tests/shared_writers.h"

namespace {

class SharedFile : public SharedWriters {};

TEST_F(SharedFile, ATimeAfterAnotherWritersTextStandsOnALineOfItsOwn) {
    setProfile("ShowDBINames", 1);
    DbiCallBlock* a = newBlock();
    DbiCallBlock* b = newBlock();
    call(a, DBI_CURSOR_CONNECT);
    call(b, DBI_CURSOR_CONNECT);
    const size_t mark = traceSize();
    // While the real driver runs a's commit, b writes a commit of its own.
    onRequest([&](DbiCallBlock* block) {
        if (block == a && block->command == DBI_COMMIT) call(b, DBI_COMMIT);
    });
    call(a, DBI_COMMIT);
    call(a, DBI_ROLLBACK);  // no one in between: its time continues its line
    call(b, 10);            // no description: the name alone, after a's line
    call(a, 10);            // after b's text: on a line of a's own
    EXPECT_EQ(opener(a) + "COMMIT:(DBI_COMMIT)" + opener(b) + "COMMIT:(DBI_COMMIT) (0 MilliSeconds)" + opener(a) +
                  " (0 MilliSeconds)" + opener(a) + "ROLLBACK:(DBI_ROLLBACK) (0 MilliSeconds)" + opener(b) +
                  "(DBI_INDEX_INFO)" + opener(a) + "(DBI_INDEX_INFO)",
              traceFrom(mark));
}

// The same program started several times at once: every block at the same
// address. The first session to hold the address keeps it as its tag, the
// others get their process id in front of it; also when the bytes that an
// earlier form of the companion kept its table's entries by (0x40000000 and
// the 1,019 after it) are held by another process, as a full table's are.
struct TagCase {
    const char* name;
    bool tableHeld;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class IdenticalProcesses : public SharedWriters, public ::testing::WithParamInterface<TagCase> {
protected:
    // Holds the bytes in every companion the trace file has; the handles
    // stay open until the test ends.
    void holdTableBytes() {
        DbiCallBlock* starter = newBlock();
        call(starter, DBI_CURSOR_CONNECT);  // the companion is there by now
        shutdown(starter);
        for (const std::string& path : companionPathsOf(tracePath())) {
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            OVERLAPPED at = {};
            at.Offset = 0x40000000;
            EXPECT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1020, 0, &at)) << path;
            held_.push_back(h);
        }
    }
    void TearDown() override {
        for (HANDLE h : held_) CloseHandle(h);
        SharedWriters::TearDown();
    }

    std::vector<HANDLE> held_;
};

TEST_P(IdenticalProcesses, GetTagsOfTheirOwn) {
    if (fileLock()) GTEST_SKIP() << "with the file lock, tags are unique within a process only";
    const int kProcesses = 4, kRequests = 300;
    if (GetParam().tableHeld) holdTableBytes();
    const size_t mark = traceSize();
    closeGate();
    std::vector<PROCESS_INFORMATION> writers;
    WriterOptions o;
    o.requests = kRequests;
    o.waitAtGate = true;
    for (int p = 0; p < kProcesses; ++p) ASSERT_TRUE(startTraceWriters(tracePath(), 0, 1, o, &writers));
    // Once every session is open, all go on at once.
    awaitSessions(kProcesses, mark);
    openGate();
    std::vector<DWORD> ids;
    for (const PROCESS_INFORMATION& pi : writers) ids.push_back(pi.dwProcessId);
    ASSERT_EQ(0, awaitTraceWriters(&writers, 120000));

    // Every tag is the address, or a process id and the address.
    const std::string address = tag(reinterpret_cast<const DbiCallBlock*>(blockAddress(0, 0)));
    const std::string hex = address.substr(1, address.size() - 4);
    std::set<std::string> tags;
    const std::string all = traceFrom(mark);
    for (size_t at = all.find("\r\n("); at != std::string::npos; at = all.find("\r\n(", at + 1)) {
        const size_t close = all.find("): ", at);
        if (close != std::string::npos) tags.insert(all.substr(at + 2, close + 3 - at - 2));
    }
    ASSERT_EQ((size_t)kProcesses, tags.size()) << "each process writes with a tag of its own";
    EXPECT_EQ(1u, tags.count(address));
    for (const std::string& t : tags) {
        if (t == address) continue;
        const std::string padded = std::string(8 - hex.size(), '0') + hex;
        ASSERT_GT(t.size(), padded.size() + 4) << t;
        EXPECT_EQ(padded, t.substr(t.size() - 3 - padded.size(), padded.size())) << t;
        unsigned long id = strtoul(t.substr(1, t.size() - 4 - padded.size()).c_str(), nullptr, 16);
        EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), (DWORD)id)) << t << " names none of the processes";
    }
    expectWhole(std::vector<std::string>(tags.begin(), tags.end()), kRequests, mark);
}

INSTANTIATE_TEST_SUITE_P(SharedFile, IdenticalProcesses,
                         ::testing::Values(TagCase{"Alone", false}, TagCase{"BesideAHeldTable", true}),
                         [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// A tag comes back to the address once the session that held it has ended,
// also when that session's process ended without ending it.
TEST_F(SharedFile, ATagIsFreeAgainWhenItsSessionOrItsProcessHasEnded) {
    if (fileLock()) GTEST_SKIP() << "with the file lock, tags are unique within a process only";
    const std::string address = tag(reinterpret_cast<const DbiCallBlock*>(blockAddress(0, 0)));
    WriterOptions o;
    o.requests = 1000000;
    std::vector<PROCESS_INFORMATION> killed;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, 1, o, &killed));
    for (DWORD waited = 0; trace().find("\r\n" + address) == std::string::npos && waited < 60000; waited += 10)
        Sleep(10);
    TerminateProcess(killed[0].hProcess, 9);
    WaitForSingleObject(killed[0].hProcess, 60000);
    awaitTraceWriters(&killed, 0);
    const size_t mark = traceSize();
    o.requests = 3;
    std::vector<PROCESS_INFORMATION> next;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, 1, o, &next));
    ASSERT_EQ(0, awaitTraceWriters(&next, 60000));
    EXPECT_EQ(0u, traceFrom(mark).find(banner() + "\r\n" + address + "OPEN CURSOR: (0 MilliSeconds)"));
}

// A second copy of QVTRC90.dll, at a path of its own beside the test
// program, loaded beside the first with the test's fakes; unloaded and
// removed when it goes.
class DriverCopy {
public:
    DriverCopy() {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof self);
        std::string folder = self;
        folder = folder.substr(0, folder.find_last_of('\\') + 1);
        static int copies = 0;
        folder_ = folder + "driver-copy-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(GetTickCount()) + "-" + std::to_string(++copies);
        CreateDirectoryA(folder_.c_str(), nullptr);
        path_ = folder_ + "\\QVTRC90.dll";
        if (!CopyFileA((folder + "QVTRC90.dll").c_str(), path_.c_str(), FALSE)) return;
        module = LoadLibraryA(path_.c_str());
        if (module == nullptr) return;
        DriverFakes fakes;
        fakes.messageBox = recordBox;
        fakes.tickCount = fixedTicks;
        fakes.profileInt = defaultSettings;
        if (installFakes(module, fakes))
            dispatcher =
                reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
    }
    ~DriverCopy() {
        if (module != nullptr) FreeLibrary(module);
        DeleteFileA(path_.c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    DriverCopy(const DriverCopy&) = delete;
    DriverCopy& operator=(const DriverCopy&) = delete;

    const std::string& path() const { return path_; }

    HMODULE module = nullptr;
    DriverEntry dispatcher = nullptr;  // null unless loaded with the fakes

private:
    std::string folder_;
    std::string path_;
};

// Two copies of the driver at different paths in one process, and the
// trace file named by two spellings of its path: one companion, one lock.
TEST_F(SharedFile, CopiesOfTheDriverAndSpellingsOfThePathShareTheLock) {
    DriverCopy second;
    ASSERT_NE(nullptr, second.module) << "error " << GetLastError() << " loading " << second.path();
    ASSERT_NE(driver().module, second.module);
    ASSERT_NE(nullptr, second.dispatcher);
    const DriverEntry secondDispatcher = second.dispatcher;

    // The first copy names the file as the test does, and by a relative
    // path; the second in upper case.
    const int kRequests = 300;
    std::vector<DbiCallBlock*> first, relative, other;
    for (int i = 0; i < 2; ++i) first.push_back(newBlock());
    for (int i = 0; i < 2; ++i) relative.push_back(newBlock());
    for (int i = 0; i < 2; ++i) other.push_back(newBlock());
    const size_t mark = forwarded().size();
    startAll(first, driver().dispatcher);
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    const size_t slash = tracePath().find_last_of('\\');
    SetCurrentDirectoryA(tracePath().substr(0, slash).c_str());
    setTracePath(tracePath().substr(slash + 1).c_str());
    startAll(relative, driver().dispatcher);
    SetCurrentDirectoryA(current);
    std::string upper = tracePath();
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    setTracePath(upper.c_str());
    startAll(other, secondDispatcher);
    std::vector<std::thread> a = runAtOnce(first, kRequests, driver().dispatcher);
    std::vector<std::thread> r = runAtOnce(relative, kRequests, driver().dispatcher);
    std::vector<std::thread> b = runAtOnce(other, kRequests, secondDispatcher);
    join(a);
    join(r);
    join(b);
    // The real driver received every request of every connection once.
    EXPECT_EQ((size_t)(6 * kRequests), forwardedCount(DBI_COMMIT, mark));
    EXPECT_EQ(6u, forwardedCount(DBI_SHUTDOWN_INTERFACE, mark));
    EXPECT_EQ((size_t)(6 * (kRequests + 2)), forwarded().size() - mark);
    std::vector<std::string> tags;
    for (const auto* group : {&first, &relative, &other})
        for (DbiCallBlock* blk : *group) tags.push_back(tag(blk));
    expectWhole(tags, kRequests);
    if (!fileLock()) {
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(companionPath().c_str())) << "no companion file";
        WIN32_FIND_DATAA found;
        const std::string pattern = tracePath().substr(0, tracePath().find_last_of('\\') + 1) + "qvtrace-*.lck";
        size_t companions = 0;
        HANDLE h = FindFirstFileA(pattern.c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do
                if (companionPath().find(found.cFileName) != std::string::npos) ++companions;
            while (FindNextFileA(h, &found));
            FindClose(h);
        }
        EXPECT_EQ(1u, companions);
    }
}

// Connections on threads of both copies at once, round after round, with a
// request that leaves no record (no description, no name shown), so that
// the threads meet in the real driver all the time: each request reaches it
// once.
TEST_F(SharedFile, EveryRequestOfThreadsOfBothCopiesReachesTheRealDriverOnce) {
    DriverCopy second;
    ASSERT_NE(nullptr, second.dispatcher) << "error " << GetLastError() << " loading " << second.path();
    const int kRounds = 10, kConnections = 4, kRequests = 2000;
    const int32_t kUnrecorded = 10;  // DBI_INDEX_INFO: no description
    for (int round = 0; round < kRounds; ++round) {
        std::vector<DbiCallBlock*> ours, theirs;
        for (int i = 0; i < kConnections; ++i) ours.push_back(newBlock());
        for (int i = 0; i < kConnections; ++i) theirs.push_back(newBlock());
        startAll(ours, driver().dispatcher);
        startAll(theirs, second.dispatcher);
        const size_t mark = forwarded().size();
        std::vector<std::thread> a = runAtOnce(ours, kRequests, driver().dispatcher, kUnrecorded);
        std::vector<std::thread> b = runAtOnce(theirs, kRequests, second.dispatcher, kUnrecorded);
        join(a);
        join(b);
        ASSERT_EQ((size_t)(2 * kConnections * kRequests), forwardedCount(kUnrecorded, mark)) << "round " << round;
        ASSERT_EQ((size_t)(2 * kConnections), forwardedCount(DBI_SHUTDOWN_INTERFACE, mark)) << "round " << round;
        ASSERT_EQ((size_t)(2 * kConnections * (kRequests + 1)), forwarded().size() - mark) << "round " << round;
    }
}

// Where no companion can be made (a folder holds its name), the writers keep
// to the file lock: nothing is lost or overwritten.
TEST_F(SharedFile, WithoutACompanionTheFileLockKeepsTheWritersApart) {
    DbiCallBlock* starter = newBlock();
    call(starter, DBI_CURSOR_CONNECT);
    shutdown(starter);
    const std::string companion = companionPath();
    DeleteFileA(companion.c_str());
    ASSERT_TRUE(CreateDirectoryA(companion.c_str(), nullptr));
    const size_t mark = traceSize();
    std::vector<DbiCallBlock*> blocks;
    std::vector<std::string> tags;
    for (int i = 0; i < 6; ++i) {
        blocks.push_back(newBlock());
        tags.push_back(tag(blocks.back()));
    }
    startAll(blocks, driver().dispatcher);
    std::vector<std::thread> threads = runAtOnce(blocks, 200, driver().dispatcher);
    join(threads);
    expectWhole(tags, 200, mark);
    RemoveDirectoryA(companion.c_str());
}

}  // namespace
