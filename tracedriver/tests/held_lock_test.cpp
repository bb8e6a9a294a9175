// The append lock held long, or its word rewritten by a process that is no
// writer: a live writer that stops inside an append for seconds keeps the
// lock (no one writes over its text), and no request waits on a lock word
// that never comes free; what a request could not write at once is written
// later, whole and in order.
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include "tracedriver/core/companion_layout.h"
#include "tracedriver/tests/shared_writers.h"

namespace {

class HeldLock : public SharedWriters {
protected:
    // Writer 0 stops stallMs inside its write number stallAt, holding the
    // lock; once it is there, processes - 1 others run the same requests;
    // then every line of all of them must be in the file whole.
    void besideAStalledWriter(int processes, int threads, int requests, int stallAt, int stallMs) {
        HANDLE inWrite = CreateEventA(nullptr, TRUE, FALSE, writerInWriteEvent(tracePath(), 0).c_str());
        ASSERT_NE(nullptr, inWrite);
        ResetEvent(inWrite);
        WriterOptions o;
        o.threads = threads;
        o.requests = requests;
        WriterOptions stalled = o;
        stalled.stallAtWrite = stallAt;
        stalled.stallMs = stallMs;
        std::vector<PROCESS_INFORMATION> writers;
        ASSERT_TRUE(startTraceWriters(tracePath(), 0, 1, stalled, &writers));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inWrite, 60000));
        CloseHandle(inWrite);
        ASSERT_TRUE(startTraceWriters(tracePath(), 1, processes - 1, o, &writers));
        awaitAll(&writers);
        expectWhole(writerTags(0, processes, threads), requests);
    }
};

// One writer stops for 3 s inside a write of the trace file, holding the
// lock, and then writes; three other processes write meanwhile.
TEST_F(HeldLock, AWriterStalledInsideAnAppendIsNotOverrun) { besideAStalledWriter(4, 2, 200, 5, 3000); }

// Writers that shut down while a live writer is stalled inside its append
// (longer than a request waits, shorter than a close does): their text,
// held meanwhile, goes out at their close, none of it lost.
TEST_F(HeldLock, TextHeldAtShutdownWaitsForALiveHolder) { besideAStalledWriter(3, 1, 2, 2, 1500); }

// Rewrites the lock word of every companion the trace file has, a new
// value other than 0 every millisecond, until stopped: the word of
// companion::Layout in a companion of that form (it begins with the mark),
// the first word in one of the earlier form.
class LockWordChurner {
public:
    explicit LockWordChurner(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) continue;
            HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
            char* view =
                mapping != nullptr ? static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
            if (view != nullptr) {
                const bool layout = memcmp(view, companion::kMark, sizeof companion::kMark) == 0;
                words_.push_back(
                    reinterpret_cast<volatile LONG*>(view + (layout ? offsetof(companion::Layout, lock) : 0)));
                views_.push_back(view);
            }
            if (mapping != nullptr) CloseHandle(mapping);
            CloseHandle(file);
        }
        thread_ = std::thread([this] {
            for (LONG value = 0x5A5A0001; !stop_; value += 0x10003) {
                for (volatile LONG* word : words_) InterlockedExchange(word, value | 1);
                Sleep(1);
            }
        });
    }
    ~LockWordChurner() { stop(); }
    size_t words() const { return words_.size(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (char* view : views_) UnmapViewOfFile(view);
        views_.clear();
    }

private:
    std::vector<volatile LONG*> words_;
    std::vector<char*> views_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connection open before the churn starts and one that opens during it,
// five requests each: both get through their requests well within 20 s,
// and once the churn is over and they end, the file holds all their text.
TEST_F(HeldLock, ALockWordThatNeverComesFreeHangsNoRequest) {
    if (fileLock()) GTEST_SKIP() << "writers on the file lock map no companion";
    const int kRequests = 5;
    const DWORD kBound = 20000;  // generous: a hang, not a measure
    HANDLE endGate = CreateEventA(nullptr, TRUE, FALSE, writerEndGateEvent(tracePath()).c_str());
    HANDLE done[2];
    for (int p = 0; p < 2; ++p) {
        done[p] = CreateEventA(nullptr, TRUE, FALSE, writerRequestsDoneEvent(tracePath(), p).c_str());
        ResetEvent(done[p]);
    }
    ResetEvent(endGate);
    closeGate();
    WriterOptions o;
    o.requests = kRequests;
    o.holdAtEnd = true;
    o.waitAtGate = true;
    std::vector<PROCESS_INFORMATION> writers;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, 1, o, &writers));
    awaitSessions(1);  // its session open, the companion is there
    LockWordChurner churner(companionPathsOf(tracePath()));
    ASSERT_LT(0u, churner.words()) << "no companion to churn";
    const DWORD start = GetTickCount();
    ASSERT_TRUE(startTraceWriters(tracePath(), 1, 1, o, &writers));
    openGate();
    const DWORD waited = WaitForMultipleObjects(2, done, TRUE, kBound);
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "requests waited for good on a lock word that never comes free";
    printf("[ figures  ] under a churned lock word: 2 connections of %d requests done in %lu ms\n", kRequests,
           (unsigned long)took);
    churner.stop();
    SetEvent(endGate);
    awaitAll(&writers);
    CloseHandle(endGate);
    for (HANDLE h : done) CloseHandle(h);
    expectWhole(writerTags(0, 2, 1), kRequests);
}

}  // namespace
