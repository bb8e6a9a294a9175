// The client-server case, against the PostgreSQL server that run.sh started
// (its ODBC connect string in QVVM90_CONNECT): the sample session traced end
// to end and compared with its reviewed expected trace; a statement that
// takes a known time; a procedure call; bound values the server refuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/odbc_driver/odbc_driver.h"
#include "testbed/qvvm90/app_session.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "testbed/support/requests.h"
#include "testbed/support/trace_text.h"
#include "testbed/support/unix_path.h"

namespace {

// Runs the loaded trace driver against a live PostgreSQL server and checks both what its requests
// return and what it writes to the trace file. The suite loads the driver's entry once, and the
// tests share it. SetUp then gives each test an empty trace file, and TearDown checks that
// connections and heap blocks are back to where they began. Apart from the sample session, a test
// opens its own DriverConnection, sends requests in order and ends with DBI_SHUTDOWN_INTERFACE.
// Trace text is read only after that last request.
class Postgres : public ::testing::Test {
protected:
    // Runs before the first SetUp, so the driver is loaded even when the tests are then skipped
    // for want of a server.
    static void SetUpTestSuite() {
        DriverFakes fakes;
        fakes.messageBox = noBox;
        traceEntry_ = loadTraceDriver(fakes).dispatcher;
        ASSERT_NE(nullptr, traceEntry_);
    }

    void SetUp() override {
        const char* connect = getenv("QVVM90_CONNECT");
        // The skip leaves SetUp while connect_ is still empty. GoogleTest calls TearDown all the
        // same, and it takes the empty string as the sign that there is no baseline to compare
        // with.
        if (connect == nullptr || *connect == 0) GTEST_SKIP() << "no server: run through tests/postgres/run.sh";
        connect_ = connect;
        rtTestReset();
        folder_ = scratchFolder("postgres");
        tracePath_ = folder_ + "trace.log";
        // The file name is the same for every test, so an old file has to go first: a search of
        // the trace could otherwise hit a record from an earlier test.
        DeleteFileA(tracePath_.c_str());
        rtTestSetSetting("database", "DBTraceFile", tracePath_.c_str());
        // Heap blocks are compared with this count, not with zero, so blocks already held before
        // the test are not taken for leaks.
        heapBefore_ = jkTestOutstanding();
    }

    void TearDown() override {
        if (connect_.empty()) return;
        EXPECT_EQ(0, odbcOpenConnections());
        EXPECT_EQ(heapBefore_, jkTestOutstanding()) << "heap blocks left behind";
    }

    std::string trace() const { return readText(tracePath_); }
    std::string path(const char* name) const { return folder_ + name; }
    // "Port=NNNNN" of the connect string: the server's port changes from run to run.
    std::string portItem() const {
        size_t at = connect_.find("Port=");
        // Gives "Port=5433" from "Server=x;Port=5433;Uid=y", without the semicolon. If the item
        // comes last, find returns npos and the oversized length makes substr run to the end of
        // the string.
        return at == std::string::npos ? std::string() : connect_.substr(at, connect_.find(';', at) - at);
    }

    static DriverEntry traceEntry_;
    std::string connect_;
    std::string folder_;
    std::string tracePath_;
    LONG heapBefore_ = 0;
};
DriverEntry Postgres::traceEntry_ = nullptr;

TEST_F(Postgres, TheSessionWritesTheExpectedTrace) {
    EXPECT_EQ(kSessionOk, rtTestRunSession("TRACE ODBC", path("transcript.txt").c_str()));
    std::string expected = readText(windowsPathOf(EXPECTED_TRACE));
    // Stops here on an empty expected text, since an equally empty trace would otherwise pass as a
    // match.
    ASSERT_FALSE(expected.empty()) << "no expected trace at " << EXPECTED_TRACE;
    // Only the trace side is masked: the expected file has to hold the literal "Port=PORT". On a
    // mismatch the session's transcript is printed.
    EXPECT_EQ(expected, masked(trace(), portItem(), "Port=PORT")) << readText(path("transcript.txt"));
}

// The record of the request that follows the statement in the trace: its
// line up to the end.
std::string recordAfter(const std::string& trace, const std::string& statement, const char* request) {
    // The request is searched from the statement onward, so records of earlier requests of the
    // same kind are passed over. If either text is absent the result is empty, which the caller
    // has to check.
    size_t at = trace.find(statement);
    if (at == std::string::npos) return std::string();
    at = trace.find(request, at);
    if (at == std::string::npos) return std::string();
    return trace.substr(at, trace.find("\r\n", at) - at);
}

TEST_F(Postgres, AStatementThatTakesKnownTimeShowsItInItsRecord) {
    {
        // The inner scope ends the connection object before the trace is read below.
        DriverConnection block(traceEntry_, "TRACE ODBC");
        ASSERT_EQ(0, block.connect(connect_)) << block->errorText;
        ASSERT_EQ(0, block.run("SELECT pg_sleep(0.05)")) << block->errorText;
        ASSERT_EQ(0, block.send(DBI_DISCONNECT));
        block.send(DBI_SHUTDOWN_INTERFACE);
    }
    std::string record = recordAfter(trace(), "SELECT pg_sleep(0.05)", "EXECUTE: (");
    ASSERT_FALSE(record.empty()) << trace();
    // The trace times with the tick count, which under Wine moves in uneven
    // steps (measured: up to 9 ms); a 50 ms statement may show one step less.
    const unsigned long kTickStep = 16;
    // The record starts with "EXECUTE: (", so parsing begins at the digits and stops at the blank
    // after them: "EXECUTE: (51 MilliSeconds)" gives 51.
    unsigned long ms = strtoul(record.c_str() + strlen("EXECUTE: ("), nullptr, 10);
    // The lower limit is 50 - 16 = 34 ms. A record without digits parses as 0 and fails here too.
    EXPECT_GE(ms, 50ul - kTickStep) << record;
    EXPECT_LT(ms, 5000ul) << record;
    EXPECT_NE(std::string::npos, record.find(" MilliSeconds)")) << record;
}

TEST_F(Postgres, AProcedureCallGivesItsResultToFetch) {
    DriverConnection block(traceEntry_, "TRACE ODBC");
    ASSERT_EQ(0, block.connect(connect_)) << block->errorText;
    ASSERT_EQ(0, block.run("CREATE OR REPLACE FUNCTION doubled(n integer, label varchar) RETURNS varchar "
                           "AS $$ SELECT label || ':' || (n * 2) $$ LANGUAGE sql"))
        << block->errorText;
    InputValues arguments;  // a procedure argument carries its value as an input value does
    arguments.number("n", 21);
    arguments.text("label", "answer");
    // A remote procedure request takes the procedure's name from columnName. The cast is needed
    // because the field is a plain char*, while a literal must not be written to.
    block->columnName = const_cast<char*>("doubled");
    ASSERT_EQ(0, block.send(DBI_RPC_EXECUTE, nullptr, arguments.list())) << block->errorText;
    ASSERT_EQ(0, block.send(DBI_DESCRIBE));
    // The function returns a single value, and the describe after the call is expected to report
    // 1.
    EXPECT_EQ(1, block->resultValue);
    ASSERT_EQ(0, block.send(DBI_FETCHNEXT)) << block->errorText;
    EXPECT_EQ(ODBC_NO_MORE_ROWS, block.send(DBI_FETCHNEXT));
    // DDL is transactional in PostgreSQL, so a rollback also takes back a function created in the
    // same transaction.
    block.send(DBI_ROLLBACK);
    block.send(DBI_SHUTDOWN_INTERFACE);
    std::string written = trace();
    // The types stand in the order the arguments were added. The match ends at the opening
    // parenthesis, so what follows VCHAR is left unchecked.
    EXPECT_NE(std::string::npos, written.find("EXECUTE REMOTE PROCEDURE: doubled\r\n TYPE LONG \r\n TYPE VCHAR  ("))
        << written;
    EXPECT_NE(std::string::npos, written.find("\tdoubled=answer:42\r\n")) << written;
}

TEST_F(Postgres, AnArgumentByReferenceGetsTheValueTheProcedureGaveBack) {
    DriverConnection block(traceEntry_, "TRACE ODBC");
    ASSERT_EQ(0, block.connect(connect_)) << block->errorText;
    ASSERT_EQ(0, block.run("CREATE OR REPLACE FUNCTION twice(INOUT n integer, INOUT label varchar) "
                           "AS $$ SELECT n * 2, upper(label) || '!' $$ LANGUAGE sql"))
        << block->errorText;
    InputValues arguments;
    arguments.number("n", 21);
    arguments.text("label", "abcdef");  // room for 6 characters and the NUL
    DbiList* list = arguments.list();
    // Marks both arguments before the call, so that the procedure's results have somewhere to come
    // back to.
    for (DbiListNode* node = list->head; node != nullptr; node = node->next)
        static_cast<DbiProcArg*>(node->item)->byReference = 1;
    block->columnName = const_cast<char*>("twice");
    ASSERT_EQ(0, block.send(DBI_RPC_EXECUTE, nullptr, list)) << block->errorText;
    // The same items are now read as DbiInputParm, which relies on those fields lying at the front
    // of a procedure argument. Head and tail are n and label only as long as the list has exactly
    // these two arguments.
    const DbiInputParm* n = static_cast<const DbiInputParm*>(list->head->item);
    const DbiInputParm* label = static_cast<const DbiInputParm*>(list->tail->item);
    EXPECT_EQ(42, *static_cast<const int32_t*>(n->value));
    // The server gives back "ABCDEF!", 7 characters, but the buffer was sized for "abcdef", so the
    // exclamation mark is lost.
    EXPECT_STREQ("ABCDEF", static_cast<const char*>(label->value)) << "the text is cut to its room";
    EXPECT_EQ(0, label->nullFlag);
    block.send(DBI_ROLLBACK);
    block.send(DBI_SHUTDOWN_INTERFACE);
    EXPECT_NE(std::string::npos, trace().find(" TYPE LONG REFERENCE \r\n TYPE VCHAR REFERENCE ")) << trace();
}

// One column of the select, with the type code and type name that the describe has to report for
// it.
struct TypeCase {
    const char* expression;
    int32_t valueType;
    const char* dsnType;
};

// The runtime's type of each column of a select from the server, and the
// fetched value through the trace.
TEST_F(Postgres, TheServersTypesTakeTheRuntimesForms) {
    // The order matters: described columns are matched to these cases by position, and the
    // expected trace row at the end lists the values in the same order. A new case needs its value
    // added there.
    const TypeCase cases[] = {
        {"7::integer", DBI_TYPE_LONG, "int4"},
        {"-3::smallint", DBI_TYPE_INT, "int2"},
        {"12345678901::bigint", DBI_TYPE_DECIMAL, "int8"},
        {"12.50::numeric(6,2)", DBI_TYPE_DECIMAL, "numeric"},
        {"0.25::double precision", DBI_TYPE_FLOAT, "float8"},
        {"1.5::real", DBI_TYPE_FLOAT4, "float4"},
        {"'x'::char(3)", DBI_TYPE_CHAR, "char"},
        {"'text'::varchar(9)", DBI_TYPE_VCHAR, "varchar"},
        {"'2003-03-02'::date", DBI_TYPE_DATE, "date"},
        {"'14:05:09'::time", DBI_TYPE_TIME, "time"},
        {"'2003-03-15 14:05:09.000123'::timestamp", DBI_TYPE_DATETIME, "timestamp without time zone"},
        {"NULL::integer", DBI_TYPE_LONG, "int4"},
    };
    // No expression has an alias, so the server names the columns. A cast takes its type's name,
    // such as int4, but -3::smallint is a minus applied to a cast and comes out as ?column?.
    std::string select = "SELECT ";
    // "SELECT " is 7 characters long, so the first expression gets no comma before it.
    for (const TypeCase& c : cases) select += std::string(select.size() > 7 ? ", " : "") + c.expression;
    DriverConnection block(traceEntry_, "TRACE ODBC");
    ASSERT_EQ(0, block.connect(connect_)) << block->errorText;
    ASSERT_EQ(0, block.send(DBI_PREPARE, select.c_str())) << block->errorText;
    ASSERT_EQ(0, block.send(DBI_DESCRIBE));
    size_t i = 0;
    dbiWalkList(block->selectColumns, true, [&](void* item) {
        const DbiColumnDesc* d = static_cast<const DbiColumnDesc*>(item);
        // Keeps a surplus column from indexing past the end of the array.
        if (i >= sizeof cases / sizeof cases[0]) return;
        SCOPED_TRACE(cases[i].expression);
        EXPECT_EQ(cases[i].valueType, d->valueType);
        EXPECT_STREQ(cases[i].dsnType, d->dsnType);
        ++i;
    });
    // Fails if the describe gave fewer columns than were selected, which the checks inside the
    // walk can't notice.
    EXPECT_EQ(sizeof cases / sizeof cases[0], i);
    ASSERT_EQ(0, block.send(DBI_EXECUTE)) << block->errorText;
    ASSERT_EQ(0, block.send(DBI_FETCHNEXT)) << block->errorText;
    block.send(DBI_SHUTDOWN_INTERFACE);
    // the fetched row as the trace shows it (FLOAT and FLOAT4 values are not shown)
    EXPECT_NE(std::string::npos,
              trace().find("\tint4=7\t?column?=-3\tint8=12345678901\tnumeric=12.50\tfloat8=\tfloat4=\tbpchar=x  \t"
                           "varchar=text\tdate=03-02-2003 00:00:00:000000\ttime=01-00-1900 14:05:09:000000\t"
                           "timestamp=03-15-2003 14:05:09:000123\tint4=NULL\r\n"))
        << trace();
}

// A statement with one marker, and a text value that doesn't fit the column it is meant for.
struct RefusedCase {
    const char* what;
    const char* statement;
    const char* value;
    const char* state;  // the SQLSTATE the server answers with
};

TEST_F(Postgres, BoundValuesTheServerRefusesGetItsMessageAndTheSessionGoesOn) {
    DriverConnection block(traceEntry_, "TRACE ODBC");
    ASSERT_EQ(0, block.connect(connect_)) << block->errorText;
    ASSERT_EQ(0, block.run("CREATE TEMPORARY TABLE t (id integer, v varchar(5))")) << block->errorText;
    // Without this commit the first rollback in the loop would remove the table along with the
    // failed insert.
    ASSERT_EQ(0, block.send(DBI_COMMIT));
    // "abc" is no integer, and "much too long" has 13 characters for a varchar(5).
    const RefusedCase cases[] = {
        {"wrong type", "INSERT INTO t (id) VALUES (?)", "abc", "22P02"},
        {"too long", "INSERT INTO t (v) VALUES (?)", "much too long", "22001"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        InputValues inputs;
        inputs.text("x", c.value);
        int32_t rc = block.send(DBI_PREPARE_WITHPARM, c.statement, inputs.list());
        // The refusal may come at the prepare or at the execute, and either is accepted. After a
        // failed prepare no execute is sent.
        if (rc == 0) rc = block.send(DBI_EXECUTE);
        EXPECT_EQ(ODBC_FAILED, rc);
        // The error text has to begin with the five characters of the SQLSTATE.
        EXPECT_EQ(0, strncmp(c.state, block->errorText, 5)) << block->errorText;
        EXPECT_NE(0, block->driverReturnCode);
        // PostgreSQL rejects further statements in a failed transaction until it is rolled back,
        // so the next case depends on this.
        EXPECT_EQ(0, block.send(DBI_ROLLBACK)) << block->errorText;
    }
    // A valid insert on the same connection proves that the refusals did not end the session.
    InputValues right;
    right.number("id", 1);
    EXPECT_EQ(0, block.send(DBI_PREPARE_WITHPARM, "INSERT INTO t (id) VALUES (?)", right.list()));
    EXPECT_EQ(0, block.send(DBI_EXECUTE)) << block->errorText;
    block.send(DBI_SHUTDOWN_INTERFACE);
}

}  // namespace
