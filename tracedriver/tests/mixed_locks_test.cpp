// One trace file that its writers reach by different roads: a writer whose
// profile asks for the file lock beside writers on the companion, a path
// too long for the companion's name beside a short spelling of the same
// file, and a shared folder's file by its UNC path and by its long UNC
// path (\\?\UNC\...). Every writer of the file keeps apart from every
// other, whatever its settings and its spelling: nothing is lost.
#include <string>
#include <vector>

#include "testbed/support/host_command.h"
#include "testbed/support/unix_path.h"
#include "tracedriver/tests/shared_writers.h"

namespace {

const int kRequests = 300;

class MixedLocks : public SharedWriters {
protected:
    // Sessions of three blocks that name the trace file by `first`, and of
    // three that name it by `second` (both relative to `folder` when it is
    // given), all writing at once; the file read back by `readAs`.
    void writeBothWays(const std::string& first, const std::string& second, const std::string& readAs,
                       const std::string& folder = std::string()) {
        char current[MAX_PATH];
        GetCurrentDirectoryA(sizeof current, current);
        if (!folder.empty()) {
            ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        }
        std::vector<DbiCallBlock*> one, other;
        std::vector<std::string> tags;
        for (int i = 0; i < 3; ++i) one.push_back(newBlock());
        for (int i = 0; i < 3; ++i) other.push_back(newBlock());
        for (const auto* group : {&one, &other})
            for (DbiCallBlock* b : *group) tags.push_back(tag(b));
        setTracePath(first.c_str());
        startAll(one, driver().dispatcher);
        setTracePath(second.c_str());
        startAll(other, driver().dispatcher);
        SetCurrentDirectoryA(current);
        std::vector<std::thread> a = runAtOnce(one, kRequests, driver().dispatcher);
        std::vector<std::thread> b = runAtOnce(other, kRequests, driver().dispatcher);
        join(a);
        join(b);
        setTracePath(tracePath().c_str());
        expectWholeText(readText(readAs), tags, kRequests);
        for (const std::string& name : companionPathsOf(readAs)) DeleteFileA(name.c_str());
        DeleteFileA(readAs.c_str());
    }
};

// Two processes on the file lock by their profile, two on the companion.
TEST_F(MixedLocks, AWriterOnTheFileLockBesideWritersOnTheCompanion) {
    const int kThreads = 2;
    WriterOptions o;
    o.threads = kThreads;
    o.requests = kRequests;
    WriterOptions onFileLock = o;
    onFileLock.fileLock = true;
    o.waitAtGate = onFileLock.waitAtGate = true;
    closeGate();
    std::vector<PROCESS_INFORMATION> writers;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, 2, onFileLock, &writers));
    ASSERT_TRUE(startTraceWriters(tracePath(), 2, 2, o, &writers));
    awaitSessions(4 * kThreads);
    openGate();
    awaitAll(&writers);
    expectWhole(writerTags(0, 4, kThreads), kRequests);
}

// The folder's path is 230 characters long: the full path leaves no room
// for the companion's name, the path relative to the folder does.
TEST_F(MixedLocks, ALongFullPathBesideARelativeOne) {
    std::string folder = scratchFolder("long");
    folder.pop_back();
    while (folder.size() < 230) {
        folder += "\\" + std::string(std::min<size_t>(60, 230 - folder.size() - 1), 'd');
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << folder;
    }
    ASSERT_EQ(230u, folder.size());
    writeBothWays(folder + "\\t.log", "t.log", folder + "\\t.log", folder);
}

// A folder reached as the share \\host\share (Wine's dosdevices\unc), the
// trace file named \\host\share\t.log and \\?\UNC\host\share\t.log.
TEST_F(MixedLocks, AShareByItsUncPathAndItsLongUncPath) {
    const std::string folder = scratchFolder("share");
    const std::string host = "qvhost" + std::to_string(GetCurrentProcessId());
    char prefix[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    if (n == 0 || n >= sizeof prefix) GTEST_SKIP() << "not under Wine with a prefix of its own";
    const std::string unc = std::string(prefix) + "/dosdevices/unc/" + host;
    ASSERT_TRUE(runOnHost("mkdir -p '" + unc + "' && ln -sfn " + hostQuoted(folder) + " '" + unc + "/share'"));
    const std::string share = "\\\\" + host + "\\share\\t.log";
    const std::string longShare = "\\\\?\\UNC\\" + host + "\\share\\t.log";
    ASSERT_TRUE(writeText(share, ""));
    ASSERT_TRUE(fileExists(folder + "t.log")) << "the share does not reach the folder";
    ASSERT_TRUE(fileExists(longShare)) << "the long UNC path does not reach the folder";
    writeBothWays(share, longShare, folder + "t.log");
    runOnHost("rm -rf '" + unc + "'");
}

}  // namespace
