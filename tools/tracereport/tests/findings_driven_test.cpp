// The findings of traces the built QVTRC90.dll writes: for each kind a
// session of one connection that plants the pattern with known times (the
// driver's tick count answered; for the two transaction kinds its clock and
// counter too, with [QVTRACE] TimeStamps=1), found by the report with
// exactly its count and time; the same work done as the finding's change
// says gives none.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/clock_answers.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/tests/report_run.h"

using tracereport::JsonValue;

namespace {

// What the next request answers and how long it takes.
struct Next {
    DWORD ms = 0;
    bool second = false;  // the next tick read is the one after the call
    DWORD base = 100000;
    int rows = 0, fetched = 0;  // rows the fetches of the statement deliver
    bool fail = false;
} next;

DWORD WINAPI ticks() {
    next.second = !next.second;
    if (next.second) return next.base;
    next.base += 100000;
    return next.base - 100000 + next.ms;
}

int32_t answer(DbiCallBlock* b, void*) {
    if (next.fail) {
        b->errorCode = -1;
        b->driverReturnCode = 942;
        strcpy(b->errorText, "E942: table or view does not exist");
    } else if (b->command == DBI_FETCHNEXT && next.fetched++ >= next.rows) {
        b->errorCode = 100;
    } else if (b->command == DBI_GET_AFFECTED_ROWS) {
        b->resultValue = 1;
    }
    return 0;
}

// One value bound as the runtime lays it out.
struct BoundValue {
    struct {
        DbiInputParm parm;
        char idRest[15];
    } record;
    char value[16] = "";
    DbiListNode node;
    DbiList list;
    void set(int v) {
        snprintf(value, sizeof value, "%d", v);
        record.parm.length = (int32_t)strlen(value);
    }
    BoundValue() {
        memset(&record, 0, sizeof record);
        memset(&node, 0, sizeof node);
        memset(&list, 0, sizeof list);
        record.parm.value = value;
        record.parm.valueType = DBI_TYPE_VCHAR;
        strcpy(record.parm.id, "id");
        node.item = &record.parm;
        list.head = list.tail = &node;
        list.count = 1;
    }
};

// A connection's requests through the driver (or, dry, only their times):
// each request takes its ms; with stamps, the clock moves on by them and
// by the pauses, and each start and duration is kept to be answered.
class Session {
public:
    Session(DriverEntry driver, DbiCallBlock* block) : driver_(driver), b_(block) {
        columns_.name = const_cast<char*>("ID");
        columns_.valueType = DBI_TYPE_LONG;
        columns_.value = &row_;
    }
    std::vector<uint64_t> starts, durations;  // ms of each request

    Session& request(int32_t command, DWORD ms, const char* text = nullptr) {
        b_->command = command;
        b_->requestText = const_cast<char*>(text);
        b_->requestData =
            command == DBI_PREPARE_WITHPARM || command == DBI_BIND_FOR_INPUT_PARMS ? &bound_.list : nullptr;
        starts.push_back(clockMs_), durations.push_back(ms);
        clockMs_ += ms;
        next.ms = ms;
        if (driver_ != nullptr) driver_(b_);
        b_->requestText = nullptr;
        b_->requestData = nullptr;
        return *this;
    }
    Session& connect() {
        char user[] = "ann", database[] = "sales", server[] = "db1";
        b_->userId = user, b_->databaseName = database, b_->serverName = server;
        request(DBI_CONNECT, 1);
        b_->userId = b_->databaseName = b_->serverName = nullptr;
        return *this;
    }
    Session& bind(int value, DWORD ms) { return bound_.set(value), request(DBI_BIND_FOR_INPUT_PARMS, ms); }
    Session& prepareBound(const char* text, int value, DWORD ms) {
        return bound_.set(value), request(DBI_PREPARE_WITHPARM, ms, text);
    }
    // A select's execute, then its rows fetched one a request, each of ms,
    // and the end of the rows (0 ms).
    Session& select(DWORD executeMs, int rows, DWORD fetchMs) {
        TestList list({&columns_});
        b_->selectColumns = list.get();
        request(DBI_EXECUTE, executeMs);
        next.rows = rows, next.fetched = 0;
        for (int r = 0; r < rows; ++r) row_ = r, request(DBI_FETCHNEXT, fetchMs);
        request(DBI_FETCHNEXT, 0);
        b_->selectColumns = nullptr;
        return *this;
    }
    Session& failing(const char* text, DWORD ms) {
        next.fail = true;
        request(DBI_PREPARE, ms, text);
        next.fail = false;
        return *this;
    }
    Session& pause(DWORD ms) { return clockMs_ += ms, *this; }
    void end() { request(DBI_DISCONNECT, 1).request(DBI_SHUTDOWN_INTERFACE, 1); }

private:
    DriverEntry driver_;
    DbiCallBlock* b_;
    BoundValue bound_;
    DbiColumnDesc columns_ = {};
    int32_t row_ = 0;
    uint64_t clockMs_ = 0;
};

using Play = std::function<void(Session&)>;

// The sessions: the pattern, and the same work as the change says.
void loop(Session& s) {  // six orders, then one customer select for each
    s.request(DBI_PREPARE, 2, "SELECT id FROM orders").select(2, 6, 1);
    s.request(DBI_PREPARE, 1, "SELECT name FROM customers WHERE id = ?");
    for (int i = 0; i < 6; ++i) s.bind(100 + i, 1).select(5, 1, 3);
}
void loopJoined(Session& s) {
    s.request(DBI_PREPARE, 2, "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.customer")
        .select(2, 6, 1);
}
void reprepare(Session& s) {
    for (int i = 0; i < 6; ++i) s.prepareBound("INSERT INTO t (id) VALUES (?)", i, 10).request(DBI_EXECUTE, 6);
}
void preparedOnce(Session& s) {
    s.prepareBound("INSERT INTO t (id) VALUES (?)", 0, 10).request(DBI_EXECUTE, 6);
    for (int i = 1; i < 3; ++i) s.bind(i, 1).request(DBI_EXECUTE, 6);
}
const char* const kLiteralTexts[] = {"SELECT a FROM t WHERE id = 0", "SELECT a FROM t WHERE id = 1",
                                     "SELECT a FROM t WHERE id = 2", "SELECT a FROM t WHERE id = 3",
                                     "SELECT a FROM t WHERE id = 4", "SELECT a FROM t WHERE id = 5"};
void literals(Session& s) {
    for (const char* text : kLiteralTexts) s.request(DBI_PREPARE, 4, text).request(DBI_EXECUTE, 6);
}
void boundValues(Session& s) {
    s.prepareBound("SELECT a FROM t WHERE id = ?", 0, 4).request(DBI_EXECUTE, 6);
    for (int i = 1; i < 3; ++i) s.bind(i, 1).request(DBI_EXECUTE, 6);
}
void repeated(Session& s) {
    for (int i = 0; i < 6; ++i) s.request(DBI_PREPARE, 4, "SELECT a FROM t WHERE id = 7").select(5, 1, 1);
}
void askedOnce(Session& s) { s.request(DBI_PREPARE, 4, "SELECT a FROM t WHERE id = 7").select(5, 1, 1); }
void rowAtATime(Session& s) { s.request(DBI_PREPARE, 0, "SELECT a FROM big").select(0, 101, 1); }
void fewRows(Session& s) { s.request(DBI_PREPARE, 0, "SELECT a FROM big").select(0, 20, 1); }
const char* const kInserts[] = {"INSERT INTO t VALUES (0)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
                                "INSERT INTO t VALUES (3)", "INSERT INTO t VALUES (4)", "INSERT INTO t VALUES (5)",
                                "INSERT INTO t VALUES (6)", "INSERT INTO t VALUES (7)", "INSERT INTO t VALUES (8)",
                                "INSERT INTO t VALUES (9)", "INSERT INTO t VALUES (10)"};
void commitPerRow(Session& s) {
    for (const char* text : kInserts) s.request(DBI_RUNTIME_EXECUTE, 1, text).request(DBI_COMMIT, 5);
}
void commitOnce(Session& s) {
    for (int i = 0; i < 3; ++i) s.request(DBI_RUNTIME_EXECUTE, 1, kInserts[i]);
    s.request(DBI_COMMIT, 5);
}
void errorLoop(Session& s) {
    for (int i = 0; i < 6; ++i) s.failing("SELECT * FROM archive", 2);
}
void failedOnce(Session& s) { s.failing("SELECT * FROM archive", 2).request(DBI_PREPARE, 2, "SELECT * FROM orders"); }
void longTransaction(Session& s) {
    s.request(DBI_RUNTIME_EXECUTE, 1, "UPDATE t SET a = 1").pause(6000).request(DBI_COMMIT, 1);
}
void idleInTransaction(Session& s) {
    for (int i = 0; i < 2; ++i) s.request(DBI_RUNTIME_EXECUTE, 1, "UPDATE t SET a = 1").pause(1500);
    s.request(DBI_COMMIT, 1);
}
void pauseOutside(Session& s) {
    s.request(DBI_RUNTIME_EXECUTE, 1, "UPDATE t SET a = 1").request(DBI_COMMIT, 1).pause(6000);
    s.request(DBI_RUNTIME_EXECUTE, 1, "UPDATE t SET a = 2").request(DBI_COMMIT, 1);
}

const int64_t kFrequency = 10000000;

// The session through the driver into a trace file of its own.
std::string write(const std::string& name, const Play& play, bool stamped) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const std::string path =
        std::string(dir) + "tracereport-found-" + std::to_string(GetCurrentProcessId()) + "-" + name + ".log";
    DeleteFileA(path.c_str());
    TestBlock* dryBlock = newTestBlock("TRACE SCRIPT");
    Session dry(nullptr, &dryBlock->block);
    dry.connect(), play(dry), dry.end();
    delete dryBlock;

    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = ticks;
    fakes.profileInt = askedStampSettings;
    askTimeStamps(stamped ? 1 : 0);
    const TraceDriver driver = loadTraceDriver(fakes);
    EXPECT_NE(driver.module, nullptr);
    if (driver.module == nullptr) return path;
    resetClockAnswers();
    if (stamped) {
        std::vector<uint64_t> clock;
        std::vector<int64_t> counter;
        const uint64_t start = fileTimeOf(2026, 12, 20, 10, 0, 0, 0);
        for (size_t k = 0; k < dry.starts.size(); ++k) {
            clock.push_back(start + dry.starts[k] * 10000);
            counter.push_back((int64_t)dry.starts[k] * 10000);
            counter.push_back((int64_t)(dry.starts[k] + dry.durations[k]) * 10000);
        }
        answerClock(clock);
        answerCounter(counter, kFrequency);
        answerTimeZone({0, 0, 0, TIME_ZONE_ID_UNKNOWN});
        EXPECT_TRUE(patchClockImports(driver.module));
    }
    rtTestSetSetting("database", "DBTraceFile", path.c_str());
    rtTestSetDateTime("12/20/2026", "10:00:00");
    scriptSetHandler(answer, nullptr);
    TestBlock* b = newTestBlock("TRACE SCRIPT");
    Session s(driver.dispatcher, &b->block);
    s.connect(), play(s), s.end();
    delete b;
    resetClockAnswers();
    askTimeStamps(0);  // the driver stays loaded: the tests after these write without stamps
    return path;
}

struct Case {
    const char* kind;
    Play pattern, changed;
    bool stamped;
    uint64_t count, ms, us;  // us: of a stamped trace
    size_t statements;
};

// Each kind: its pattern found once with its figures, nothing else; the
// changed session: no finding at all.
TEST(FoundInDrivenTraces, EachKindWithItsFiguresAndNoneOnceChanged) {
    const Case cases[] = {
        // 1 (prepare) + 6 x (1 bind + 5 execute + 3 fetch + 0 end).
        {"loop", loop, loopJoined, false, 6, 55, 0, 2},
        // The prepares' time: 6 x 10.
        {"reprepare", reprepare, preparedOnce, false, 6, 60, 0, 1},
        // 6 texts x (4 + 6).
        {"literals", literals, boundValues, false, 6, 60, 0, 1},
        // 6 x (4 + 5 + 1 + 0).
        {"repeated", repeated, askedOnce, false, 6, 60, 0, 1},
        // 101 rows a request each of 1 ms, and the end: 102 fetches.
        {"row-at-a-time", rowAtATime, fewRows, false, 102, 101, 0, 1},
        // 11 commits of 5 ms, each after one insert.
        {"commit-per-row", commitPerRow, commitOnce, false, 11, 55, 0, 1},
        // 6 failing prepares of 2 ms.
        {"error-loop", errorLoop, failedOnce, false, 6, 12, 0, 1},
        // 1 ms update, 6 s pause, 1 ms commit.
        {"long-transaction", longTransaction, pauseOutside, true, 1, 6002, 6002000, 0},
        // Two pauses of 1.5 s after updates.
        {"idle-in-transaction", idleInTransaction, pauseOutside, true, 2, 3000, 3000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (bool planted : {true, false}) {
            const std::string trace =
                write(std::string(c.kind) + (planted ? "" : "-changed"), planted ? c.pattern : c.changed, c.stamped);
            const std::string json = trace + ".json";
            std::string out, err;
            ASSERT_EQ(tracetest::run({"--json", json, trace}, out, err), 0) << err;
            JsonValue doc;
            std::string error;
            ASSERT_TRUE(JsonValue::parse(readText(json), doc, error)) << error;
            const JsonValue* list = doc.find("findings");
            ASSERT_NE(list, nullptr);
            std::string found;
            for (const JsonValue& f : list->items()) found += f.find("kind")->text() + " ";
            if (!planted) {
                EXPECT_TRUE(list->items().empty()) << "changed: " << found << "\n" << readText(trace);
            } else {
                // A long transaction is idle as well.
                const size_t expected = std::string(c.kind) == "long-transaction" ? 2 : 1;
                ASSERT_EQ(list->items().size(), expected) << found << "\n" << readText(trace);
                const JsonValue& f = list->items()[0];
                EXPECT_EQ(f.find("kind")->text(), c.kind) << found;
                EXPECT_EQ(f.find("count")->count(), c.count) << readText(trace);
                EXPECT_EQ(f.find("ms")->count(), c.ms) << readText(trace);
                if (c.stamped) {
                    ASSERT_NE(f.find("us"), nullptr);
                    EXPECT_EQ(f.find("us")->count(), c.us);
                }
                EXPECT_EQ(f.find("statements")->items().size(), c.statements);
            }
            if (!HasFailure()) DeleteFileA(trace.c_str()), DeleteFileA(json.c_str());
        }
    }
}

}  // namespace
