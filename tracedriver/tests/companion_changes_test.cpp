// The companion changed while writers use it: held open by a program that
// shares it for reading only (a backup) while some sessions start, removed
// from the host's side, truncated from the host's side. Every writer still
// keeps apart from every other, none crashes, and nothing is lost.
#include <stdio.h>

#include <string>
#include <vector>

#include "testbed/support/host_command.h"
#include "tracedriver/tests/shared_writers.h"

namespace {

class CompanionChanges : public SharedWriters {
protected:
    // Runs `command` on the host for each of the companion's names.
    void onEachCompanion(const char* command) {
        for (const std::string& name : companionPathsOf(tracePath()))
            EXPECT_TRUE(runOnHost(std::string(command) + " " + hostQuoted(name))) << command << " " << name;
    }
};

// Sessions that start while a backup holds the companion without sharing it
// for writing, and sessions that start once it let go, all write at once.
TEST_F(CompanionChanges, HeldOpenByABackupWhileSessionsStart) {
    const int kRequests = 300;
    DbiCallBlock* starter = newBlock();
    call(starter, DBI_CURSOR_CONNECT);  // the companion is made
    shutdown(starter);
    const size_t mark = traceSize();
    std::vector<HANDLE> backups;
    for (const std::string& name : companionPathsOf(tracePath())) {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) backups.push_back(h);
    }
    std::vector<DbiCallBlock*> early, late;
    std::vector<std::string> tags;
    for (int i = 0; i < 3; ++i) early.push_back(newBlock());
    for (int i = 0; i < 3; ++i) late.push_back(newBlock());
    for (const auto* group : {&early, &late})
        for (DbiCallBlock* b : *group) tags.push_back(tag(b));
    startAll(early, driver().dispatcher);
    for (HANDLE h : backups) CloseHandle(h);
    std::vector<std::thread> running = runAtOnce(early, kRequests, driver().dispatcher);
    startAll(late, driver().dispatcher);
    std::vector<std::thread> later = runAtOnce(late, kRequests, driver().dispatcher);
    join(running);
    join(later);
    expectWhole(tags, kRequests, mark);
}

// Writers whose companion is removed from the host's side once their
// sessions are open, and writers that start after that, all write at once.
TEST_F(CompanionChanges, RemovedWhileWritersRun) {
    const int kThreads = 2, kRequests = 300;
    WriterOptions o;
    o.threads = kThreads;
    o.requests = kRequests;
    o.waitAtGate = true;
    closeGate();
    std::vector<PROCESS_INFORMATION> writers;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, 2, o, &writers));
    awaitSessions(2 * kThreads);
    onEachCompanion("rm -f");
    ASSERT_TRUE(startTraceWriters(tracePath(), 2, 2, o, &writers));
    awaitSessions(4 * kThreads);
    openGate();
    awaitAll(&writers);
    expectWhole(writerTags(0, 4, kThreads), kRequests);
}

// The companion truncated to nothing, again and again, while the writers
// that map it write.
TEST_F(CompanionChanges, TruncatedWhileWritersRun) {
    const int kProcesses = 4, kThreads = 2, kRequests = 2000;
    WriterOptions o;
    o.threads = kThreads;
    o.requests = kRequests;
    std::vector<PROCESS_INFORMATION> writers;
    startAtOnce(0, kProcesses, o, &writers);
    int truncations = 0;
    for (DWORD started = GetTickCount(); GetTickCount() - started < 60000; ++truncations) {
        onEachCompanion("truncate -c -s 0");
        bool running = false;
        for (const PROCESS_INFORMATION& pi : writers)
            running = running || WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
        if (!running) break;
        Sleep(10);
    }
    awaitAll(&writers);
    printf("[ figures  ] the companion truncated %d times while the writers ran\n", truncations);
    expectWhole(writerTags(0, kProcesses, kThreads), kRequests);
}

}  // namespace
