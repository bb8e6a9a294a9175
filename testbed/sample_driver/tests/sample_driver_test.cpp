// The SAMPLE driver on its own: dbisample.dll loaded as the runtime loads a
// driver, its DriverEntry called directly with call blocks, and its answers
// read from the blocks: connections, catalog requests, the result columns
// and fetched rows, bound values, rows affected, transactions and errors.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/sample_driver/sample_driver.h"
#include "testbed/support/call_blocks.h"
#include "tracedriver/core/dbi.h"

namespace {

// Loads the DLL on the first call and keeps the entry for the whole run; the module is not freed.
// If the DLL or its entry is missing, the process ends with exit code 3, as no test could do
// anything useful.
DriverEntry sampleEntry() {
    static DriverEntry entry = nullptr;
    if (entry == nullptr) {
        HMODULE module = LoadLibraryA("dbisample.dll");
        if (module != nullptr)
            entry = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DriverEntry")));
        if (entry == nullptr) {
            fprintf(stderr, "dbisample.dll or its DriverEntry is missing\n");
            ExitProcess(3);
        }
    }
    return entry;
}

// A marker that is only compared, never followed. newBlock() puts it into the block and TearDown()
// expects it unchanged after the shutdown.
void* const kOtherDriversSlot = reinterpret_cast<void*>(0x7E57);

// One fetched value as text: NULL, or the value by its runtime type.
std::string valueText(const DbiColumnDesc& d) {
    // Comes before any look at the value, because the indicator alone decides whether the column
    // is NULL.
    if (d.indicator != nullptr && *d.indicator == DBI_INDICATOR_NULL) return "NULL";
    char text[64];
    switch (d.valueType) {
        case DBI_TYPE_CHAR:
        case DBI_TYPE_VCHAR:
            return static_cast<const char*>(d.value);
        case DBI_TYPE_LONG:
            snprintf(text, sizeof text, "%ld", (long)*static_cast<const int32_t*>(d.value));
            return text;
        case DBI_TYPE_INT:
            snprintf(text, sizeof text, "%d", (int)*static_cast<const int16_t*>(d.value));
            return text;
        case DBI_TYPE_DECIMAL: {
            const StandinDecimal* v = static_cast<const StandinDecimal*>(d.value);
            // Checked before units and scale are read, so a buffer that holds no decimal shows up
            // as a readable mismatch instead of as odd numbers.
            if (v->tag != kStandinDecimalTag) return "(not a decimal)";
            // Prints the units and the scale as they are, so a test sees both: 129.90 appears as
            // 12990/10^2, and the same amount at another scale would not compare equal.
            snprintf(text, sizeof text, "%lld/10^%ld", (long long)v->units, (long)v->scale);
            return text;
        }
        case DBI_TYPE_DATETIME: {
            const DbiDateTime* t = static_cast<const DbiDateTime*>(d.value);
            // The year counts from 1900 and the month from 0, so year 126 and month 2 print as
            // 2026-03.
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%lu", t->year + 1900, t->month + 1, t->day,
                     t->hour, t->minute, t->second, (unsigned long)t->fraction);
            return text;
        }
    }
    // A type not handled above becomes a text with its number, so the comparison fails and names
    // the type.
    return "(type " + std::to_string(d.valueType) + ")";
}

// Collects pointers to the driver's own descriptions, not copies. They last only as long as the
// driver keeps the list, so read them before the next PREPARE, DISCONNECT or shutdown on the
// block.
std::vector<DbiColumnDesc*> columnsOf(DbiList* list) {
    std::vector<DbiColumnDesc*> columns;
    dbiWalkList(list, true, [&](void* item) { columns.push_back(static_cast<DbiColumnDesc*>(item)); });
    return columns;
}

// Input parameters as the runtime lays them out, with their list.
struct InputValues {
    struct Parm {
        DbiInputParm parm;
        // Room for the id to run on past the end of parm; add() writes up to 16 bytes from the
        // start of id.
        char idRest[15];
    };
    std::vector<Parm> parms;
    std::vector<DbiListNode> nodes;
    DbiList list{};
    std::vector<std::string> texts;
    int32_t longs[8] = {};
    StandinDecimal decimals[8] = {};

    // The nodes point into parms and the bound values into texts, so neither vector may move its
    // elements. Together with the arrays of 8 below, this limits one InputValues to eight values.
    InputValues() {
        parms.reserve(8);
        texts.reserve(8);
    }
    // Returns the new parameter so that the caller can set its length. The reference and the
    // addresses taken from it hold because the constructor reserved the room.
    DbiInputParm& add(int32_t type, void* value, int32_t nullFlag = 0) {
        parms.push_back(Parm{});
        DbiInputParm& p = parms.back().parm;
        p.valueType = type;
        p.value = value;
        p.nullFlag = nullFlag;
        char* id = reinterpret_cast<char*>(&p) + offsetof(DbiInputParm, id);  // runs on into idRest
        // The size already counts the new parameter, so the ids run v1, v2 and so on.
        snprintf(id, 16, "v%u", (unsigned)parms.size());
        return p;
    }
    void text(const char* t) {
        texts.push_back(t);
        // The value points into texts and is no copy, so changing texts later changes what the
        // parameter points at. InsertsBoundValues depends on that. The length leaves out the
        // closing NUL.
        add(DBI_TYPE_VCHAR, &texts.back()[0]).length = int32_t(strlen(t));
    }
    void number(int32_t v) {
        // Uses the size before add() raises it, so a number sits at its parameter's own index. The
        // address in the next line is taken before add() runs and names the same slot.
        longs[parms.size()] = v;
        add(DBI_TYPE_LONG, &longs[parms.size()]).length = 4;
    }
    void decimal(int64_t units, int32_t scale) {
        decimals[parms.size()] = StandinDecimal{units, scale, kStandinDecimalTag};
        add(DBI_TYPE_DECIMAL, &decimals[parms.size()]);
    }
    // A bound NULL has no value at all: the pointer is null and the flag is -1.
    void null() { add(DBI_TYPE_VCHAR, nullptr, -1); }
    DbiList* build() {
        // Makes all nodes first, because the links are addresses of elements and would go stale if
        // the vector grew while they were set.
        nodes.assign(parms.size(), DbiListNode{});
        for (size_t i = 0; i < parms.size(); ++i) {
            nodes[i].item = &parms[i].parm;
            if (i > 0) nodes[i - 1].next = &nodes[i];
        }
        list.head = nodes.empty() ? nullptr : &nodes.front();
        list.tail = nodes.empty() ? nullptr : &nodes.back();
        list.count = int32_t(parms.size());
        // The list covers the values added so far, so call build() after the last add. It points
        // into this object, which must outlive the request that uses it.
        return &list;
    }
};

// SetUp() puts the database back to its first contents, so the tests may change rows and do not
// depend on their order. Every block comes from newBlock(), which records it so that TearDown()
// can shut it down and delete it.
class SampleDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The result is not needed here; the call ends the run at once when the DLL is missing.
        sampleEntry();
        sampleResetDatabase();
    }
    void TearDown() override {
        for (TestBlock* b : blocks_) {
            // Sent to each block, whether it is connected, was never connected or has already been
            // shut down, so the driver has to take it in all three states.
            call(&b->block, DBI_SHUTDOWN_INTERFACE);
            EXPECT_EQ(kOtherDriversSlot, b->block.driverSlot) << "the driver slot is not the SAMPLE driver's";
            delete b;
        }
        // Runs after all blocks were shut down, so a connection left over from this test is
        // reported here and not in a later one.
        EXPECT_EQ(0, sampleOpenConnections());
    }

    DbiCallBlock* newBlock() {
        TestBlock* b = newTestBlock("SAMPLE");
        b->block.driverSlot = kOtherDriversSlot;
        blocks_.push_back(b);
        return &b->block;
    }

    // Sets the request and calls the entry; returns the block's errorCode.
    int32_t call(DbiCallBlock* b, int32_t command, const char* text = nullptr, void* data = nullptr) {
        // Sets all three fields each time, so no text or data of an earlier request is left for
        // this one.
        b->command = command;
        b->requestText = const_cast<char*>(text);
        b->requestData = data;
        // The entry returns 0 for requests that fail as well; the outcome is in errorCode, which
        // the caller has to check.
        EXPECT_EQ(0, sampleEntry()(b));
        return b->errorCode;
    }

    DbiCallBlock* connected(const char* database = "Orders") {
        DbiCallBlock* b = newBlock();
        b->databaseName = const_cast<char*>(database);
        b->userId = const_cast<char*>("ann");
        // An EXPECT and not an ASSERT, since a function that returns a value cannot use ASSERT.
        // The block comes back even when CONNECT failed.
        EXPECT_EQ(0, call(b, DBI_CONNECT)) << b->errorText;
        return b;
    }

    // Prepares and executes a statement; true when both succeeded.
    bool run(DbiCallBlock* b, const char* statement) {
        // When PREPARE fails, EXECUTE is not sent, so the block still holds PREPARE's error for
        // the caller to print.
        return call(b, DBI_PREPARE, statement) == 0 && call(b, DBI_EXECUTE) == 0;
    }

    // Runs a select and fetches all its rows, each as "value|value|...".
    std::vector<std::string> rows(DbiCallBlock* b, const char* select) {
        std::vector<std::string> all;
        EXPECT_TRUE(run(b, select)) << select << ": " << b->errorText;
        // The guard ends the loop after 100 rows if the driver never reports the end. errorCode is
        // then 0 and the check below fails, so the tables read here must have fewer than 100 rows.
        for (int guard = 0; guard < 100 && call(b, DBI_FETCHNEXT) == 0; ++guard) {
            std::string row;
            // Turned into text at once, because the next fetch writes its row into the same
            // buffers.
            for (DbiColumnDesc* d : columnsOf(b->selectColumns)) row += (row.empty() ? "" : "|") + valueText(*d);
            all.push_back(row);
        }
        EXPECT_EQ(SAMPLE_NO_MORE_ROWS, b->errorCode) << select;
        return all;
    }

    int32_t affected(DbiCallBlock* b) {
        EXPECT_EQ(0, call(b, DBI_GET_AFFECTED_ROWS));
        return b->resultValue;
    }

    // Static and without a request of its own, so it judges the block exactly as the last call
    // left it. The message must match as a whole.
    static void expectFailure(const DbiCallBlock* b, int32_t returnCode, const char* message) {
        EXPECT_EQ(SAMPLE_FAILED, b->errorCode);
        EXPECT_EQ(returnCode, b->driverReturnCode);
        EXPECT_STREQ(message, b->errorText);
    }

private:
    std::vector<TestBlock*> blocks_;
};

// The first contents of ORDERS as rows() writes them, in the order they are fetched. Besides
// checking a full select, it serves to show that a rollback or a failed statement left the table
// as it was.
const std::vector<std::string> kAllOrders = {
    "1001|ann|NORTH|3|12990/10^2|2026-03-02 14:05:09.0|gift wrap",
    "1002|bob|SOUTH|1|1500/10^2|2026-03-03 09:12:45.0|NULL",
    "1003|ann|NULL|-2|-450/10^2|2026-03-04 17:30:00.0|returned, refunded",
    "1004|cleo|EAST|NULL|125000/10^2|NULL|rush",
};

// ---- connections ------------------------------------------------------------

struct ConnectCase {
    const char* database;
    int32_t returnCode;  // 0: connects
    const char* message;
};

TEST_F(SampleDriver, ConnectsToItsOwnDatabaseOnly) {
    // The first two cases differ only in case and both connect. An empty name and a null one must
    // give the same message.
    const ConnectCase cases[] = {
        {"Orders", 0, ""},
        {"ORDERS", 0, ""},
        {"Sales", SAMPLE_RC_UNKNOWN_DATABASE, "Database Sales does not exist."},
        {"", SAMPLE_RC_UNKNOWN_DATABASE, "No database was named."},
        {nullptr, SAMPLE_RC_UNKNOWN_DATABASE, "No database was named."},
    };
    for (const ConnectCase& c : cases) {
        // A new block for each case, since CONNECT on a block that is already connected is refused
        // for that reason alone.
        DbiCallBlock* b = newBlock();
        b->databaseName = const_cast<char*>(c.database);
        call(b, DBI_CONNECT);
        if (c.returnCode == 0) {
            EXPECT_EQ(0, b->errorCode) << c.database;
            EXPECT_EQ(0, b->driverReturnCode);
        } else {
            expectFailure(b, c.returnCode, c.message);
        }
    }
    // Only the two good names count; a refused CONNECT must leave no connection behind.
    EXPECT_EQ(2, sampleOpenConnections());
}

TEST_F(SampleDriver, EveryRequestButConnectAndShutdownNeedsAConnection) {
    const int32_t codes[] = {DBI_DISCONNECT, DBI_TABLE_INFO, DBI_COLUMNS_INFO,      DBI_PREPARE,
                             DBI_DESCRIBE,   DBI_EXECUTE,    DBI_FETCHNEXT,         DBI_GET_SELECT_ITEMS,
                             DBI_COMMIT,     DBI_ROLLBACK,   DBI_GET_AFFECTED_ROWS, DBI_PREPARE_WITHPARM};
    for (int32_t code : codes) {
        DbiCallBlock* b = newBlock();
        // The text is a table that exists, so the missing connection is the only thing left for
        // the catalog requests to complain about.
        call(b, code, "ORDERS");
        expectFailure(b, SAMPLE_RC_NOT_CONNECTED, "Not connected to a database.");
    }
    DbiCallBlock* b = newBlock();
    // A shutdown succeeds on a block that never connected. TearDown() needs this for the blocks of
    // the loop above.
    EXPECT_EQ(0, call(b, DBI_SHUTDOWN_INTERFACE));
}

TEST_F(SampleDriver, ConnectionsAreKeptPerBlock) {
    DbiCallBlock* first = connected();
    DbiCallBlock* second = connected();
    EXPECT_EQ(2, sampleOpenConnections());
    // The refused second CONNECT must leave the first connection in place: the DISCONNECT that
    // follows still succeeds and brings the count from 2 to 1.
    call(first, DBI_CONNECT);
    expectFailure(first, SAMPLE_RC_ALREADY_CONNECTED, "Already connected to database Orders.");
    EXPECT_EQ(0, call(first, DBI_DISCONNECT));
    EXPECT_EQ(1, sampleOpenConnections());
    call(first, DBI_PREPARE, "SELECT * FROM ORDERS");
    EXPECT_EQ(SAMPLE_RC_NOT_CONNECTED, first->driverReturnCode);
    // The other block goes on working after the first has disconnected.
    EXPECT_EQ(kAllOrders, rows(second, "SELECT * FROM ORDERS"));
}

TEST_F(SampleDriver, ShutdownEndsTheBlocksConnection) {
    DbiCallBlock* b = connected();
    ASSERT_EQ(0, call(b, DBI_PREPARE, "SELECT * FROM ORDERS"));
    // Gives the block a column list, so that the check for a null selectColumns after the shutdown
    // has something to prove.
    ASSERT_EQ(0, call(b, DBI_DESCRIBE));
    EXPECT_EQ(0, call(b, DBI_SHUTDOWN_INTERFACE));
    EXPECT_EQ(0, sampleOpenConnections());
    EXPECT_EQ(nullptr, b->selectColumns) << "the block still points at the ended statement's columns";
    call(b, DBI_DESCRIBE);
    EXPECT_EQ(SAMPLE_RC_NOT_CONNECTED, b->driverReturnCode);
}

TEST_F(SampleDriver, AnUnknownRequestFailsClearly) {
    DbiCallBlock* b = connected();
    call(b, DBI_DATABASE_INFO);
    // The message carries the request's number, so this also fixes DBI_DATABASE_INFO at 7.
    expectFailure(b, SAMPLE_RC_UNSUPPORTED, "Request 7 is not supported by the SAMPLE driver.");
}

TEST_F(SampleDriver, EachRequestStartsWithoutTheLastOnesError) {
    DbiCallBlock* b = connected();
    call(b, DBI_TABLE_INFO, "ARCHIVE");
    ASSERT_EQ(SAMPLE_FAILED, b->errorCode);
    EXPECT_EQ(0, call(b, DBI_COMMIT));
    EXPECT_EQ(0, b->driverReturnCode);
    EXPECT_STREQ("", b->errorText);
}

// ---- catalog ------------------------------------------------------------------

TEST_F(SampleDriver, TableInformationCountsTheColumns) {
    DbiCallBlock* b = connected();
    EXPECT_EQ(0, call(b, DBI_TABLE_INFO, "ORDERS"));
    EXPECT_EQ(7, b->resultValue);
    // Table names are found in any case, while the message for an unknown table repeats the name
    // as it was given.
    EXPECT_EQ(0, call(b, DBI_TABLE_INFO, "customers"));
    EXPECT_EQ(4, b->resultValue);
    call(b, DBI_TABLE_INFO, "ARCHIVE");
    expectFailure(b, SAMPLE_RC_UNKNOWN_TABLE, "Table ARCHIVE does not exist.");
}

TEST_F(SampleDriver, ColumnsInformationDescribesTheTable) {
    DbiCallBlock* b = connected();
    ASSERT_EQ(0, call(b, DBI_COLUMNS_INFO, "CUSTOMERS"));
    EXPECT_EQ(4, b->resultValue);
    std::vector<std::string> seen;
    // The columns are there although no statement was prepared: the catalog request fills
    // selectColumns itself.
    for (DbiColumnDesc* d : columnsOf(b->selectColumns)) seen.push_back(std::string(d->name) + ":" + d->dsnType);
    EXPECT_EQ((std::vector<std::string>{"CUST_ID:integer", "NAME:varchar", "CITY:varchar", "SINCE:datetime"}), seen);
}

// ---- selects ------------------------------------------------------------------

struct DescriptionCase {
    const char* name;
    int32_t objectId;
    const char* dsnType;
    int32_t length;
    int32_t valueType;
    uint32_t dbmsType;
    uint32_t columnType;
    uint32_t precision;
    uint32_t scale;
};

TEST_F(SampleDriver, DescribeListsTheSelectedColumns) {
    const DescriptionCase expected[] = {
        {"ORDER_ID", 201, "integer", 4, DBI_TYPE_LONG, 4, 0, 10, 0},
        {"CUSTOMER", 202, "varchar", 20, DBI_TYPE_VCHAR, 12, 0, 20, 0},
        {"REGION", 203, "char", 5, DBI_TYPE_CHAR, 1, 1, 5, 0},
        {"QTY", 204, "smallint", 2, DBI_TYPE_INT, 5, 1, 5, 0},
        {"AMOUNT", 205, "decimal", 10, DBI_TYPE_DECIMAL, 3, 1, 10, 2},
        {"ORDERED", 206, "datetime", 19, DBI_TYPE_DATETIME, 93, 1, 19, 0},
        {"NOTE", 207, "varchar", 40, DBI_TYPE_VCHAR, 12, 1, 40, 0},
    };
    DbiCallBlock* b = connected();
    ASSERT_EQ(0, call(b, DBI_PREPARE, "SELECT * FROM ORDERS"));
    ASSERT_EQ(0, call(b, DBI_DESCRIBE));
    ASSERT_NE(nullptr, b->selectColumns);
    EXPECT_EQ(7, b->selectColumns->count);
    std::vector<DbiColumnDesc*> columns = columnsOf(b->selectColumns);
    // An ASSERT, because the loop below uses the same index for expected, which has seven entries.
    ASSERT_EQ(7u, columns.size());
    EXPECT_EQ(nullptr, b->selectColumns->cursor) << "a walk to the tail ends with the cursor null";
    // Compares by position, so the order of the columns in the table is tested as well.
    for (size_t i = 0; i < columns.size(); ++i) {
        const DbiColumnDesc& d = *columns[i];
        const DescriptionCase& e = expected[i];
        EXPECT_STREQ(e.name, d.name);
        EXPECT_EQ(e.objectId, d.objectId) << e.name;
        EXPECT_STREQ(e.dsnType, d.dsnType) << e.name;
        EXPECT_EQ(e.length, d.length) << e.name;
        EXPECT_EQ(e.valueType, d.valueType) << e.name;
        EXPECT_EQ(e.dbmsType, d.dbmsType) << e.name;
        EXPECT_EQ(e.columnType, d.columnType) << e.name;
        EXPECT_EQ(e.precision, d.precision) << e.name;
        EXPECT_EQ(e.scale, d.scale) << e.name;
        EXPECT_NE(nullptr, d.value) << e.name;
        EXPECT_NE(nullptr, d.indicator) << e.name;
    }
    EXPECT_EQ(0, call(b, DBI_GET_SELECT_ITEMS));
    EXPECT_EQ(7, b->resultValue);
}

TEST_F(SampleDriver, FetchesEveryRowThenReportsTheEnd) {
    DbiCallBlock* b = connected();
    EXPECT_EQ(kAllOrders, rows(b, "SELECT * FROM ORDERS"));
    EXPECT_EQ(0, b->driverReturnCode);
    EXPECT_STREQ("", b->errorText);
    EXPECT_EQ(SAMPLE_NO_MORE_ROWS, call(b, DBI_FETCHNEXT)) << "the end stays the end";
    // For a select, the affected rows are the rows it found.
    EXPECT_EQ(4, affected(b));
}

struct SelectCase {
    const char* statement;
    std::vector<std::string> rows;
};

TEST_F(SampleDriver, ConditionsChooseTheRows) {
    // AMOUNT = 15 finds order 1002, whose amount is held as 1500/10^2, so the number is compared
    // by value and not as text. REGION = NULL finds nothing, although order 1003 has a NULL there.
    const SelectCase cases[] = {
        {"SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER = 'ann'", {"1001", "1003"}},
        {"select order_id, qty from orders where customer = 'ann' and qty = 3", {"1001|3"}},
        {"SELECT ORDER_ID FROM ORDERS WHERE AMOUNT = 15", {"1002"}},
        {"SELECT ORDER_ID FROM ORDERS WHERE ORDERED = '2026-03-04 17:30:00';", {"1003"}},
        {"SELECT ORDER_ID FROM ORDERS WHERE REGION = NULL", {}},
        {"SELECT NAME, CITY, SINCE FROM CUSTOMERS WHERE CUST_ID = 2", {"Bob Chan|NULL|2021-11-15 16:45:10.0"}},
    };
    DbiCallBlock* b = connected();
    for (const SelectCase& c : cases) EXPECT_EQ(c.rows, rows(b, c.statement)) << c.statement;
}

TEST_F(SampleDriver, FetchingNeedsAnExecutedSelect) {
    DbiCallBlock* b = connected();
    call(b, DBI_FETCHNEXT);
    expectFailure(b, SAMPLE_RC_NO_STATEMENT, "No statement has been prepared.");
    call(b, DBI_DESCRIBE);
    expectFailure(b, SAMPLE_RC_NO_STATEMENT, "No statement has been prepared.");
    ASSERT_EQ(0, call(b, DBI_PREPARE, "SELECT * FROM ORDERS"));
    // Prepared but not executed is a state of its own, with another return code than having no
    // statement.
    call(b, DBI_FETCHNEXT);
    expectFailure(b, SAMPLE_RC_CURSOR_NOT_OPEN, "The cursor is not open: the select has not been executed.");
    ASSERT_EQ(0, call(b, DBI_PREPARE, "DELETE FROM ORDERS WHERE ORDER_ID = 1"));
    // DESCRIBE of a statement that is no select succeeds; a null list and the count 0 say that it
    // has no columns.
    ASSERT_EQ(0, call(b, DBI_DESCRIBE));
    EXPECT_EQ(nullptr, b->selectColumns);
    EXPECT_EQ(0, b->resultValue);
    call(b, DBI_FETCHNEXT);
    expectFailure(b, SAMPLE_RC_CURSOR_NOT_OPEN, "The statement is no select: it has no rows to fetch.");
}

TEST_F(SampleDriver, ANewStatementEndsThePreviousOnesColumns) {
    DbiCallBlock* b = connected();
    ASSERT_EQ(0, call(b, DBI_PREPARE, "SELECT * FROM ORDERS"));
    ASSERT_EQ(0, call(b, DBI_DESCRIBE));
    ASSERT_NE(nullptr, b->selectColumns);
    // This PREPARE fails, and the earlier select must be gone all the same. Otherwise the EXECUTE
    // below would run a statement the caller believes replaced.
    call(b, DBI_PREPARE, "SELECT * FROM ARCHIVE");
    EXPECT_EQ(nullptr, b->selectColumns);
    call(b, DBI_EXECUTE);
    expectFailure(b, SAMPLE_RC_NO_STATEMENT, "No statement has been prepared.");
}

// ---- changes --------------------------------------------------------------------

TEST_F(SampleDriver, InsertsBoundValues) {
    DbiCallBlock* b = connected();
    InputValues values;
    // Bound in the order of the INSERT's column list, which differs from the table's, so the row
    // read back shows that values follow their column names.
    values.text("cleo");
    values.number(1005);
    values.decimal(4250, 2);
    values.null();
    ASSERT_EQ(0, call(b, DBI_PREPARE_WITHPARM,
                      "INSERT INTO ORDERS (CUSTOMER, ORDER_ID, AMOUNT, NOTE) VALUES (?, ?, ?, ?)", values.build()))
        << b->errorText;
    values.texts[0] = "overwritten";  // the values were taken at PREPARE
    ASSERT_EQ(0, call(b, DBI_EXECUTE)) << b->errorText;
    EXPECT_EQ(1, affected(b));
    // NOTE is NULL because NULL was bound; REGION, QTY and ORDERED are NULL because the INSERT
    // does not name them. 4250 at scale 2 stands for 42.50.
    EXPECT_EQ((std::vector<std::string>{"1005|cleo|NULL|NULL|4250/10^2|NULL|NULL"}),
              rows(b, "SELECT * FROM ORDERS WHERE ORDER_ID = 1005"));
}

TEST_F(SampleDriver, BoundValuesMustMatchTheStatement) {
    DbiCallBlock* b = connected();
    InputValues one;
    one.number(1);
    call(b, DBI_PREPARE_WITHPARM, "UPDATE ORDERS SET QTY = ? WHERE ORDER_ID = ?", one.build());
    expectFailure(b, SAMPLE_RC_BINDING, "The statement has 2 ? and 1 values were bound.");

    InputValues floating;
    double d = 1.5;
    // The message gives the type's number, 3, and counts the bound values from 1.
    floating.add(DBI_TYPE_FLOAT, &d);
    call(b, DBI_PREPARE_WITHPARM, "UPDATE ORDERS SET AMOUNT = ?", floating.build());
    expectFailure(b, SAMPLE_RC_BINDING, "Bound value 1 has a type (3) that the SAMPLE driver does not take.");

    InputValues strange;
    // The type says decimal but the tag is 0, so the driver has to look at the value itself and
    // not only at its declared type.
    StandinDecimal notDecimal{1, 0, 0};
    strange.add(DBI_TYPE_DECIMAL, &notDecimal);
    call(b, DBI_PREPARE_WITHPARM, "UPDATE ORDERS SET AMOUNT = ?", strange.build());
    expectFailure(b, SAMPLE_RC_BINDING, "Bound value 1 is not a decimal value.");

    // A plain PREPARE accepts a ? with nothing bound; the count is then checked at EXECUTE, while
    // PREPARE_WITHPARM checks it at once.
    ASSERT_EQ(0, call(b, DBI_PREPARE, "UPDATE ORDERS SET QTY = ?"));
    call(b, DBI_EXECUTE);
    expectFailure(b, SAMPLE_RC_BINDING, "The statement has 1 ? and 0 values were bound.");
}

TEST_F(SampleDriver, UpdatesAndDeletesCountTheRowsTheyChange) {
    DbiCallBlock* b = connected();
    ASSERT_TRUE(run(b, "UPDATE ORDERS SET REGION = 'WEST', NOTE = 'it''s late' WHERE CUSTOMER = 'ann'"));
    // Has to come before rows(), whose select sets a count of its own.
    EXPECT_EQ(2, affected(b));
    EXPECT_EQ((std::vector<std::string>{"1001|WEST|it's late", "1003|WEST|it's late"}),
              rows(b, "SELECT ORDER_ID, REGION, NOTE FROM ORDERS WHERE CUSTOMER = 'ann'"));
    ASSERT_TRUE(run(b, "UPDATE ORDERS SET QTY = 9 WHERE CUSTOMER = 'nobody'"));
    // A condition that no row meets is a success with the count 0, not an error.
    EXPECT_EQ(0, affected(b));
    ASSERT_TRUE(run(b, "DELETE FROM ORDERS WHERE QTY = 1"));
    // Only order 1002 has the quantity 1. Order 1004 has a NULL there, which equals no number, and
    // stays.
    EXPECT_EQ(1, affected(b));
    EXPECT_EQ(3u, rows(b, "SELECT ORDER_ID FROM ORDERS").size());
}

TEST_F(SampleDriver, RollbackUndoesAndCommitKeeps) {
    DbiCallBlock* b = connected();
    DbiCallBlock* other = connected();
    ASSERT_TRUE(run(b, "DELETE FROM ORDERS WHERE CUSTOMER = 'ann'"));
    // By now b has deleted two of the four rows, but the other connection still reads all four.
    EXPECT_EQ(4u, rows(other, "SELECT ORDER_ID FROM ORDERS").size()) << "uncommitted work is the connection's own";
    ASSERT_EQ(0, call(b, DBI_ROLLBACK));
    EXPECT_EQ(kAllOrders, rows(b, "SELECT * FROM ORDERS"));

    ASSERT_TRUE(run(b, "UPDATE ORDERS SET QTY = 7 WHERE ORDER_ID = 1004"));
    ASSERT_EQ(0, call(b, DBI_COMMIT));
    // After the COMMIT there is nothing left to undo, so the quantity 7 must outlast this
    // ROLLBACK.
    ASSERT_EQ(0, call(b, DBI_ROLLBACK));
    EXPECT_EQ((std::vector<std::string>{"7"}), rows(b, "SELECT QTY FROM ORDERS WHERE ORDER_ID = 1004"));
    ASSERT_EQ(0, call(other, DBI_ROLLBACK));  // ends its own transaction, sees what was committed
    EXPECT_EQ((std::vector<std::string>{"7"}), rows(other, "SELECT QTY FROM ORDERS WHERE ORDER_ID = 1004"));
    ASSERT_EQ(0, call(b, DBI_DISCONNECT));
    // A connection opened after the one that made the change has ended still finds it, so the
    // commit reached the database and not only that session.
    DbiCallBlock* later = connected();
    EXPECT_EQ((std::vector<std::string>{"7"}), rows(later, "SELECT QTY FROM ORDERS WHERE ORDER_ID = 1004"));
}

// ---- statement errors -----------------------------------------------------------

struct ErrorCase {
    const char* statement;
    bool atExecute;  // false: PREPARE fails
    int32_t returnCode;
    const char* message;
};

TEST_F(SampleDriver, StatementsThatFail) {
    // PREPARE finds wrong shapes and unknown tables or columns; values are checked against their
    // columns only at EXECUTE. 40000 is above the 32767 of a smallint, 1.234 has a decimal too
    // many for scale 2, 123456789 has nine digits where decimal(10,2) leaves eight before the
    // point, and 2026 has no 29 February.
    const ErrorCase cases[] = {
        {"SELECT * FROM ARCHIVE", false, SAMPLE_RC_UNKNOWN_TABLE, "Table ARCHIVE does not exist."},
        {"SELECT PRICE FROM ORDERS", false, SAMPLE_RC_UNKNOWN_COLUMN, "Column PRICE does not exist in table ORDERS."},
        {"UPDATE ORDERS SET QTY = 1 WHERE COLOR = 'red'", false, SAMPLE_RC_UNKNOWN_COLUMN,
         "Column COLOR does not exist in table ORDERS."},
        {"SELEKT * FROM ORDERS", false, SAMPLE_RC_SYNTAX, "Statement not understood at 'SELEKT'."},
        {"SELECT * FROM ORDERS WHERE", false, SAMPLE_RC_SYNTAX, "Statement not understood at its end."},
        {"SELECT * FROM ORDERS WHERE NOTE = 'x", false, SAMPLE_RC_SYNTAX,
         "Statement not understood: a quoted text has no closing quote."},
        {"SELECT * FROM ORDERS # x", false, SAMPLE_RC_SYNTAX, "Statement not understood at '#'."},
        {"", false, SAMPLE_RC_SYNTAX, "Statement not understood at its end."},
        {"INSERT INTO ORDERS (ORDER_ID, QTY) VALUES (1)", false, SAMPLE_RC_SYNTAX,
         "Statement not understood at ')'."},
        {"UPDATE ORDERS SET QTY = 'many'", true, SAMPLE_RC_BAD_VALUE,
         "Value 'many' does not fit column QTY (smallint)."},
        {"UPDATE ORDERS SET QTY = 40000", true, SAMPLE_RC_BAD_VALUE, "Value 40000 does not fit column QTY (smallint)."},
        {"UPDATE ORDERS SET AMOUNT = 1.234", true, SAMPLE_RC_BAD_VALUE,
         "Value 1.234 does not fit column AMOUNT (decimal(10,2))."},
        {"UPDATE ORDERS SET AMOUNT = 123456789", true, SAMPLE_RC_BAD_VALUE,
         "Value 123456789 does not fit column AMOUNT (decimal(10,2))."},
        {"UPDATE ORDERS SET REGION = 'NORTHWEST'", true, SAMPLE_RC_BAD_VALUE,
         "Value 'NORTHWEST' does not fit column REGION (char(5))."},
        {"UPDATE ORDERS SET NOTE = 5", true, SAMPLE_RC_BAD_VALUE, "Value 5 does not fit column NOTE (varchar(40))."},
        {"UPDATE ORDERS SET ORDERED = '2026-02-29 10:00:00'", true, SAMPLE_RC_BAD_VALUE,
         "Value '2026-02-29 10:00:00' does not fit column ORDERED (datetime)."},
        {"UPDATE ORDERS SET CUSTOMER = NULL", true, SAMPLE_RC_BAD_VALUE, "Column CUSTOMER does not allow NULL."},
        {"INSERT INTO ORDERS (ORDER_ID) VALUES (9)", true, SAMPLE_RC_BAD_VALUE, "Column CUSTOMER does not allow NULL."},
        {"SELECT * FROM ORDERS WHERE QTY = 'x'", true, SAMPLE_RC_BAD_VALUE,
         "Value 'x' does not fit column QTY (smallint)."},
    };
    DbiCallBlock* b = connected();
    for (const ErrorCase& c : cases) {
        // Adds the statement to failures reported from inside expectFailure(), which would
        // otherwise not show the case they belong to.
        SCOPED_TRACE(c.statement);
        int32_t prepared = call(b, DBI_PREPARE, c.statement);
        if (c.atExecute) {
            // Ends the whole test at the first statement that fails too early, since without a
            // prepared statement EXECUTE would report a different error.
            ASSERT_EQ(0, prepared) << b->errorText;
            call(b, DBI_EXECUTE);
        }
        expectFailure(b, c.returnCode, c.message);
    }
    // All cases ran on this one connection without a rollback, so a change left by any of them
    // would show here.
    EXPECT_EQ(kAllOrders, rows(b, "SELECT * FROM ORDERS")) << "a failed statement changes nothing";
}

TEST_F(SampleDriver, ALongMessageIsCutToTheBlocksField) {
    DbiCallBlock* b = connected();
    std::string longName(400, 'T');
    call(b, DBI_TABLE_INFO, longName.c_str());
    EXPECT_EQ(SAMPLE_RC_UNKNOWN_TABLE, b->driverReturnCode);
    // The full message would have 422 characters: 6 before the name, 400 for the name and 16 after
    // it. The block must hold the first 254 and a closing NUL, or strlen would run on.
    EXPECT_EQ(254u, strlen(b->errorText));
}

}  // namespace
