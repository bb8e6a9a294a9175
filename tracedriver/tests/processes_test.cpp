// Several processes, each with several connections on threads of its own,
// appending to one trace file at once: every record lands whole, nothing is
// overwritten or lost.
#include <string>

#include "tracedriver/tests/harness.h"
#include "tracedriver/tests/trace_writer.h"

namespace {

class Processes : public DriverTest {};

TEST_F(Processes, ShareOneTraceFileWithoutLosingText) {
    const int kProcesses = 4, kThreads = 3, kRequests = 200;
    std::vector<PROCESS_INFORMATION> children;
    WriterOptions options;
    options.threads = kThreads;
    options.requests = kRequests;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, kProcesses, options, &children));
    EXPECT_EQ(0, awaitTraceWriters(&children, 120000));

    // Each connection's lines are exactly its own, in order; a time that
    // another writer's text came before stands on a line of its own tag.
    const std::string all = trace();
    size_t expected = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            const DbiCallBlock* b = reinterpret_cast<const DbiCallBlock*>(blockAddress(p, t));
            std::vector<std::string> lines = {tag(b) + "OPEN CURSOR: (0 MilliSeconds)"};
            lines.insert(lines.end(), kRequests, tag(b) + "COMMIT: (0 MilliSeconds)");
            lines.push_back(tag(b) + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)");
            EXPECT_EQ(lines, connectionLines(all, tag(b))) << "process " << p << " thread " << t;
            for (const std::string& line : lines) expected += 2 + line.size();
            expected += banner().size();
        }
    EXPECT_EQ(expected, foldTimeLines(all).size());
}

}  // namespace
