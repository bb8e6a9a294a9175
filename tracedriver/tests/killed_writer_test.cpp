// Writers killed while others write the same trace file: a process with an
// open session terminated at random points, and one terminated while it
// holds the file's lock inside a write. The others never wait for good,
// lose nothing and tear nothing; the file holds the killed process's texts
// whole, in order, up to its last whole write, and nothing else of it.
#include <stdio.h>

#include <random>
#include <string>

#include "tracedriver/tests/shared_writers.h"

namespace {

const int kSurvivors = 3, kThreads = 2, kRequests = 300;
const int kVictimElapsed = 7;  // the killed writers' requests take 7 ms, the others' 0
const DWORD kKilledCode = 99;
const DWORD kBound = 120000;  // no wait of this test is longer

std::string timing(int elapsed) { return " (" + std::to_string(elapsed) + " MilliSeconds)"; }

class KilledWriters : public DriverTest {
protected:
    void startSurvivors() {
        WriterOptions o;
        o.threads = kThreads;
        o.requests = kRequests;
        ASSERT_TRUE(startTraceWriters(tracePath(), 0, kSurvivors, o, &survivors_));
    }

    // Every survivor ends by itself, well within the bound, and ends well.
    void awaitSurvivors() {
        EXPECT_EQ(0, awaitTraceWriters(&survivors_, kBound)) << "writers that did not finish well";
    }

    static void kill(PROCESS_INFORMATION& pi) {
        EXPECT_TRUE(TerminateProcess(pi.hProcess, kKilledCode));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, kBound));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }

    // Checks the whole file against what the survivors wrote and what each
    // killed writer (a process of one connection) can have written; returns
    // the killed writers' records found.
    size_t checkTrace(const std::vector<int>& killed) {
        // A time that another writer's text came before stands on a line of
        // its own; folded, each follows some text, as if it had not.
        const std::string all = foldTimeLines(trace());
        size_t expected = 0, banners = 0;
        for (int p = 0; p < kSurvivors; ++p)
            for (int t = 0; t < kThreads; ++t) {
                const DbiCallBlock* b = reinterpret_cast<const DbiCallBlock*>(blockAddress(p, t));
                const std::string open = opener(b) + "OPEN CURSOR:", commit = opener(b) + "COMMIT:",
                                  end = opener(b) + "SHUTDOWN DATABASE INTERFACE:";
                EXPECT_EQ(1u, countOf(all, open));
                EXPECT_EQ((size_t)kRequests, countOf(all, commit));
                EXPECT_EQ(1u, countOf(all, end));
                EXPECT_EQ((size_t)kRequests + 2, countOf(all, opener(b))) << "a survivor's record was torn";
                expected += banner().size() + open.size() + kRequests * commit.size() + end.size() +
                            (kRequests + 2) * timing(0).size();
                ++banners;
            }
        EXPECT_EQ((size_t)kSurvivors * kThreads * (kRequests + 2), countOf(all, timing(0)));
        size_t killedRecords = 0, killedTimings = 0;
        for (int p : killed) {
            const DbiCallBlock* b = reinterpret_cast<const DbiCallBlock*>(blockAddress(p, 0));
            const std::string open = opener(b) + "OPEN CURSOR:", commit = opener(b) + "COMMIT:";
            const size_t records = countOf(all, opener(b));
            EXPECT_EQ(records, countOf(all, open) + countOf(all, commit)) << "a killed writer's record was torn";
            if (records > 0) {
                EXPECT_EQ(1u, countOf(all, open));
                EXPECT_LT(all.find(open), all.find(commit));  // in order
                expected += banner().size() + open.size() + (records - 1) * commit.size();
                ++banners;
            }
            killedRecords += records;
        }
        killedTimings = countOf(all, timing(kVictimElapsed));
        // A record's time follows it; the last record may have lost its own.
        EXPECT_LE(killedTimings, killedRecords);
        EXPECT_GE(killedTimings + killed.size(), killedRecords);
        expected += killedTimings * timing(kVictimElapsed).size();
        // A killed writer may have written its banner and been killed before its first record.
        const size_t bannersFound = countOf(all, banner());
        EXPECT_GE(bannersFound, banners);
        EXPECT_LE(bannersFound, banners + killed.size());
        expected += (bannersFound - banners) * banner().size();
        EXPECT_EQ(expected, all.size()) << "texts lost, torn or left over";
        return killedRecords;
    }

    std::vector<PROCESS_INFORMATION> survivors_;
};

// Writers terminated at random points of their open session, two a round,
// while three other processes write on two connections each.
TEST_F(KilledWriters, AtRandomPointsLoseAndTearNothingOfTheOthers) {
    const int kRounds = 4, kVictims = 2;
    std::mt19937 random(GetTickCount());
    int killed = 0;
    size_t killedRecords = 0, checked = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DeleteFileA(tracePath().c_str());
        startSurvivors();
        std::vector<PROCESS_INFORMATION> victims;
        std::vector<int> indexes;
        WriterOptions o;
        o.requests = 1000000;  // never done before it is killed
        o.elapsed = kVictimElapsed;
        ASSERT_TRUE(startTraceWriters(tracePath(), kSurvivors, kVictims, o, &victims));
        for (int v = 0; v < kVictims; ++v) indexes.push_back(kSurvivors + v);
        for (int v = 0; v < kVictims; ++v) {
            // Once its session is open, at a random point of it.
            const std::string first = opener(reinterpret_cast<const DbiCallBlock*>(blockAddress(indexes[v], 0)));
            for (DWORD waited = 0; trace().find(first) == std::string::npos && waited < kBound; waited += 10) Sleep(10);
            Sleep(random() % 800);
            EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(victims[v].hProcess, 0)) << "the writer ended by itself";
            kill(victims[v]);
            ++killed;
        }
        awaitSurvivors();
        killedRecords += checkTrace(indexes);
        checked += (size_t)kSurvivors * kThreads * (kRequests + 2);
    }
    EXPECT_GE(killedRecords, (size_t)killed) << "a writer was killed before its session was open";
    printf("[ figures  ] %d writers killed; %zu of their records and %zu of the others' checked, 0 lost\n", killed,
           killedRecords, checked);
}

// A writer killed inside a write, while it holds the lock of the appends:
// the system releases the locks of the dead process (the file lock, and the
// byte that tells a live holder of the lock in shared memory), and the
// others, waiting for it, go on within moments of that and finish; of the
// killed writer the file holds exactly what it wrote before. How long they
// paused is printed (the aim: under 100 ms once the death is known).
TEST_F(KilledWriters, WhileHoldingTheAppendLockStopNoOne) {
    const int kVictim = kSurvivors;
    std::mt19937 random(GetTickCount());
    for (int hangAt : {1, 2, 3 + (int)(random() % 200)}) {
        SCOPED_TRACE("killed in write " + std::to_string(hangAt));
        DeleteFileA(tracePath().c_str());
        HANDLE inWrite = CreateEventA(nullptr, TRUE, FALSE, writerInWriteEvent(tracePath(), kVictim).c_str());
        ASSERT_NE(nullptr, inWrite);
        WriterOptions o;
        o.requests = 1000000;
        o.elapsed = kVictimElapsed;
        o.hangAtWrite = hangAt;
        PROCESS_INFORMATION victim;
        ASSERT_TRUE(startTraceWriter(tracePath(), kVictim, o, &victim));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inWrite, kBound));
        startSurvivors();
        Sleep(300);  // the others are waiting for the lock by now
        for (PROCESS_INFORMATION& pi : survivors_)
            EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 0)) << "a writer ran past the lock";
        const size_t before = traceSize();
        LARGE_INTEGER killedAt, now, frequency;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&killedAt);
        kill(victim);
        CloseHandle(inWrite);
        // The others go on once the system has released the dead writer's
        // file lock, or once it has held the lock in memory for the bound.
        while (traceSize() == before && WaitForSingleObject(survivors_[0].hProcess, 1) == WAIT_TIMEOUT) {}
        QueryPerformanceCounter(&now);
        const double paused = (double)(now.QuadPart - killedAt.QuadPart) * 1000.0 / (double)frequency.QuadPart;
        printf("[ figures  ] the others went on %.0f ms after the writer holding the lock was killed (aim: under "
               "100 ms)\n",
               paused);
        // Not a measure: a loaded machine adds its own delays, never a wait
        // without end.
        EXPECT_LT(paused, 5000.0);
        awaitSurvivors();
        const size_t records = checkTrace({kVictim});
        // What was written before the write it died in: its banner, then
        // each record and each record's time as a write of its own.
        const std::string all = trace();
        const size_t writes =
            countOf(all, banner()) - kSurvivors * kThreads + records + countOf(all, timing(kVictimElapsed));
        EXPECT_EQ((size_t)hangAt - 1, writes);
    }
}

}  // namespace
