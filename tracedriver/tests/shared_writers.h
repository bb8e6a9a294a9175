// What the tests of many writers on one trace file share: connections run
// at once on threads of this process, the tags of the trace writers'
// connections, and the check that the file holds exactly what every one of
// them wrote, each line whole and each statement once.
#pragma once
#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "testbed/support/files.h"
#include "tracedriver/tests/harness.h"
#include "tracedriver/tests/trace_writer.h"

inline size_t countOf(const std::string& all, const std::string& piece) {
    size_t n = 0;
    for (size_t at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) ++n;
    return n;
}

class SharedWriters : public DriverTest {
protected:
    static bool fileLock() { return fileLockForced() != 0; }

    std::string companionPath() const { return companionPathOf(tracePath()); }

    // A quiet start of each block's session, one after the other.
    static void startAll(const std::vector<DbiCallBlock*>& blocks, DriverEntry dispatcher) {
        for (DbiCallBlock* b : blocks) {
            b->command = DBI_CURSOR_CONNECT;
            dispatcher(b);
        }
    }

    // Each of the blocks on a thread of its own: requests commits (or
    // requests of another code), the end.
    static std::vector<std::thread> runAtOnce(const std::vector<DbiCallBlock*>& blocks, int requests,
                                              DriverEntry dispatcher, int32_t command = DBI_COMMIT) {
        std::vector<std::thread> threads;
        for (DbiCallBlock* b : blocks)
            threads.emplace_back([b, requests, dispatcher, command] {
                for (int r = 0; r < requests; ++r) {
                    b->command = command;
                    dispatcher(b);
                }
                b->command = DBI_SHUTDOWN_INTERFACE;
                dispatcher(b);
            });
        return threads;
    }
    static void join(std::vector<std::thread>& threads) {
        for (std::thread& t : threads) t.join();
    }
    // How many of the requests the real driver received, from number
    // `from` on, had this code.
    size_t forwardedCount(int32_t command, size_t from = 0) const {
        const std::vector<int32_t>& all = forwarded();
        return from >= all.size() ? 0 : (size_t)std::count(all.begin() + (ptrdiff_t)from, all.end(), command);
    }

    // The tags of the connections of trace writers first..first+count-1,
    // `threads` each.
    static std::vector<std::string> writerTags(int first, int count, int threads) {
        std::vector<std::string> tags;
        for (int p = first; p < first + count; ++p)
            for (int t = 0; t < threads; ++t)
                tags.push_back(tag(reinterpret_cast<const DbiCallBlock*>(blockAddress(p, t))));
        return tags;
    }

    // Writers started with waitAtGate open their sessions and wait: closeGate
    // before starting them, awaitSessions until `sessions` of them show in
    // the file from `from` on (20 s at most), openGate to let all go at once.
    void closeGate() {
        gate_ = CreateEventA(nullptr, TRUE, FALSE, writerGateEvent(tracePath()).c_str());
        ASSERT_NE(nullptr, gate_);
        ResetEvent(gate_);
    }
    void awaitSessions(size_t sessions, size_t from = 0) const {
        for (DWORD waited = 0; waited < 20000 && countOf(traceFrom(from), "OPEN CURSOR:") < sessions; waited += 10)
            Sleep(10);
    }
    void openGate() {
        SetEvent(gate_);
        CloseHandle(gate_);
        gate_ = nullptr;
    }
    // Starts `count` trace writers from number `first`, and once all their
    // sessions are open lets them go at once.
    void startAtOnce(int first, int count, WriterOptions o, std::vector<PROCESS_INFORMATION>* writers,
                     size_t from = 0) {
        closeGate();
        o.waitAtGate = true;
        ASSERT_TRUE(startTraceWriters(tracePath(), first, count, o, writers));
        awaitSessions((size_t)(count * o.threads), from);
        openGate();
    }
    // Waits for the writers (the bound is generous): every one must end by
    // itself, with exit code 0.
    static void awaitAll(std::vector<PROCESS_INFORMATION>* writers) {
        EXPECT_EQ(0, awaitTraceWriters(writers, 120000)) << "writers that did not finish well";
    }
    void runWritersAtOnce(int first, int count, const WriterOptions& o, size_t from = 0) {
        std::vector<PROCESS_INFORMATION> writers;
        startAtOnce(first, count, o, &writers, from);
        awaitAll(&writers);
    }

    // The lines each of these tags wrote are exactly those of runAtOnce (or
    // of a trace writer's connection: the same, every request of it taking
    // `elapsed`), and the file from `from` on holds nothing else but their
    // banners.
    void expectWhole(const std::vector<std::string>& tags, int requests, size_t from = 0, int elapsed = 0) {
        expectWholeText(traceFrom(from), tags, requests, elapsed);
    }
    // The same of the text of another trace file.
    static void expectWholeText(const std::string& all, const std::vector<std::string>& tags, int requests,
                                int elapsed = 0) {
        const std::string took = " (" + std::to_string(elapsed) + " MilliSeconds)";
        EXPECT_EQ(std::string::npos, all.find("TRACE TEXT LOST")) << "the driver dropped text";
        size_t expected = 0, statements = 0, whole = 0;
        for (const std::string& t : tags) {
            std::vector<std::string> lines = {t + "OPEN CURSOR:" + took};
            lines.insert(lines.end(), requests, t + "COMMIT:" + took);
            lines.push_back(t + "SHUTDOWN DATABASE INTERFACE:" + took);
            const std::vector<std::string> got = connectionLines(all, t);
            size_t first = 0;
            while (first < lines.size() && first < got.size() && got[first] == lines[first]) ++first;
            EXPECT_TRUE(got == lines) << t << got.size() << " lines for " << lines.size()
                                      << ", the first that differs: line " << first << ", \""
                                      << (first < got.size() ? got[first] : std::string("(none)")) << "\"";
            for (const std::string& line : lines) expected += 2 + line.size();
            expected += banner().size();
            statements += lines.size();
            for (const std::string& line : got) whole += (line == lines.back() || line == lines[1] || line == lines[0]);
        }
        if (whole != statements)
            printf("[ figures  ] %zu of %zu statements not in the file whole\n",
                   statements - std::min(whole, statements), statements);
        EXPECT_EQ(expected, foldTimeLines(all).size()) << "text lost or overwritten";
    }

    void TearDown() override {
        if (gate_ != nullptr) openGate();
        DriverTest::TearDown();
    }

private:
    HANDLE gate_ = nullptr;
};
