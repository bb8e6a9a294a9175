// The report over traces that the built QVTRC90.dll writes: a session driven
// request by request with known times and outcomes, and the file that
// several processes write at once. What the report counts must be what was
// driven: every request once, with its time, error and results.
#include <numeric>

#include "tools/tracereport/reader.h"
#include "tracedriver/tests/harness.h"
#include "tracedriver/tests/session_script.h"
#include "tracedriver/tests/trace_writer.h"

using tracereport::Model;
using tracereport::Problem;

namespace {

class Driven : public DriverTest {
protected:
    Model read() {
        Model m;
        tracereport::TraceReader reader(m, "trace.log");
        std::string text = trace();
        // In pieces of an odd size, as a stream would bring them.
        for (size_t i = 0; i < text.size(); i += 4093) reader.feed(text.data() + i, std::min<size_t>(4093, text.size() - i));
        reader.finish();
        return m;
    }
    static uint64_t problems(const Model& m) {
        uint64_t n = 0;
        for (int i = 0; i < tracereport::kProblemKinds; ++i) n += m.problemCounts()[i];
        return n;
    }
    // The first places the reader could not place, for a failure's message.
    static std::string places(const Model& m) {
        std::string s;
        for (size_t i = 0; i < m.problemPlaces().size() && i < 8; ++i) {
            const auto& p = m.problemPlaces()[i];
            s += "\n  line " + std::to_string(p.place.line) + ": " + tracereport::problemName(p.kind) + ": " + p.excerpt;
        }
        return s;
    }
    static const tracereport::StatementStats* statement(const Model& m, const std::string& prefix) {
        for (const auto& s : m.statements())
            if (s.fingerprint.compare(0, prefix.size(), prefix) == 0) return &s;
        return nullptr;
    }
};

TEST_F(Driven, SessionFiguresAreTheOnesDriven) {
    SessionScript script;
    DbiCallBlock* b = newBlock();
    onRequest([&script](DbiCallBlock* block) { script.answer(block); });
    // Step i takes 10 * (i + 1) ms: the tick count before and after each call.
    std::vector<DWORD> ticks;
    std::vector<uint64_t> took;
    for (size_t i = 0; i < script.steps(); ++i) {
        took.push_back(10 * (i + 1));
        ticks.push_back((DWORD)(100000 * (i + 1)));
        ticks.push_back((DWORD)(100000 * (i + 1) + took.back()));
    }
    setTicks(ticks);
    for (size_t i = 0; i < script.steps(); ++i) {
        script.layOut(b, i);
        call(b, script.command(i));
    }
    ASSERT_EQ(tickReads(), (int)ticks.size());

    Model m = read();
    EXPECT_EQ(problems(m), 0u);
    EXPECT_EQ(m.requests(), script.steps());
    EXPECT_EQ(m.ms(), std::accumulate(took.begin(), took.end(), uint64_t(0)));
    EXPECT_EQ(m.sessionCount(), 1u);
    EXPECT_EQ(m.firstTime(), "2026-12-20 05:06");
    ASSERT_EQ(m.connections().size(), 1u);
    const auto& c = m.connections()[0];
    EXPECT_EQ(c.info.tag, tag(b).substr(1, tag(b).size() - 4));
    EXPECT_EQ(c.info.dbms, "TRACE SCRIPT");
    EXPECT_EQ(c.info.user, "ann");
    EXPECT_EQ(c.info.database, "sales");
    EXPECT_EQ(c.info.server, "db1");
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(c.requests, script.steps());

    // The commit failed, and nothing else.
    EXPECT_EQ(m.errors(), 1u);
    ASSERT_EQ(m.errorGroups().size(), 1u);
    const auto& e = m.errorGroups()[0];
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.rc, 942);
    EXPECT_EQ(e.message, "E942: table or view does not exist");
    EXPECT_EQ(e.kind, "COMMIT");
    EXPECT_EQ(m.kinds().at("COMMIT").ms, took[10]);

    // The prepared statement gets its describe, fetches, bind columns, rows
    // affected and column count: steps 1 to 7, one call.
    const auto* select = statement(m, "select name, qty from orders where owner = :who and qty > :min");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->calls, 1u);
    EXPECT_EQ(select->ms, took[1] + took[2] + took[3] + took[4] + took[5] + took[6] + took[7]);
    EXPECT_EQ(select->rows, 1u + 1u + 42u);  // a fetched row, a row of bound values, 42 affected
    // The statement of 6000 characters, kept cut, and the procedure call.
    const auto* wide = statement(m, "select cccc");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->ms, took[8]);
    EXPECT_LE(wide->example.size(), tracereport::Limits::text);
    const auto* procedure = statement(m, "execute remote procedure sp_orders");
    ASSERT_NE(procedure, nullptr);
    EXPECT_EQ(procedure->ms, took[9]);
}

// Starts trace_writer.exe once for each process index, all at once, on the
// test's trace file, and waits for them.
void writeAtOnce(const std::string& trace, const std::vector<int>& indexes, int threads, int requests) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string program = self;
    program = program.substr(0, program.find_last_of('\\') + 1) + "trace_writer.exe";
    std::vector<PROCESS_INFORMATION> children;
    for (int index : indexes) {
        std::string command = "trace_writer.exe \"" + trace + "\" " + std::to_string(index) + " " +
                              std::to_string(threads) + " " + std::to_string(requests);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        children.push_back(pi);
    }
    for (PROCESS_INFORMATION& pi : children) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

TEST_F(Driven, ManyProcessesOnOneFileEveryRequestOnce) {
    const int kThreads = 3, kRequests = 150;
    const std::vector<int> indexes = {0, 1, 2, 3};
    writeAtOnce(tracePath(), indexes, kThreads, kRequests);
    Model m = read();
    const uint64_t connections = indexes.size() * kThreads;
    const uint64_t perConnection = kRequests + 2;  // open cursor, the commits, shutdown
    EXPECT_EQ(problems(m), 0u) << places(m);
    EXPECT_EQ(m.sessionCount(), connections);
    EXPECT_EQ(m.connectionCount(), connections);
    EXPECT_EQ(m.openConnections(), 0u);
    EXPECT_EQ(m.requests(), connections * perConnection);
    EXPECT_EQ(m.kinds().at("COMMIT").requests, connections * kRequests);
    for (const auto& c : m.connections()) {
        EXPECT_EQ(c.requests, perConnection) << c.info.tag;
        EXPECT_TRUE(c.closed) << c.info.tag;
        EXPECT_FALSE(c.shared) << c.info.tag;
        EXPECT_NE(c.info.session, -1) << c.info.tag;
    }
}

TEST_F(Driven, TwoProcessesWithTheSameTagsAreSeenAndTheirRecordsCounted) {
    const int kThreads = 3, kRequests = 150;
    writeAtOnce(tracePath(), {5, 5}, kThreads, kRequests);
    Model m = read();
    EXPECT_GT(m.problemCounts()[(int)Problem::sharedTag], 0u);
    EXPECT_EQ(m.problemCounts()[(int)Problem::unplacedLine], 0u) << places(m);
    EXPECT_EQ(m.sessionCount(), 2u * kThreads);
    EXPECT_EQ(m.kinds().at("COMMIT").requests, 2u * kThreads * kRequests);
    EXPECT_EQ(m.kinds().at("OPEN CURSOR").requests, 2u * kThreads);
    EXPECT_EQ(m.kinds().at("SHUTDOWN DATABASE INTERFACE").requests, 2u * kThreads);
    EXPECT_EQ(m.requests(), 2u * kThreads * (kRequests + 2));
}

}  // namespace
