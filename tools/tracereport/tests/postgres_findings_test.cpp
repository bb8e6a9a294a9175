// The findings against a real PostgreSQL server (started by
// tests/postgres/run.sh, its connect string in QVVM90_CONNECT and its log in
// QVVM90_PG_LOG): a workload with each pattern planted, traced through TRACE
// ODBC with time stamps, and each finding's count set against what the
// server itself counted: pg_stat_statements' calls and rows, its log's
// errors, and what pg_stat_activity showed of the transactions while they
// waited. An ordinary workload gives no finding.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "testbed/support/requests.h"
#include "testbed/support/unix_path.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/tests/report_run.h"

using tracereport::JsonValue;

namespace {

// Every kind's count threshold as by default, no time needed (a local
// server answers in well under the default times); the transactions' times
// those the workload waits beyond.
const std::vector<std::string> kThresholds = {
    "--find", "loop=5/0",       "--find", "reprepare=5/0",           "--find", "literals=5/0",
    "--find", "repeated=5/0",   "--find", "row-at-a-time=100/0",     "--find", "commit-per-row=10/0",
    "--find", "error-loop=5/0", "--find", "long-transaction=0/1000", "--find", "idle-in-transaction=0/500"};

class PostgresFindings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DriverFakes fakes;
        fakes.messageBox = noBox;
        fakes.profileInt = askedStampSettings;
        askTimeStamps(1);
        entry_ = loadTraceDriver(fakes).dispatcher;
        ASSERT_NE(nullptr, entry_);
    }
    void SetUp() override {
        const char* connect = getenv("QVVM90_CONNECT");
        if (connect == nullptr || *connect == 0) GTEST_SKIP() << "no server: run through tests/postgres/run.sh";
        connect_ = connect;
        trace_ = scratchFolder("postgres-findings") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                 ".log";
        DeleteFileA(trace_.c_str());
        rtTestSetSetting("database", "DBTraceFile", trace_.c_str());
    }
    // The report's findings of the trace, by kind.
    std::map<std::string, JsonValue> findings() {
        std::map<std::string, JsonValue> byKind;
        const std::string json = trace_ + ".json";
        std::vector<std::string> args = kThresholds;
        args.insert(args.end(), {"--json", json, trace_});
        std::string out, err;
        EXPECT_EQ(tracetest::run(args, out, err), 0) << err;
        JsonValue doc;
        std::string error;
        EXPECT_TRUE(JsonValue::parse(readText(json), doc, error)) << error;
        const JsonValue* list = doc.find("findings");
        if (list == nullptr) return byKind;
        for (const JsonValue& f : list->items()) {
            EXPECT_EQ(byKind.count(f.find("kind")->text()), 0u)
                << "twice: " << f.find("kind")->text() << " (" << f.find("first")->text() << ")";
            byKind[f.find("kind")->text()] = f;
        }
        return byKind;
    }
    // A select prepared, described, executed and fetched to its end.
    static void select(DriverConnection& c, const char* text) {
        ASSERT_EQ(0, c.send(DBI_PREPARE, text)) << text << ": " << c->errorText;
        ASSERT_EQ(0, c.send(DBI_DESCRIBE)) << c->errorText;
        ASSERT_EQ(0, c.send(DBI_EXECUTE)) << c->errorText;
        int rows = 0;
        while (c.send(DBI_FETCHNEXT) == 0) ASSERT_LT(++rows, 10000);
    }

    static DriverEntry entry_;
    std::string connect_, trace_;
};
DriverEntry PostgresFindings::entry_ = nullptr;

// The whole number after "\t<name>=" in the trace's fetched rows, from at on.
uint64_t fetched(const std::string& trace, const std::string& name, size_t at = 0) {
    const size_t found = trace.find("\t" + name + "=", at);
    if (found == std::string::npos) return UINT64_MAX;
    return strtoull(trace.c_str() + found + name.size() + 2, nullptr, 10);
}

uint64_t countOf(const std::string& text, const std::string& piece) {
    uint64_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

uint64_t figure(const JsonValue& f, const char* name) {
    const JsonValue* v = f.find(name);
    return v != nullptr && v->isCount() ? v->count() : UINT64_MAX;
}

TEST_F(PostgresFindings, EachPlantedPatternCountsWhatTheServerCounted) {
    {
        DriverConnection a(entry_, "TRACE ODBC");
        ASSERT_EQ(0, a.connect(connect_)) << a->errorText;
        const char* const setup[] = {
            "CREATE EXTENSION IF NOT EXISTS pg_stat_statements",
            "CREATE TABLE orders (id integer)",
            "INSERT INTO orders SELECT g FROM generate_series(1, 6) g",
            "CREATE TABLE customers (id integer, name varchar(20))",
            "INSERT INTO customers SELECT g, 'c' || g FROM generate_series(1, 6) g",
            "CREATE TABLE reprep (id integer)",
            "CREATE TABLE lit (id integer, a integer)",
            "CREATE TABLE rep (id integer, v integer)",
            "CREATE TABLE big (a integer)",
            "INSERT INTO big SELECT g FROM generate_series(1, 101) g",
            "CREATE TABLE batch (id integer)",
        };
        for (const char* s : setup) ASSERT_EQ(0, a.run(s)) << s << ": " << a->errorText;
        ASSERT_EQ(0, a.send(DBI_COMMIT)) << a->errorText;
        ASSERT_EQ(0, a.run("SELECT pg_stat_statements_reset()")) << a->errorText;

        // commit-per-row: 11 inserts, each committed. (Values are bound as
        // texts: the trace shows those, and the report tells them apart.)
        for (int i = 0; i < 11; ++i) {
            InputValues id;
            id.text("id", std::to_string(i).c_str());
            ASSERT_EQ(0, a.send(i == 0 ? DBI_PREPARE_WITHPARM : DBI_BIND_FOR_INPUT_PARMS,
                                i == 0 ? "INSERT INTO batch VALUES (CAST(? AS integer))" : nullptr, id.list()))
                << a->errorText;
            ASSERT_EQ(0, a.send(DBI_EXECUTE)) << a->errorText;
            ASSERT_EQ(0, a.send(DBI_COMMIT)) << a->errorText;
        }
        // loop: the six orders, then each one's customer, bound anew.
        select(a, "SELECT id FROM orders ORDER BY id");
        InputValues first;
        first.text("id", "1");
        ASSERT_EQ(
            0, a.send(DBI_PREPARE_WITHPARM, "SELECT name FROM customers WHERE id = CAST(? AS integer)", first.list()));
        ASSERT_EQ(0, a.send(DBI_DESCRIBE)) << a->errorText;
        for (int i = 1; i <= 6; ++i) {
            InputValues id;
            id.text("id", std::to_string(i).c_str());
            if (i > 1) {
                ASSERT_EQ(0, a.send(DBI_BIND_FOR_INPUT_PARMS, nullptr, id.list())) << a->errorText;
            }
            ASSERT_EQ(0, a.send(DBI_EXECUTE)) << a->errorText;
            while (a.send(DBI_FETCHNEXT) == 0) {}
        }
        // reprepare: one insert prepared six times.
        for (int i = 0; i < 6; ++i) {
            InputValues id;
            id.text("id", std::to_string(i).c_str());
            ASSERT_EQ(0,
                      a.send(DBI_PREPARE_WITHPARM, "INSERT INTO reprep (id) VALUES (CAST(? AS integer))", id.list()));
            ASSERT_EQ(0, a.send(DBI_EXECUTE)) << a->errorText;
        }
        // literals: six texts of one shape; repeated: one text six times.
        for (int i = 0; i < 6; ++i) {
            const std::string text = "SELECT a FROM lit WHERE id = " + std::to_string(i);
            ASSERT_EQ(0, a.run(text.c_str())) << a->errorText;  // not fetched: else a loop as well
        }
        for (int i = 0; i < 6; ++i) select(a, "SELECT v FROM rep WHERE id = 7");
        // row-at-a-time: 101 rows, one a request.
        select(a, "SELECT a FROM big ORDER BY a");
        // error-loop: a table that is not there, six times.
        for (int i = 0; i < 6; ++i) {
            EXPECT_NE(0, a.run("SELECT * FROM archive"));
            ASSERT_EQ(0, a.send(DBI_ROLLBACK)) << a->errorText;
        }
        // What the server counted.
        select(a, "SELECT (SELECT sum(calls) FROM pg_stat_statements WHERE query LIKE 'SELECT name FROM customers%')"
                  "::integer AS loop_calls, (SELECT sum(calls) FROM pg_stat_statements WHERE query LIKE "
                  "'INSERT INTO reprep%')::integer AS reprepare_calls, (SELECT sum(calls) FROM pg_stat_statements "
                  "WHERE query LIKE 'SELECT a FROM lit%')::integer AS literal_calls, (SELECT sum(calls) FROM "
                  "pg_stat_statements WHERE query LIKE 'SELECT v FROM rep%')::integer AS repeated_calls, (SELECT "
                  "sum(rows) FROM pg_stat_statements WHERE query LIKE 'SELECT a FROM big%')::integer AS big_rows, "
                  "(SELECT sum(calls) FROM pg_stat_statements WHERE query LIKE 'SELECT a FROM big%')::integer AS "
                  "big_calls, (SELECT sum(calls) FROM pg_stat_statements WHERE upper(query) = 'COMMIT')::integer AS "
                  "commit_calls");
        a.send(DBI_DISCONNECT);
        a.send(DBI_SHUTDOWN_INTERFACE);
    }
    // The transactions: one that waits 1.3 s, one that waits twice 0.7 s;
    // in each wait another connection asks the server what it sees.
    {
        DriverConnection b(entry_, "TRACE ODBC"), watch(entry_, "TRACE ODBC");
        ASSERT_EQ(0, b.connect(connect_)) << b->errorText;
        ASSERT_EQ(0, watch.connect(connect_)) << watch->errorText;
        const DWORD waits[2][2] = {{1300, 0}, {700, 700}};
        for (const auto& w : waits) {
            for (DWORD ms : w) {
                if (ms == 0) continue;
                ASSERT_EQ(0, b.send(DBI_RUNTIME_EXECUTE, "UPDATE batch SET id = id")) << b->errorText;
                Sleep(ms);
                select(watch, "SELECT (extract(epoch FROM now() - xact_start) * 1000)::integer AS open_ms FROM "
                              "pg_stat_activity WHERE state = 'idle in transaction' AND query LIKE 'UPDATE batch%'");
                ASSERT_EQ(0, watch.send(DBI_ROLLBACK));
            }
            ASSERT_EQ(0, b.send(DBI_COMMIT)) << b->errorText;
        }
        b.send(DBI_DISCONNECT);
        watch.send(DBI_DISCONNECT);
        b.send(DBI_SHUTDOWN_INTERFACE);
    }

    const std::string trace = readText(trace_);
    std::map<std::string, JsonValue> found = findings();
    for (const char* kind : {"loop", "reprepare", "literals", "repeated", "row-at-a-time", "commit-per-row",
                             "error-loop", "long-transaction", "idle-in-transaction"})
        ASSERT_EQ(found.count(kind), 1u) << kind << "\n" << trace;
    EXPECT_EQ(found.size(), 9u);
    // pg_stat_statements' calls (and rows) of each statement.
    const size_t counted = trace.find("loop_calls");
    EXPECT_EQ(figure(found["loop"], "count"), fetched(trace, "loop_calls", counted));
    EXPECT_EQ(figure(found["loop"], "sourceRows"), 6u);
    EXPECT_EQ(figure(found["reprepare"], "count"), fetched(trace, "reprepare_calls", counted));
    EXPECT_EQ(figure(found["literals"], "count"), fetched(trace, "literal_calls", counted));
    EXPECT_EQ(figure(found["repeated"], "count"), fetched(trace, "repeated_calls", counted));
    EXPECT_EQ(figure(found["row-at-a-time"], "rows"), fetched(trace, "big_rows", counted));
    EXPECT_EQ(figure(found["row-at-a-time"], "selects"), fetched(trace, "big_calls", counted));
    EXPECT_EQ(figure(found["row-at-a-time"], "count"), 102u);  // the 101 rows and the end
    EXPECT_EQ(figure(found["commit-per-row"], "count"), fetched(trace, "commit_calls", counted));
    EXPECT_EQ(fetched(trace, "loop_calls", counted), 6u);
    EXPECT_EQ(fetched(trace, "commit_calls", counted), 11u);
    // The server's log: the errors it answered.
    const char* log = getenv("QVVM90_PG_LOG");
    ASSERT_NE(log, nullptr);
    const std::string serverLog = readText(windowsPathOf(log));
    EXPECT_EQ(figure(found["error-loop"], "count"), countOf(serverLog, "relation \"archive\" does not exist"))
        << serverLog;
    // pg_stat_activity: each wait seen as idle in a transaction, the
    // transactions open as long as the findings say at least.
    std::vector<uint64_t> open;
    for (size_t at = trace.find("\topen_ms="); at != std::string::npos; at = trace.find("\topen_ms=", at + 1))
        open.push_back(fetched(trace, "open_ms", at));
    ASSERT_EQ(open.size(), 3u) << trace;
    EXPECT_EQ(figure(found["idle-in-transaction"], "count"), open.size());
    // Each transaction seen at its last wait open 1 s or longer: 1.3 s, then 0.7 and 1.4 s.
    uint64_t longOnes = 0;
    for (uint64_t ms : open) longOnes += ms >= 1000;
    EXPECT_EQ(longOnes, 2u);
    EXPECT_EQ(figure(found["long-transaction"], "count"), longOnes);
    EXPECT_GE(figure(found["long-transaction"], "ms"), *std::max_element(open.begin(), open.end()));
}

// The same kinds of work done as the findings' changes say: none found.
TEST_F(PostgresFindings, AnOrdinaryWorkloadGivesNone) {
    {
        DriverConnection c(entry_, "TRACE ODBC");
        ASSERT_EQ(0, c.connect(connect_)) << c->errorText;
        ASSERT_EQ(0, c.run("CREATE TABLE plain_orders (id integer, customer integer)")) << c->errorText;
        ASSERT_EQ(0, c.run("CREATE TABLE plain_customers (id integer, name varchar(20))")) << c->errorText;
        InputValues first;
        first.number("id", 1);
        ASSERT_EQ(0,
                  c.send(DBI_PREPARE_WITHPARM, "INSERT INTO plain_orders (id, customer) VALUES (?, 1)", first.list()));
        ASSERT_EQ(0, c.send(DBI_EXECUTE)) << c->errorText;
        for (int i = 2; i <= 4; ++i) {
            InputValues id;
            id.text("id", std::to_string(i).c_str());
            ASSERT_EQ(0, c.send(DBI_BIND_FOR_INPUT_PARMS, nullptr, id.list())) << c->errorText;
            ASSERT_EQ(0, c.send(DBI_EXECUTE)) << c->errorText;
        }
        ASSERT_EQ(0, c.run("INSERT INTO plain_customers SELECT g, 'c' || g FROM generate_series(1, 4) g"));
        ASSERT_EQ(0, c.send(DBI_COMMIT)) << c->errorText;
        select(c, "SELECT o.id, c.name FROM plain_orders o JOIN plain_customers c ON c.id = o.customer");
        ASSERT_EQ(0, c.send(DBI_RUNTIME_EXECUTE, "UPDATE plain_orders SET customer = 2 WHERE id = 3"));
        ASSERT_EQ(0, c.send(DBI_COMMIT)) << c->errorText;
        c.send(DBI_DISCONNECT);
        c.send(DBI_SHUTDOWN_INTERFACE);
    }
    const std::map<std::string, JsonValue> found = findings();
    std::string kinds;
    for (const auto& kv : found) kinds += kv.first + " ";
    EXPECT_TRUE(found.empty()) << kinds << "\n" << readText(trace_);
}

}  // namespace
