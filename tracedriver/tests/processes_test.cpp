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

    std::string all = trace();
    size_t expected = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            const DbiCallBlock* b = reinterpret_cast<const DbiCallBlock*>(blockAddress(p, t));
            std::string open = opener(b) + "OPEN CURSOR:" + " (0 MilliSeconds)";
            std::string commit = opener(b) + "COMMIT:" + " (0 MilliSeconds)";
            std::string end = opener(b) + "SHUTDOWN DATABASE INTERFACE:" + " (0 MilliSeconds)";
            expected += banner().size() + open.size() + kRequests * commit.size() + end.size();
            // Every request record is whole: its tag is followed by the rest of it.
            size_t count = 0, whole = 0;
            for (size_t at = all.find(opener(b)); at != std::string::npos; at = all.find(opener(b), at + 1)) {
                ++count;
                std::string rest = all.substr(at + opener(b).size(), 28);
                if (rest.compare(0, 7, "COMMIT:") == 0 || rest.compare(0, 12, "OPEN CURSOR:") == 0 ||
                    rest == "SHUTDOWN DATABASE INTERFACE:")
                    ++whole;
            }
            EXPECT_EQ((size_t)kRequests + 2, count) << "process " << p << " thread " << t;
            EXPECT_EQ(count, whole) << "process " << p << " thread " << t;
        }
    EXPECT_EQ(expected, all.size());
}

}  // namespace
