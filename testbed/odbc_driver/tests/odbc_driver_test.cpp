// The ODBC driver through its entry, against a SQLite file of each test's
// own: connecting and its failures, the runtime's value forms of fetched
// columns and of bound values, the engine's errors, transactions, catalog
// requests and blobs. Every test ends with the interface shut down, no
// connection open and no heap block left behind.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/odbc_driver/odbc_driver.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/files.h"
#include "testbed/support/requests.h"
#include "testbed/support/unix_path.h"

namespace {

// The library is loaded on the first call and the entry kept in a static, so the tests of one
// process share one loaded driver and its connection count.
DriverEntry driverEntry() {
    static DriverEntry entry = reinterpret_cast<DriverEntry>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("dbiodbc.dll"), "DriverEntry")));
    return entry;
}

std::string decimalOf(const void* value) {
    char text[96] = "";
    rtDecimalToText(text, value);
    return text;
}

// A fetched column's value as text, as the runtime would read it.
std::string valueOf(const DbiColumnDesc& d) {
    // The indicator is read first: for a NULL or a failed conversion the value itself says
    // nothing.
    if (*d.indicator == DBI_INDICATOR_NULL) return "NULL";
    if (*d.indicator == DBI_INDICATOR_BAD_CONVERSION) return "BAD";
    char text[96];
    switch (d.valueType) {
        case DBI_TYPE_LONG: return std::to_string(*static_cast<int32_t*>(d.value));
        case DBI_TYPE_INT: return std::to_string(*static_cast<int16_t*>(d.value));
        case DBI_TYPE_DECIMAL: return decimalOf(d.value);
        case DBI_TYPE_FLOAT: snprintf(text, sizeof text, "%.3f", *static_cast<double*>(d.value)); return text;
        case DBI_TYPE_DATE:
        case DBI_TYPE_TIME:
        case DBI_TYPE_DATETIME: {
            // Prints the raw fields, with years from 1900 and months from 0, so 2026-03-02 reads
            // "126-2-2". The fraction is not padded: 5 microseconds would read ".5".
            const DbiDateTime* t = static_cast<const DbiDateTime*>(d.value);
            snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%u", t->year, t->month, t->day, t->hour, t->minute,
                     t->second, t->fraction);
            return text;
        }
        case DBI_TYPE_BLOB: {
            const char* p = static_cast<const char*>(d.value);
            int32_t n;
            memcpy(&n, p, sizeof n);
            // The string is built with the length in front of the bytes, so zero bytes inside the
            // blob survive.
            return "blob:" + std::string(p + 4, size_t(n));
        }
        default: return static_cast<const char*>(d.value);
    }
}

// Collects pointers in list order without copying the descriptors, so the result is good only
// while the list stands.
std::vector<const DbiColumnDesc*> columnsOf(DbiList* list) {
    std::vector<const DbiColumnDesc*> out;
    dbiWalkList(list, true, [&](void* item) { out.push_back(static_cast<const DbiColumnDesc*>(item)); });
    return out;
}

// Gives each test its own block and an empty database, and checks in TearDown what the test left
// behind. Tests talk to the driver through block_, whose fields carry both the request and its
// answer.
class OdbcDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, driverEntry());
        folder_ = scratchFolder("odbc");
        // The same file has two names here: the Unix path goes into the connect string, the
        // Windows path to DeleteFileA.
        database_ = unixPathOf(folder_) + "test.db";
        // A file left by an earlier run would make the CREATE TABLE statements fail.
        DeleteFileA((folder_ + "test.db").c_str());
        // Counted before the connection block is created, so whatever the block and the driver
        // allocate from here on must be released again by the end of TearDown.
        heapBefore_ = jkTestOutstanding();
        block_.reset(new DriverConnection(driverEntry(), "ODBC"));
    }
    void TearDown() override {
        (*block_)->errorCode = 0;
        // Shutdown closes whatever the test left open, so tests need not disconnect themselves.
        block_->send(DBI_SHUTDOWN_INTERFACE);
        // The block goes before the count is compared, because its own allocations came after
        // heapBefore_ was taken.
        block_.reset();
        EXPECT_EQ(0, odbcOpenConnections());
        EXPECT_EQ(heapBefore_, jkTestOutstanding()) << "heap blocks left behind";
    }

    std::string connectString() const { return "DRIVER=SQLite3;Database=" + database_; }
    // A fatal assertion in a helper leaves only the helper; the test that called it runs on.
    void connect() { ASSERT_EQ(0, block_->connect(connectString())) << (*block_)->errorText; }
    void run(const char* statement) {
        ASSERT_EQ(0, block_->run(statement)) << statement << ": " << (*block_)->errorText;
    }

    // The rows of a select, one text a row ("a|b|c"), values as valueOf gives them.
    std::vector<std::string> rows(const char* select) {
        std::vector<std::string> out;
        EXPECT_EQ(0, block_->run(select)) << (*block_)->errorText;
        // The limit keeps a fetch that never ends from hanging the test. With 99 rows the
        // hundredth fetch still reports the end; with 100 the loop stops before that and the check
        // below fails, so a select must stay under 100 rows.
        for (int i = 0; i < 100 && block_->send(DBI_FETCHNEXT) == 0; ++i) {
            std::string row;
            for (const DbiColumnDesc* d : columnsOf((*block_)->selectColumns))
                row += (row.empty() ? "" : "|") + valueOf(*d);
            out.push_back(row);
        }
        // Tells a fetch that ran out of rows from one that failed halfway.
        EXPECT_EQ(ODBC_NO_MORE_ROWS, (*block_)->errorCode);
        return out;
    }

    std::string folder_;
    std::string database_;
    LONG heapBefore_ = 0;
    // Held by pointer so that TearDown can destroy it before it compares the heap count.
    std::unique_ptr<DriverConnection> block_;
};

// ---- connecting ---------------------------------------------------------------

struct ConnectCase {
    const char* dbParm;
    const char* message;  // a part of the error text; null: the connect succeeds
    bool rcFromOdbc;
};

TEST_F(OdbcDriver, ConnectFailuresSayWhyAndTheConnectionCanStillBeMade) {
    // These strings must outlive the loop, since the cases keep pointers to their characters.
    const std::string good = "ConnectString='" + connectString() + "'";
    const std::string badFolder = "ConnectString='DRIVER=SQLite3;Database=/no/such/folder/x.db;NoCreat=1'";
    const ConnectCase cases[] = {
        {"", "name no ODBC connect string", false},
        {"Timeout=5", "name no ODBC connect string", false},
        {"ConnectString=''", "name no ODBC connect string", false},
        {"ConnectString='DRIVER=NoSuchDriver;UID=ann;PWD=s3cret'", "NoSuchDriver", false},
        {badFolder.c_str(), "HY000", false},
        {good.c_str(), nullptr, false},
    };
    // The cases share one block, which shows that a refused connect does not spoil the next. The
    // good one has to stay last: it leaves the connection open for the checks behind the loop.
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.dbParm);
        (*block_)->dbParm = const_cast<char*>(c.dbParm);
        int32_t rc = block_->send(DBI_CONNECT);
        std::string text = (*block_)->errorText;
        if (c.message == nullptr) {
            EXPECT_EQ(0, rc) << text;
            EXPECT_EQ(1, odbcOpenConnections());
            continue;
        }
        EXPECT_EQ(ODBC_FAILED, rc);
        EXPECT_NE(std::string::npos, text.find(c.message)) << text;
        // The case with a password names a driver that does not exist, so its message must tell of
        // the driver without showing the password.
        EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
        EXPECT_EQ(0, odbcOpenConnections());
    }
    // The last case left the block connected, so another connect is refused.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_CONNECT));
    EXPECT_STREQ("The connection is already open.", (*block_)->errorText);
}

TEST_F(OdbcDriver, ADialogConnectTakesTheConnectStringOfItsParameters) {
    std::string dbParm = "ConnectString='" + connectString() + "'";
    DbiConnectParms parms{};
    // The parameters take a writable char pointer, which the string's own buffer supplies.
    parms.dbParm = &dbParm[0];
    EXPECT_EQ(0, block_->send(DBI_DIALOG_CONNECT, nullptr, &parms)) << (*block_)->errorText;
    EXPECT_EQ(1, odbcOpenConnections());
    EXPECT_EQ(0, block_->send(DBI_DISCONNECT));
    EXPECT_EQ(0, odbcOpenConnections());
    // The connection was closed above, so the missing parameters are what makes this request fail,
    // not a connection still open.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_DIALOG_CONNECT, nullptr, nullptr));
}

// Shutdown acts on the whole interface: sent through the second block, it also closes the first,
// which then answers like a block that was never connected.
TEST_F(OdbcDriver, ShutdownEndsEveryConnection) {
    connect();
    // Being local, this block is destroyed before TearDown compares the heap count.
    DriverConnection second(driverEntry(), "ODBC");
    ASSERT_EQ(0, second.connect(connectString()));
    EXPECT_EQ(2, odbcOpenConnections());
    EXPECT_EQ(0, second.send(DBI_SHUTDOWN_INTERFACE));
    EXPECT_EQ(0, odbcOpenConnections());
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_COMMIT));
    EXPECT_STREQ("Not connected to a database.", (*block_)->errorText);
}

// ---- fetched values -------------------------------------------------------------

TEST_F(OdbcDriver, FetchedValuesTakeTheRuntimesFormsOfTheirColumnsTypes) {
    connect();
    run("CREATE TABLE t (i integer, s smallint, v varchar(10), c char(3), d decimal(10,2), f double, "
        "dt date, tm time, ts timestamp, b blob, big bigint)");
    run("INSERT INTO t VALUES (-7, 300, 'abc', 'xy', 12.25, 0.5, '2026-03-02', '14:05:09', "
        "'2026-03-02 14:05:09.123456', x'41420043', 12345678901)");
    run("INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // SQLite keeps what it is given: texts that are no value of the column's type
    run("INSERT INTO t VALUES ('n/a', 70000, '', '', '1.2.3', 'x', '2026-13-01', '25:00:00', 'soon', x'', 'big')");
    // Describing needs a prepared select but no execute; the rows are read by a separate run
    // further down.
    ASSERT_EQ(0, block_->send(DBI_PREPARE, "SELECT * FROM t ORDER BY rowid"));
    ASSERT_EQ(0, block_->send(DBI_DESCRIBE));
    EXPECT_EQ(11, (*block_)->resultValue);
    std::vector<int32_t> types;
    for (const DbiColumnDesc* d : columnsOf((*block_)->selectColumns)) types.push_back(d->valueType);
    // The bigint column arrives as a decimal, the last entry, whereas integer and smallint keep
    // their integer forms.
    EXPECT_EQ((std::vector<int32_t>{DBI_TYPE_LONG, DBI_TYPE_INT, DBI_TYPE_VCHAR, DBI_TYPE_CHAR, DBI_TYPE_DECIMAL,
                                    DBI_TYPE_FLOAT, DBI_TYPE_DATE, DBI_TYPE_TIME, DBI_TYPE_DATETIME, DBI_TYPE_BLOB,
                                    DBI_TYPE_DECIMAL}),
              types);
    // A date has zero time fields and a time has zero date fields. In the third row 70000 is BAD
    // because it exceeds the 32767 of a smallint, and there is no month 13 or hour 25. Empty texts
    // and the empty blob are valid values, not failed conversions.
    EXPECT_EQ((std::vector<std::string>{
                  "-7|300|abc|xy|12.25|0.500|126-2-2 0:0:0.0|0-0-0 14:5:9.0|126-2-2 14:5:9.123456|blob:AB" +
                      std::string(1, '\0') + "C|12345678901",
                  "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                  "BAD|BAD|||BAD|BAD|BAD|BAD|BAD|blob:|BAD",
              }),
              rows("SELECT * FROM t ORDER BY rowid"));
}

// SQLite does not enforce the 5 of varchar(5), so a value can be far longer than its column
// declares. The fetch must go by the value's real length.
TEST_F(OdbcDriver, ALongTextIsFetchedWhole) {
    connect();
    run("CREATE TABLE t (v varchar(5))");
    std::string longText(10000, 'x');
    InputValues inputs;
    inputs.text("v", longText.c_str());
    ASSERT_EQ(0, block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t VALUES (?)", inputs.list())) << (*block_)->errorText;
    ASSERT_EQ(0, block_->send(DBI_EXECUTE)) << (*block_)->errorText;
    EXPECT_EQ(std::vector<std::string>{longText}, rows("SELECT v FROM t"));
}

TEST_F(OdbcDriver, ABoundFetchFillsTheRuntimesBuffersInTheirTypes) {
    connect();
    run("CREATE TABLE t (id integer, name varchar(20), amount decimal(10,2))");
    run("INSERT INTO t VALUES (1, 'a name too long', 12.5), (2, NULL, 'n/a')");
    ASSERT_EQ(0, block_->send(DBI_PREPARE, "SELECT id, name, amount FROM t ORDER BY id"));
    ASSERT_EQ(0, block_->send(DBI_GET_SELECT_INFO)) << (*block_)->errorText;
    ASSERT_EQ(3, (*block_)->bindCount);
    EXPECT_EQ(DBI_TYPE_LONG, (*block_)->bindArray[0].valueType);
    EXPECT_EQ(DBI_TYPE_VCHAR, (*block_)->bindArray[1].valueType);
    // The entry carries the column's declared length, 20, not the length of a stored value.
    EXPECT_EQ(20, (*block_)->bindArray[1].length);

    // the runtime's own buffers: the id as a text, the name in 7 bytes, the amount as a decimal
    char id[8], name[7], amount[DBI_DECIMAL_SIZE];
    // Starting at 9 makes it visible that the driver wrote the 0 expected further down.
    int32_t indicators[3] = {9, 9, 9};
    DbiBindColumn entries[3] = {};
    // The buffers set the form of the result, not the columns: the integer id is asked for as a
    // text.
    entries[0] = DbiBindColumn{id, &indicators[0], sizeof id, DBI_TYPE_VCHAR, {}};
    entries[1] = DbiBindColumn{name, &indicators[1], sizeof name, DBI_TYPE_VCHAR, {}};
    entries[2] = DbiBindColumn{amount, &indicators[2], sizeof amount, DBI_TYPE_DECIMAL, {}};
    (*block_)->bindArray = entries;
    (*block_)->bindCount = 4;
    // The array has three entries, so a count of 4 has to be refused from the number alone, before
    // a fourth entry is read.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_BIND_SELECT_BUFFER));
    EXPECT_STREQ("The bind buffers do not fit the select: 4 buffers for 3 columns.", (*block_)->errorText);
    (*block_)->bindCount = 3;
    ASSERT_EQ(0, block_->send(DBI_BIND_SELECT_BUFFER)) << (*block_)->errorText;
    // Binding buffers does not open the cursor; the fetch works once the select has been executed.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_RTFETCHNEXT)) << "not executed yet";
    ASSERT_EQ(0, block_->send(DBI_EXECUTE));

    ASSERT_EQ(0, block_->send(DBI_RTFETCHNEXT)) << (*block_)->errorText;
    EXPECT_STREQ("1", id);
    EXPECT_EQ(0, indicators[0]);
    // Seven bytes hold six characters and the NUL, so "a name too long" becomes "a name". The
    // indicator still gives the full 15, which tells the caller that the text was cut.
    EXPECT_STREQ("a name", name) << "cut to its buffer";
    EXPECT_EQ(15, indicators[1]) << "the whole length";
    EXPECT_EQ("12.5", decimalOf(amount));
    EXPECT_EQ(0, indicators[2]);

    ASSERT_EQ(0, block_->send(DBI_RTFETCHNEXT)) << (*block_)->errorText;
    EXPECT_STREQ("2", id);
    // The second row has a NULL name and an amount, 'n/a', that is no decimal. The fetch itself
    // succeeds and reports both through the indicators.
    EXPECT_EQ(DBI_INDICATOR_NULL, indicators[1]);
    EXPECT_EQ(DBI_INDICATOR_BAD_CONVERSION, indicators[2]);
    EXPECT_EQ(ODBC_NO_MORE_ROWS, block_->send(DBI_RTFETCHNEXT));
    // The fetches leave the block pointing at the caller's array rather than at entries of the
    // driver's.
    EXPECT_EQ(entries, (*block_)->bindArray);

    // without buffers of the runtime's, the driver's own entries hold the row
    ASSERT_EQ(0, block_->send(DBI_PREPARE, "SELECT id, name FROM t WHERE id = 1"));
    ASSERT_EQ(0, block_->send(DBI_GET_SELECT_INFO));
    ASSERT_EQ(0, block_->send(DBI_EXECUTE));
    ASSERT_EQ(0, block_->send(DBI_RTFETCHNEXT)) << (*block_)->errorText;
    // The new prepare has dropped the three buffers bound before; the count is that of the new
    // select.
    ASSERT_EQ(2, (*block_)->bindCount);
    EXPECT_EQ(1, *static_cast<int32_t*>((*block_)->bindArray[0].value));
    // The same text that was cut to seven bytes above is whole in the driver's own buffer.
    EXPECT_STREQ("a name too long", static_cast<char*>((*block_)->bindArray[1].value));
    EXPECT_EQ(0, *(*block_)->bindArray[1].indicator);
}

// ---- bound values ------------------------------------------------------------------

TEST_F(OdbcDriver, BoundValuesReachTheEngineAsParametersOfEveryType) {
    connect();
    run("CREATE TABLE t (i integer, s smallint, v varchar(10), d decimal(10,2), f double, dt date, tm time, "
        "ts timestamp, b blob, n varchar(5))");
    // Values meet the question marks by their order in the list, so the calls below must follow
    // the order of the table's columns.
    InputValues inputs;
    inputs.number("i", -42);
    inputs.small("s", 7);
    inputs.text("v", "it's; --");  // quotes and SQL stay data
    char amount[DBI_DECIMAL_SIZE];
    // The digits 1250 with scale 2 and a minus sign make -12.50, which reads back as "-12.5".
    rtTestMakeDecimal(amount, -1250, 2);
    inputs.decimal("d", amount);
    inputs.floating("f", 2.5);
    DbiDateTime when{};
    // Year 103 and month 2 stand for March 2003.
    when.year = 103;
    when.month = 2;
    when.day = 2;
    inputs.when("dt", DBI_TYPE_DATE, when);
    // One structure is filled step by step. The time is added with the date fields still set, yet
    // it reads back as "0-0-0 14:5:9.0", since a time carries no date.
    when.hour = 14;
    when.minute = 5;
    when.second = 9;
    inputs.when("tm", DBI_TYPE_TIME, when);
    when.fraction = 250000;
    inputs.when("ts", DBI_TYPE_DATETIME, when);
    // The explicit length 3 is needed because of the zero byte in the middle.
    inputs.blob("b", std::string("\x01\x00\x02", 3));
    inputs.null("n", DBI_TYPE_VCHAR);
    ASSERT_EQ(0,
              block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", inputs.list()))
        << (*block_)->errorText;
    ASSERT_EQ(0, block_->send(DBI_EXECUTE)) << (*block_)->errorText;
    // Asked before the select below, which replaces the insert as the current statement.
    ASSERT_EQ(0, block_->send(DBI_GET_AFFECTED_ROWS));
    EXPECT_EQ(1, (*block_)->resultValue);
    EXPECT_EQ(std::vector<std::string>{"-42|7|it's; --|-12.5|2.500|103-2-2 0:0:0.0|0-0-0 14:5:9.0|"
                                       "103-2-2 14:5:9.250000|blob:" +
                                       std::string("\x01\x00\x02", 3) + "|NULL"},
              rows("SELECT * FROM t"));
}

TEST_F(OdbcDriver, BoundValuesTheDriverOrTheEngineRefusesFailAndTheSessionGoesOn) {
    connect();
    run("CREATE TABLE t (id integer PRIMARY KEY, v varchar(10))");
    InputValues money;
    // The type has no row in the driver's table of input rules, so the value is refused by its
    // type before its bytes are looked at.
    money.raw("m", DBI_TYPE_MONEY, std::string(8, '\0'), 8);
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t (v) VALUES (?)", money.list()));
    EXPECT_STREQ("Bound value 1 has the type code 17, which the ODBC driver does not bind.", (*block_)->errorText);
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_EXECUTE)) << "the refused statement is gone";

    InputValues missing;
    missing.raw("v", DBI_TYPE_VCHAR, "", 0);
    DbiList* missingList = missing.list();
    // The record is made with data and the pointer then cleared by hand. Its null flag does not
    // say NULL, so this is a missing value rather than a NULL one.
    static_cast<DbiInputParm*>(missingList->head->item)->value = nullptr;
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t (v) VALUES (?)", missingList));
    EXPECT_STREQ("Bound value 1 has no data.", (*block_)->errorText);

    InputValues wrongType;
    // SQLite stores a text in an ordinary integer column but not in an INTEGER PRIMARY KEY. The
    // driver can bind the value, so the error comes from the engine and only at the execute.
    wrongType.text("id", "abc");
    ASSERT_EQ(0, block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t (id) VALUES (?)", wrongType.list()));
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_EXECUTE));
    EXPECT_NE(0, (*block_)->driverReturnCode);
    EXPECT_NE(std::string::npos, std::string((*block_)->errorText).find("datatype mismatch")) << (*block_)->errorText;

    // A valid insert on the same connection shows that the three failures left nothing in its way.
    InputValues right;
    right.number("id", 1);
    ASSERT_EQ(0, block_->send(DBI_PREPARE_WITHPARM, "INSERT INTO t (id) VALUES (?)", right.list()));
    EXPECT_EQ(0, block_->send(DBI_EXECUTE)) << (*block_)->errorText;
}

TEST_F(OdbcDriver, ValuesBoundApartFromThePrepareAreUsedByTheExecute) {
    connect();
    run("CREATE TABLE t (v varchar(10))");
    // Prepared once and executed twice: the second bind has to replace the first value while the
    // statement stays prepared.
    ASSERT_EQ(0, block_->send(DBI_PREPARE_FOR_INPUT_PARMS, "INSERT INTO t VALUES (?)"));
    for (const char* value : {"one", "two"}) {
        InputValues inputs;
        inputs.text("v", value);
        ASSERT_EQ(0, block_->send(DBI_BIND_FOR_INPUT_PARMS, nullptr, inputs.list())) << (*block_)->errorText;
        ASSERT_EQ(0, block_->send(DBI_EXEC_FOR_INPUT_PARMS)) << (*block_)->errorText;
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), rows("SELECT v FROM t ORDER BY v"));
}

// ---- errors ----------------------------------------------------------------------------

struct ErrorCase {
    const char* what;
    int32_t command;
    const char* text;
    const char* message;  // the start of the error text
    bool nativeError;     // driverReturnCode holds the engine's error
};

TEST_F(OdbcDriver, RequestsThatFailGetTheEnginesOrTheDriversMessage) {
    connect();
    // This loop must come before the first run, which would leave a prepared statement behind.
    for (int32_t command : {DBI_FETCHNEXT, DBI_DESCRIBE, DBI_EXECUTE, DBI_GET_AFFECTED_ROWS}) {
        EXPECT_EQ(ODBC_FAILED, block_->send(command));
        EXPECT_STREQ("No statement has been prepared.", (*block_)->errorText);
    }
    run("CREATE TABLE t (v varchar(10))");
    // The blob case relies on the block's tableName and columnName not having been set in this
    // test.
    const ErrorCase cases[] = {
        {"syntax", DBI_RUNTIME_EXECUTE, "SELEC v FROM t", "HY000 [SQLite]near \"SELEC\": syntax error", true},
        {"unknown column", DBI_PREPARE, "SELECT w FROM t", "HY000 [SQLite]no such column: w", true},
        {"unknown table", DBI_RUNTIME_EXECUTE, "DELETE FROM nowhere", "HY000 [SQLite]no such table: nowhere", true},
        {"unknown request", 250, nullptr, "Request 250 is not answered by the ODBC driver.", false},
        {"table information without a table", DBI_TABLE_INFO, "", "The request names no table.", false},
        {"columns information without a table", DBI_COLUMNS_INFO, nullptr, "The request names no table.", false},
        {"unique key without a table", DBI_UNIQUE_KEY, "", "The request names no table.", false},
        {"blob without names", DBI_READ_BLOB, "WHERE 1 = 1", "The blob request names no table or no column.", false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ODBC_FAILED, block_->send(c.command, c.text));
        // Only the start is compared, since the engine may add to its message.
        EXPECT_EQ(0, strncmp(c.message, (*block_)->errorText, strlen(c.message))) << (*block_)->errorText;
        // A failure the driver finds itself has return code 0, so this tells the two sources of an
        // error apart.
        EXPECT_EQ(c.nativeError, (*block_)->driverReturnCode != 0);
    }
    // The insert is prepared but not executed, so the table is still empty when it is selected
    // from below.
    ASSERT_EQ(0, block_->send(DBI_PREPARE, "INSERT INTO t VALUES ('a')"));
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_FETCHNEXT));
    EXPECT_STREQ("The statement is no select: it has no rows to fetch.", (*block_)->errorText);
    // The same fetch has two outcomes: before the execute it is an error with a message; after it,
    // on the empty table, it is the plain end of the rows, which clears the message of the failure
    // before.
    ASSERT_EQ(0, block_->send(DBI_PREPARE, "SELECT v FROM t"));
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_FETCHNEXT));
    EXPECT_STREQ("The cursor is not open: the select has not been executed.", (*block_)->errorText);
    ASSERT_EQ(0, block_->send(DBI_EXECUTE));
    EXPECT_EQ(ODBC_NO_MORE_ROWS, block_->send(DBI_FETCHNEXT));
    EXPECT_STREQ("", (*block_)->errorText);
    EXPECT_EQ(0, (*block_)->driverReturnCode);
}

TEST_F(OdbcDriver, ALongMessageIsCutToTheErrorTextAndWritesNothingBeyond) {
    connect();
    // The engine repeats the table's name in its message, so 400 characters are sure to overrun
    // the error text.
    std::string statement = "SELECT * FROM " + std::string(400, 'q');
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_PREPARE, statement.c_str()));
    // 254 characters and the NUL are what the error text takes.
    EXPECT_EQ(254u, strlen((*block_)->errorText));
    // The command field lies directly behind the error text, so a write past the end would change
    // it.
    EXPECT_EQ(DBI_PREPARE, (*block_)->command) << "the byte behind errorText was written";
    // The 32 characters cover the state, the engine's prefix and the first three letters of the
    // name, so the message is cut at its end and not at its start.
    EXPECT_EQ(0, strncmp("HY000 [SQLite]no such table: qqq", (*block_)->errorText, 32));
}

TEST_F(OdbcDriver, RequestsBeforeTheConnectFailClearly) {
    // A disconnect without a connection is an error too, not a request that quietly succeeds.
    for (int32_t command : {DBI_PREPARE, DBI_COMMIT, DBI_TABLE_INFO, DBI_DISCONNECT}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(ODBC_FAILED, block_->send(command, "SELECT 1"));
        EXPECT_STREQ("Not connected to a database.", (*block_)->errorText);
    }
}

// ---- transactions -------------------------------------------------------------------------

TEST_F(OdbcDriver, ChangesAreKeptByCommitAndUndoneByRollback) {
    connect();
    run("CREATE TABLE t (v varchar(10))");
    // The new table has to be committed first: in SQLite a rollback also undoes a CREATE TABLE.
    ASSERT_EQ(0, block_->send(DBI_COMMIT));
    run("INSERT INTO t VALUES ('gone')");
    ASSERT_EQ(0, block_->send(DBI_ROLLBACK));
    run("INSERT INTO t VALUES ('kept')");
    ASSERT_EQ(0, block_->send(DBI_COMMIT));
    // The disconnect has to drop this row, because nothing is committed unless a commit asks for
    // it.
    run("INSERT INTO t VALUES ('never committed')");
    ASSERT_EQ(0, block_->send(DBI_DISCONNECT));

    // Reading through a new connection shows what reached the file, not what the old session still
    // saw.
    connect();
    EXPECT_EQ(std::vector<std::string>{"kept"}, rows("SELECT v FROM t"));
}

// ---- catalog ----------------------------------------------------------------------------------

TEST_F(OdbcDriver, CatalogRequestsDescribeTablesAsTheEngineHasThem) {
    connect();
    run("CREATE TABLE a_b (id integer PRIMARY KEY, name varchar(20) NOT NULL, amount decimal(10,2))");
    run("CREATE TABLE axb (x integer)");  // matches a_b where _ is a pattern
    run("CREATE TABLE loose (x integer)");
    ASSERT_EQ(0, block_->send(DBI_TABLE_INFO, "a_b")) << (*block_)->errorText;
    // Three is the number of columns of a_b alone; were the name taken as a pattern, the column of
    // axb would be counted too.
    EXPECT_EQ(3, (*block_)->resultValue);
    ASSERT_EQ(0, block_->send(DBI_COLUMNS_INFO, "a_b"));
    EXPECT_EQ(3, (*block_)->resultValue);
    std::vector<std::string> described;
    for (const DbiColumnDesc* d : columnsOf((*block_)->selectColumns))
        described.push_back(std::string(d->name) + " " + std::to_string(d->valueType) + " " +
                            std::to_string(d->columnType));
    // Each text holds the name, the value type and the column type. The last is 0 for the NOT NULL
    // column and 1 for the others, the primary key included.
    EXPECT_EQ((std::vector<std::string>{"id 5 1", "name 2 0", "amount 4 1"}), described);

    EXPECT_EQ(0, block_->send(DBI_UNIQUE_KEY, "a_b"));
    EXPECT_EQ(1, (*block_)->resultValue);
    // A table without a unique key is no failure: the request succeeds and answers 0.
    EXPECT_EQ(0, block_->send(DBI_UNIQUE_KEY, "loose"));
    EXPECT_EQ(0, (*block_)->resultValue);

    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_TABLE_INFO, "missing"));
    EXPECT_STREQ("Table missing does not exist.", (*block_)->errorText);

    DbiTableOwner names{};
    strcpy(names.tableName, "a_b");
    DbiNameRef column{const_cast<char*>("name")};
    // The request takes the column in its first argument and the table in its second; the message
    // for a missing column names both.
    EXPECT_EQ(0, block_->send(DBI_CHECK_TABLE, &column, &names)) << (*block_)->errorText;
    column.name = const_cast<char*>("nothing");
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_CHECK_TABLE, &column, &names));
    EXPECT_STREQ("Column nothing does not exist in table a_b.", (*block_)->errorText);
}

// ---- blobs and procedures ------------------------------------------------------------------------

TEST_F(OdbcDriver, ABlobIsWrittenAndReadBackWhole) {
    connect();
    run("CREATE TABLE docs (id integer, body blob)");
    // Writing a blob fills a row that is already there, so the row is inserted first with a NULL
    // body.
    run("INSERT INTO docs VALUES (1, NULL)");
    std::string bytes(70000, '\0');
    // The pattern runs through all 256 byte values, zero included, so a copy that stops at a NUL
    // would show. The size is more than 16 bits can count.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    // The blob has the runtime's form, a four-byte length and then the bytes, both when it is sent
    // and when it is read back.
    std::vector<char> blob(4 + bytes.size());
    int32_t length = int32_t(bytes.size());
    memcpy(blob.data(), &length, 4);
    memcpy(blob.data() + 4, bytes.data(), bytes.size());
    (*block_)->tableName = const_cast<char*>("docs");
    (*block_)->columnName = const_cast<char*>("body");
    ASSERT_EQ(0, block_->send(DBI_WRITE_BLOB, "WHERE id = 1", blob.data())) << (*block_)->errorText;
    ASSERT_EQ(0, block_->send(DBI_READ_BLOB, "WHERE id = 1")) << (*block_)->errorText;
    // The result is an address held in an integer field. The bytes there belong to the driver; the
    // test reads them before its next request and does not free them.
    const char* read = reinterpret_cast<const char*>(uintptr_t((*block_)->resultValue));
    ASSERT_NE(nullptr, read);
    int32_t readLength;
    memcpy(&readLength, read, 4);
    ASSERT_EQ(length, readLength);
    EXPECT_EQ(bytes, std::string(read + 4, size_t(readLength)));

    // With no matching row, read and write both fail with the same message, so an update that
    // changed nothing does not pass as a success.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_READ_BLOB, "WHERE id = 2"));
    EXPECT_STREQ("No row meets the blob's clause.", (*block_)->errorText);
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_WRITE_BLOB, "WHERE id = 2", blob.data()));
    EXPECT_STREQ("No row meets the blob's clause.", (*block_)->errorText);
}

TEST_F(OdbcDriver, AProcedureCallTheEngineCannotMakeFailsWithItsMessage) {
    connect();
    // An empty argument list is valid, so the calls below fail for other reasons than their
    // arguments.
    DbiList none{};
    (*block_)->columnName = const_cast<char*>("order_count");
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_RPC_EXECUTE, nullptr, &none));
    // SQLite has no stored procedures, so the call fails in the engine. The wording is not the
    // driver's, and the test asks only that there is some.
    EXPECT_NE('\0', (*block_)->errorText[0]);
    (*block_)->columnName = nullptr;
    // Without a name the driver refuses the call itself, so here the exact message can be checked.
    EXPECT_EQ(ODBC_FAILED, block_->send(DBI_RPC_EXECUTE, nullptr, &none));
    EXPECT_STREQ("The procedure call names no procedure.", (*block_)->errorText);
}

}  // namespace
