// The request records written before a request is forwarded: connection,
// dialog connection, column, table, statement, unique key, table check and
// blob records; their items, orders, labels and line openers, with full,
// empty and missing values, and the block left as it was.
#include "tracedriver/tests/records_fixture.h"

namespace {

// Drives a block through one request at a time and compares the exact trace text that the request
// adds with text built from the block's own line opener. A test opens a block, points its fields
// at local buffers, and calls unchangedRecord, which snapshots the block, sends the request
// through record and compares the memory again. The buffers must outlive that call, because the
// block holds bare pointers to them. Parameterized suites run one test body over several command
// codes or inputs. Tests of bound values call record directly, since there the list's cursor is
// what they examine.
class RequestRecords : public RecordTest {
protected:
    // The record of one request, checking that neither the block nor the
    // memory added to the snapshot changed.
    std::string unchangedRecord(DbiCallBlock* b, int32_t command, Snapshot& memory) {
        // The block goes into the snapshot last, with its command already set, so that storing the
        // command does not count as a change. A snapshot gathers regions and drops none: reusing
        // one after editing the block or an added record would compare against the old bytes and
        // fail. Tests that edit a record between requests therefore pass their snapshot once and
        // use the shorter overload afterwards.
        memory.addBlock(b, command);
        std::string text = record(b, command);
        EXPECT_TRUE(memory.unchanged());
        return text;
    }
    // For requests where the block's own bytes are all there is to compare; records the block
    // points to are not checked here.
    std::string unchangedRecord(DbiCallBlock* b, int32_t command) {
        Snapshot none;
        return unchangedRecord(b, command, none);
    }
};

// ---- DBI_CONNECT ----

TEST_F(RequestRecords, ConnectWritesEveryItemOnALineOfItsOwnInItsOrder) {
    // The items are writable arrays because the block's fields take non-const pointers. The
    // expected text repeats the opener before every item, so a missing or swapped item shows up as
    // a differing line.
    DbiCallBlock* b = openBlock();
    char user[] = "ann", database[] = "sales", logId[] = "dba", lock[] = "RC", parm[] = "Timeout=5", server[] = "srv1";
    b->userId = user;
    b->databaseName = database;
    b->logId = logId;
    b->lockValue = lock;
    b->dbParm = parm;
    b->serverName = server;
    const std::string o = opener(b);
    EXPECT_EQ(o + "CONNECT TO TRACE SCRIPT:" + o + "USERID=ann" + o + "DATABASE=sales" + o + "LOGID=dba" + o +
                  "LOCK=RC" + o + "DBPARM=Timeout=5" + o + "SERVER=srv1",
              unchangedRecord(b, DBI_CONNECT));
}

// Null and empty items leave no trace, not even a label. The first request runs with the item
// pointers as openBlock left them, the second with four empty strings between two filled items, so
// the filled ones must close up without blank lines.
TEST_F(RequestRecords, ConnectLeavesOutNullAndEmptyItems) {
    DbiCallBlock* b = openBlock();
    char empty[] = "", server[] = "srv1", user[] = "ann";
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:", unchangedRecord(b, DBI_CONNECT));

    b->userId = user;
    b->databaseName = empty;
    b->logId = empty;
    b->lockValue = empty;
    b->dbParm = empty;
    b->serverName = server;
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "USERID=ann" + opener(b) + "SERVER=srv1",
              unchangedRecord(b, DBI_CONNECT));
}

// The name stands in the header, not in an item, so an empty one still leaves "CONNECT TO :" with
// its blank and colon.
TEST_F(RequestRecords, ConnectWritesAnEmptyDbmsName) {
    DbiCallBlock* b = openBlock();
    b->dbmsName[0] = 0;
    EXPECT_EQ(opener(b) + "CONNECT TO :", unchangedRecord(b, DBI_CONNECT));
}

// The name is an array inside the block and may lack a terminator, so its reader has to be bounded
// by the field size. The non-null logId matters: a null pointer behind the field would begin with
// a zero byte and stop an unbounded read at the right place by chance.
TEST_F(RequestRecords, ConnectStopsADbmsNameThatFillsItsFieldAtTheFieldsEnd) {
    DbiCallBlock* b = openBlock();
    memset(b->dbmsName, 'x', sizeof b->dbmsName);  // no NUL inside the field
    char logId[] = "dba";
    b->logId = logId;  // the bytes right behind the field
    EXPECT_EQ(opener(b) + "CONNECT TO " + std::string(sizeof b->dbmsName, 'x') + ":" + opener(b) + "LOGID=dba",
              unchangedRecord(b, DBI_CONNECT));
}

// Texts of 5000 and 3000 characters must come out uncut, also when both fall into the same record.
TEST_F(RequestRecords, ConnectWritesLongTextsWhole) {
    DbiCallBlock* b = openBlock();
    std::string longUser(5000, 'u'), longServer(3000, 's');
    b->userId = &longUser[0];
    b->serverName = &longServer[0];
    EXPECT_EQ(
        opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "USERID=" + longUser + opener(b) + "SERVER=" + longServer,
        unchangedRecord(b, DBI_CONNECT));
}

// ---- DBI_DIALOG_CONNECT ----

TEST_F(RequestRecords, DialogConnectWritesItsItemsInItsOwnOrder) {
    // The fields are filled in a different order from the one expected, which is USERID, LOGID,
    // SERVER, DATA, LOCK, DBPARM. It also differs from the plain connect record, where DATABASE
    // comes before LOGID and is spelled out.
    DbiCallBlock* b = openBlock();
    char dbms[] = "TRACE ODBC", server[] = "srv", logId[] = "dba", database[] = "sales", user[] = "ann", lock[] = "RU",
         parm[] = "Async=1";
    DbiConnectParms parms = {};
    parms.dbms = dbms;
    parms.serverName = server;
    parms.logId = logId;
    parms.database = database;
    parms.userId = user;
    parms.lock = lock;
    parms.dbParm = parm;
    b->requestData = &parms;
    Snapshot memory;
    memory.add(&parms);
    const std::string o = opener(b);
    EXPECT_EQ(o + "DIALOG CONNECT TO TRACE ODBC:" + o + "USERID=ann" + o + "LOGID=dba" + o + "SERVER=srv" + o +
                  "DATA=sales" + o + "LOCK=RU" + o + "DBPARM=Async=1",
              unchangedRecord(b, DBI_DIALOG_CONNECT, memory));
}

// Unlike the plain connect record, a null or empty name here drops the " TO " as well, leaving
// "DIALOG CONNECT:".
TEST_F(RequestRecords, DialogConnectWithoutDbmsOrItems) {
    DbiCallBlock* b = openBlock();
    char empty[] = "", server[] = "srv";
    DbiConnectParms parms = {};
    b->requestData = &parms;
    EXPECT_EQ(opener(b) + "DIALOG CONNECT:", unchangedRecord(b, DBI_DIALOG_CONNECT));
    parms.dbms = empty;
    parms.userId = empty;
    parms.serverName = server;
    EXPECT_EQ(opener(b) + "DIALOG CONNECT:" + opener(b) + "SERVER=srv", unchangedRecord(b, DBI_DIALOG_CONNECT));
}

// With requestData null there is nothing to format, but the request itself must still reach the
// driver behind; the last forwarded command proves that.
TEST_F(RequestRecords, DialogConnectWithoutItsRecordWritesNothing) {
    DbiCallBlock* b = openBlock();
    EXPECT_EQ("", unchangedRecord(b, DBI_DIALOG_CONNECT));
    EXPECT_EQ(DBI_DIALOG_CONNECT, forwarded().back());
}

// ---- DBI_COLUMN_INFO ----

TEST_F(RequestRecords, ColumnInfoWritesTheNameLabelWheneverItHasItsRecord) {
    // Three states are told apart: no record gives the bare header, a record with a name gives "
    // name=price", and a record whose name is empty or null still gives " name=".
    DbiCallBlock* b = openBlock();
    EXPECT_EQ(opener(b) + "COLUMN_INFO:", unchangedRecord(b, DBI_COLUMN_INFO));

    char name[] = "price", empty[] = "";
    DbiNameRef ref = {name};
    b->requestData = &ref;
    Snapshot memory;
    memory.add(&ref);
    EXPECT_EQ(opener(b) + "COLUMN_INFO: name=price", unchangedRecord(b, DBI_COLUMN_INFO, memory));
    ref.name = empty;
    EXPECT_EQ(opener(b) + "COLUMN_INFO: name=", unchangedRecord(b, DBI_COLUMN_INFO));
    ref.name = nullptr;
    EXPECT_EQ(opener(b) + "COLUMN_INFO: name=", unchangedRecord(b, DBI_COLUMN_INFO));
}

// ---- DBI_TABLE_INFO, DBI_COLUMNS_INFO, DBI_COMPLETE_TABLE_INFO ----

struct TableCase {
    // The request code to send; the statement tests use this struct too.
    int32_t command;
    // The text expected between the line opener and the colon.
    const char* description;
};

class TableRecords : public RequestRecords, public ::testing::WithParamInterface<TableCase> {};

// Each item brings its own leading blank, so dropping TABLE gives "...: OWNER=dbo" and dropping
// both leaves the header ending at its colon. Null and empty are tried on both fields, in separate
// steps.
TEST_P(TableRecords, WriteTableAndOwnerItems) {
    DbiCallBlock* b = openBlock();
    const std::string head = opener(b) + GetParam().description + ":";
    char table[] = "orders", owner[] = "dbo", empty[] = "";
    b->requestText = table;
    b->ownerName = owner;
    EXPECT_EQ(head + " TABLE=orders OWNER=dbo", unchangedRecord(b, GetParam().command));
    b->requestText = empty;
    EXPECT_EQ(head + " OWNER=dbo", unchangedRecord(b, GetParam().command));
    b->requestText = table;
    b->ownerName = nullptr;
    EXPECT_EQ(head + " TABLE=orders", unchangedRecord(b, GetParam().command));
    b->requestText = nullptr;
    b->ownerName = empty;
    EXPECT_EQ(head, unchangedRecord(b, GetParam().command));
}

INSTANTIATE_TEST_SUITE_P(Codes, TableRecords,
                         ::testing::Values(TableCase{DBI_TABLE_INFO, "TABLE INFORMATION"},
                                           TableCase{DBI_COLUMNS_INFO, "COLUMNS INFORMATION"},
                                           TableCase{DBI_COMPLETE_TABLE_INFO, "GET EXTENDED ATTRIBUTES"}));

// ---- statements ----

class StatementRecords : public RequestRecords, public ::testing::WithParamInterface<TableCase> {};

// The header ends with a second opener, which is written even when the statement is null, so the
// record then ends in an opened but empty line. The statement is 34 characters plus 2000 dashes,
// long enough to show that it is not cut.
TEST_P(StatementRecords, WriteTheDescriptionAndTheStatementOnTheNextLine) {
    DbiCallBlock* b = openBlock();
    std::string statement = "SELECT name FROM emp WHERE id = 7 " + std::string(2000, '-');
    b->requestText = &statement[0];
    const std::string head = opener(b) + GetParam().description + ":" + opener(b);
    EXPECT_EQ(head + statement, unchangedRecord(b, GetParam().command));
    b->requestText = nullptr;
    EXPECT_EQ(head, unchangedRecord(b, GetParam().command));
}

// Descriptions are not unique: DBI_PREPARE and DBI_PARSE share one, as do the two codes with bind
// variables. This test sets no requestData, so no values follow the statement even for
// DBI_PREPARE_WITHPARM.
INSTANTIATE_TEST_SUITE_P(Codes, StatementRecords,
                         ::testing::Values(TableCase{DBI_COMPILE, "COMPILE"}, TableCase{DBI_PREPARE, "PREPARE"},
                                           TableCase{DBI_PROC_PREPARE, "PROCEDURE PREPARE"},
                                           TableCase{DBI_PARSE, "PREPARE"}, TableCase{DBI_RUNTIME_EXECUTE, "EXECUTE"},
                                           TableCase{DBI_PREPARE_WITHPARM, "PREPARE WITH BIND VARIABLES"},
                                           TableCase{DBI_PREPARE_FOR_INPUT_PARMS, "PREPARE WITH BIND VARIABLES"}));

// The parameter's type, length, id and text become "VCHAR Length=3 ID=p1 *abc*" on a line of its
// own. The request walks the list and so moves its cursor, which is why the list is not held to be
// unchanged.
TEST_F(RequestRecords, PrepareWithParmEndsWithTheInputValuesWhenBindingsAreShown) {
    char statement[] = "INSERT INTO t VALUES (?)", text[] = "abc";
    InputParm parm(DBI_TYPE_VCHAR, "p1", text, 3);
    TestList list({parm.get()});

    DbiCallBlock* b = openBlock();
    b->requestText = statement;
    b->requestData = list.get();
    const std::string head = opener(b) + "PREPARE WITH BIND VARIABLES:" + opener(b) + statement;
    EXPECT_EQ(head + opener(b) + "VCHAR Length=3 ID=p1 *abc*", record(b, DBI_PREPARE_WITHPARM));
    // A null cursor shows that the walk ran to the end of the list.
    EXPECT_EQ(nullptr, list.get()->cursor);

    // The values of 243 wait for the bind request.
    list.get()->cursor = untouchedCursor();
    // The marker was put back because the first request had left the cursor null; finding it again
    // proves that this request did not walk the list.
    EXPECT_EQ(opener(b) + "PREPARE WITH BIND VARIABLES:" + opener(b) + statement,
              record(b, DBI_PREPARE_FOR_INPUT_PARMS));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
}

// The settings have to be complete before openBlock, which writes them to the profile ahead of the
// session's first request. With bindings hidden the list must not even be walked, so its cursor
// keeps the marker it started with.
TEST_F(RequestRecords, PrepareWithParmHasNoValuesWhenBindingsAreHidden) {
    char statement[] = "INSERT INTO t VALUES (?)", text[] = "abc";
    InputParm parm(DBI_TYPE_VCHAR, "p1", text, 3);
    TestList list({parm.get()});
    RecordSettings settings;
    settings.showBindings = 0;
    DbiCallBlock* b = openBlock(settings);
    b->requestText = statement;
    b->requestData = list.get();
    EXPECT_EQ(opener(b) + "PREPARE WITH BIND VARIABLES:" + opener(b) + statement, record(b, DBI_PREPARE_WITHPARM));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
}

// ---- DBI_UNIQUE_KEY ----

TEST_F(RequestRecords, UniqueKeyHasTwoBlanksAfterTheTagAndThreeItems) {
    // The extra blank belongs to this record's label, as the opener is the same as elsewhere. The
    // result line follows in all three cases, whichever items are present.
    DbiCallBlock* b = openBlock();
    const std::string result = opener(b) + "NO, unique key not found";
    char table[] = "orders", owner[] = "dbo", user[] = "ann", empty[] = "";
    b->requestText = table;
    b->ownerName = owner;
    b->userId = user;
    EXPECT_EQ(opener(b) + " UNIQUE KEY CHECK: TABLE=orders OWNER=dbo USER=ann" + result,
              unchangedRecord(b, DBI_UNIQUE_KEY));
    b->ownerName = empty;
    b->requestText = nullptr;
    EXPECT_EQ(opener(b) + " UNIQUE KEY CHECK: USER=ann" + result, unchangedRecord(b, DBI_UNIQUE_KEY));
    b->userId = nullptr;
    EXPECT_EQ(opener(b) + " UNIQUE KEY CHECK:" + result, unchangedRecord(b, DBI_UNIQUE_KEY));
}

// ---- DBI_CHECK_TABLE ----

TEST_F(RequestRecords, CheckTableWritesTableOwnerAndColumnItems) {
    // This request uses requestText for a DbiNameRef rather than for characters, and requestData
    // for the table and owner. The owner's text lies inline behind the fixed part, so the snapshot
    // takes names.size() bytes instead of the struct's size.
    DbiCallBlock* b = openBlock();
    TableOwner names("orders", "dbo");
    char column[] = "price";
    DbiNameRef ref = {column};
    b->requestData = names.get();
    b->requestText = &ref;
    Snapshot memory;
    memory.add(names.get(), names.size());
    memory.add(&ref);
    EXPECT_EQ(opener(b) + "VALIDATE TABLE: TABLE=orders OWNER=dbo COLUMN=price",
              unchangedRecord(b, DBI_CHECK_TABLE, memory));
}

// Table and owner are stored inline and can be empty but not null; the column is reached through a
// pointer and can be either.
struct CheckTableCase {
    const char* table;
    const char* owner;
    const char* column;  // null: a null name
    // What follows the colon, with the leading blank of each item.
    const char* items;
};

class CheckTableItems : public RequestRecords, public ::testing::WithParamInterface<CheckTableCase> {};

// The column is copied into a string to get a writable buffer. For an empty one, &column[0] points
// at the terminator, which gives a non-null pointer to an empty name, distinct from the null case.
TEST_P(CheckTableItems, LeaveOutEmptyNames) {
    const CheckTableCase& c = GetParam();
    DbiCallBlock* b = openBlock();
    TableOwner names(c.table, c.owner);
    std::string column = c.column != nullptr ? c.column : "";
    DbiNameRef ref = {c.column != nullptr ? &column[0] : nullptr};
    b->requestData = names.get();
    b->requestText = &ref;
    EXPECT_EQ(opener(b) + "VALIDATE TABLE:" + c.items, unchangedRecord(b, DBI_CHECK_TABLE));
}

// Each name is left out in turn, the column both as empty and as null; the last case leaves out
// all three, and the header stands alone.
INSTANTIATE_TEST_SUITE_P(Cases, CheckTableItems,
                         ::testing::Values(CheckTableCase{"orders", "", "price", " TABLE=orders COLUMN=price"},
                                           CheckTableCase{"", "dbo", "price", " OWNER=dbo COLUMN=price"},
                                           CheckTableCase{"orders", "dbo", "", " TABLE=orders OWNER=dbo"},
                                           CheckTableCase{"orders", "dbo", nullptr, " TABLE=orders OWNER=dbo"},
                                           CheckTableCase{"", "", nullptr, ""}));

// Both records are required: one without the other yields no text at all, not a partial record.
// The request is forwarded all the same.
TEST_F(RequestRecords, CheckTableWithoutEitherRecordWritesNothing) {
    DbiCallBlock* b = openBlock();
    TableOwner names("orders", "dbo");
    char column[] = "price";
    DbiNameRef ref = {column};
    b->requestData = names.get();
    b->requestText = nullptr;
    EXPECT_EQ("", unchangedRecord(b, DBI_CHECK_TABLE));
    b->requestData = nullptr;
    b->requestText = &ref;
    EXPECT_EQ("", unchangedRecord(b, DBI_CHECK_TABLE));
    EXPECT_EQ(DBI_CHECK_TABLE, forwarded().back());
}

// TableOwner copies no terminator when the name fills its field, so the owner's text comes
// straight after the 258th T. A reader that looked for a NUL would run on into the o's; the
// expected text has exactly 258 T's, then the OWNER label and all 4000 characters.
TEST_F(RequestRecords, CheckTableStopsATableNameThatFillsItsFieldAndWritesALongOwnerWhole) {
    DbiCallBlock* b = openBlock();
    const std::string table(258, 'T'), owner(4000, 'o');
    TableOwner names(table, owner);
    DbiNameRef ref = {nullptr};
    b->requestData = names.get();
    b->requestText = &ref;
    EXPECT_EQ(opener(b) + "VALIDATE TABLE: TABLE=" + table + " OWNER=" + owner, unchangedRecord(b, DBI_CHECK_TABLE));
}

// ---- DBI_READ_BLOB, DBI_WRITE_BLOB ----

TEST_F(RequestRecords, BlobRecordsWriteTheirThreeLabelsAlsoWithoutValues) {
    // Unlike the table records, blob records keep their labels for null and empty values alike.
    // LENGTH is the exception: without requestData the update has no such label.
    DbiCallBlock* b = openBlock();
    EXPECT_EQ(opener(b) + "BLOB READ: COLUMN= TABLE= CLAUSE=", unchangedRecord(b, DBI_READ_BLOB));
    EXPECT_EQ(opener(b) + "BLOB UPDATE: COLUMN= TABLE= CLAUSE=", unchangedRecord(b, DBI_WRITE_BLOB));
    char empty[] = "";
    b->columnName = empty;
    b->tableName = empty;
    b->requestText = empty;
    EXPECT_EQ(opener(b) + "BLOB READ: COLUMN= TABLE= CLAUSE=", unchangedRecord(b, DBI_READ_BLOB));
}

// For an update, requestData points at a 32-bit length, printed signed, so -1 appears as
// "LENGTH=-1". The snapshot covers the first request alone because the length is changed after it.
// The read is sent while requestData is still set, to show that it ignores it.
TEST_F(RequestRecords, BlobRecordsWriteTheirValuesAndTheUpdateLength) {
    DbiCallBlock* b = openBlock();
    char column[] = "photo", table[] = "emp", clause[] = "WHERE id = 7";
    int32_t length = 123456;
    b->columnName = column;
    b->tableName = table;
    b->requestText = clause;
    b->requestData = &length;
    Snapshot memory;
    memory.add(&length);
    const std::string items = ": COLUMN=photo TABLE=emp CLAUSE=WHERE id = 7";
    EXPECT_EQ(opener(b) + "BLOB UPDATE" + items + " LENGTH=123456", unchangedRecord(b, DBI_WRITE_BLOB, memory));
    length = -1;
    EXPECT_EQ(opener(b) + "BLOB UPDATE" + items + " LENGTH=-1", unchangedRecord(b, DBI_WRITE_BLOB));
    // A read's length comes after the call, from resultValue.
    EXPECT_EQ(opener(b) + "BLOB READ" + items, unchangedRecord(b, DBI_READ_BLOB));
    // A null pointer drops the whole LENGTH item, whereas a length of -1 is still written.
    b->requestData = nullptr;
    EXPECT_EQ(opener(b) + "BLOB UPDATE" + items, unchangedRecord(b, DBI_WRITE_BLOB));
}

}  // namespace
