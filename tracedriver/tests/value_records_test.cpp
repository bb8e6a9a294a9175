// The records of lists and values: remote procedure calls and their
// argument lines, input parameter values, result column descriptions, bind
// columns and the values of fetched rows; the walks over the runtime's lists
// (where each leaves the cursor) and the records left as they were.
#include "tracedriver/tests/records_fixture.h"

namespace {

// ---- building records ----

DbiProcArg argument(int32_t type, int16_t isArray, int16_t byReference) {
    DbiProcArg a;
    // Clearing the whole struct gives every field not set below a known 0 or null. The other two
    // builders do the same, and expected texts such as "dbt=0,ct=0,prec=0,scale=0" rely on it.
    memset(&a, 0, sizeof a);
    a.valueType = type;
    a.isArray = isArray;
    a.byReference = byReference;
    return a;
}

// Stores the pointers it is given, without copying what they address, so name, value and indicator
// must outlive the record made from the column. The const_cast lets a literal serve as a name; it
// must never be written through.
DbiColumnDesc column(const char* name, int32_t type, void* value = nullptr, int32_t* indicator = nullptr) {
    DbiColumnDesc c;
    memset(&c, 0, sizeof c);
    c.name = const_cast<char*>(name);
    c.valueType = type;
    c.value = value;
    c.indicator = indicator;
    return c;
}

// Unlike a column description, a bind column is given no name here, which is why its values appear
// under the fixed word COLUMN in the fetch records.
DbiBindColumn bindColumn(int32_t type, int32_t length, void* value = nullptr, int32_t* indicator = nullptr) {
    DbiBindColumn c;
    memset(&c, 0, sizeof c);
    c.valueType = type;
    c.length = length;
    c.value = value;
    c.indicator = indicator;
    return c;
}

// The decimal is made in place in a string of DBI_DECIMAL_SIZE bytes, which then serves as its
// storage. The value is units with scale digits after the point: -1250 with scale 2 is expected as
// "-12.50", and 7 with scale 0 as "7".
std::string decimal(int64_t units, int32_t scale) {
    std::string d(DBI_DECIMAL_SIZE, '\0');
    rtTestMakeDecimal(&d[0], units, scale);
    return d;
}

// Fixture of the single tests. The two parameterised fixtures derive from RecordTest directly and
// so do without the reset below; their tests must leave the silent decimals switch alone.
class ValueRecords : public RecordTest {
protected:
    // The tests that call rtTestSilentDecimals(1) do not switch it back themselves. The switch
    // lives outside the fixture object, so without this reset the tests after them would see empty
    // decimals. It also runs when an expectation has failed.
    void TearDown() override {
        rtTestSilentDecimals(0);
        RecordTest::TearDown();
    }
};

// ---- DBI_RPC_EXECUTE ----

TEST_F(ValueRecords, ProcedureCallWithoutArgumentsIsItsDescriptionAndName) {
    DbiCallBlock* b = openBlock();
    char name[] = "sp_orders", empty[] = "";
    DbiProcArg a = argument(DBI_TYPE_INT, 0, 0);
    // The list gets one real item and then a count of 0. An implementation that looked at the head
    // alone would write a TYPE INT line and move the cursor, and both expectations below would
    // notice.
    TestList list({&a});
    list.get()->count = 0;  // empty, though its head is set
    b->columnName = name;
    b->requestData = list.get();
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE: sp_orders", record(b, DBI_RPC_EXECUTE));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);

    // A null name drops the blank after the colon as well, while an empty name keeps it:
    // "PROCEDURE:" against "PROCEDURE: ". The two cases must not be merged.
    b->columnName = nullptr;
    b->requestData = nullptr;
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE:", record(b, DBI_RPC_EXECUTE));
    b->columnName = empty;
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE: ", record(b, DBI_RPC_EXECUTE));
}

TEST_F(ValueRecords, ProcedureArgumentLinesCarryNoTagAndEndInABlank) {
    DbiCallBlock* b = openBlock();
    char name[] = "sp_orders";
    DbiProcArg neither = argument(DBI_TYPE_INT, 0, 0), array = argument(DBI_TYPE_VCHAR, 1, 0),
               reference = argument(DBI_TYPE_LONG, 0, 1), both = argument(DBI_TYPE_DATETIME, -1, 2),
               unnamed = argument(99, 0, 0);
    TestList list({&neither, &array, &reference, &both, &unnamed});
    b->columnName = name;
    b->requestData = list.get();
    // The snapshot is filled before the request and compared after it, so a record that changed
    // the block, the list or an argument would fail. The cursor has its own check, because a walk
    // is expected to move it: one that reaches the end leaves it null.
    Snapshot memory;
    memory.addBlock(b, DBI_RPC_EXECUTE);
    memory.addList(list);
    for (DbiProcArg* a : {&neither, &array, &reference, &both, &unnamed}) memory.add(a);
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE: sp_orders" +  //
                  "\r\n TYPE INT " +                               //
                  "\r\n ARRAY TYPE VCHAR " +                       //
                  "\r\n TYPE LONG REFERENCE " +                    //
                  "\r\n ARRAY TYPE DATETIME REFERENCE " +          //
                  "\r\n TYPE ???? ",
              record(b, DBI_RPC_EXECUTE));
    EXPECT_EQ(nullptr, list.get()->cursor);
    EXPECT_TRUE(memory.unchanged());
}

TEST_F(ValueRecords, ProcedureArgumentWalkStopsAtANullItemAndNeverPassesTheTail) {
    DbiCallBlock* b = openBlock();
    DbiProcArg first = argument(DBI_TYPE_INT, 0, 0), second = argument(DBI_TYPE_LONG, 0, 0),
               beyond = argument(DBI_TYPE_DATE, 0, 0);
    // A null item ends the walk although a valid one follows, so no TYPE LONG line appears. The
    // cursor stays on the node with the null item, node 1, instead of becoming null as after a
    // full walk.
    TestList list({&first, nullptr, &second});
    b->requestData = list.get();
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE:\r\n TYPE INT ", record(b, DBI_RPC_EXECUTE));
    EXPECT_EQ(list.node(1), list.get()->cursor);

    // A tail whose next is set: the walk still ends at the tail.
    TestList tailed({&first, &second, &beyond});
    // Only the tail is moved back to the second node; the third is still linked behind it. A walk
    // that followed next until null would also write TYPE DATE.
    tailed.get()->tail = tailed.node(1);
    b->requestData = tailed.get();
    EXPECT_EQ(opener(b) + "EXECUTE REMOTE PROCEDURE:\r\n TYPE INT \r\n TYPE LONG ", record(b, DBI_RPC_EXECUTE));
    EXPECT_EQ(nullptr, tailed.get()->cursor);
}

// ---- input parameter values (DBI_BIND_FOR_INPUT_PARMS) ----

struct InputCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest requires.
    const char* name;
    int32_t type;
    std::string value;  // bytes the value pointer addresses; empty: a null pointer
    int32_t length;
    // A negative flag means null, whatever its size: -1 and -7 both give "(NULL)", while 0 and 1
    // do not.
    int32_t nullFlag;
    const char* line;  // the line after the tag
};

std::string doubleBytes(double v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string int16Bytes(int16_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
// The terminating zero is part of the bytes, so textBytes("") is one byte long and not empty. That
// keeps an empty text, which has a valid pointer, apart from an empty InputCase::value, which
// stands for a null pointer.
std::string textBytes(const char* text) { return std::string(text, strlen(text) + 1); }

// Three types show their value between asterisks: VCHAR, FLOAT and DECIMAL. The others end in the
// blank after the ID, though a null flag gives "(NULL)" for them too, as for LONG. A missing value
// of the three types gives "**". The table is filled at start-up, before any fixture exists, so
// decimal() has to work without SetUp.
const InputCase kInputCases[] = {
    {"Vchar", DBI_TYPE_VCHAR, textBytes("abc"), 3, 0, "VCHAR Length=3 ID=p1 *abc*"},
    {"EmptyVchar", DBI_TYPE_VCHAR, textBytes(""), 0, 0, "VCHAR Length=0 ID=p1 **"},
    {"NullVchar", DBI_TYPE_VCHAR, textBytes("abc"), 3, -1, "VCHAR Length=3 ID=p1 (NULL)"},
    {"NullLong", DBI_TYPE_LONG, int32Bytes(5), 4, -7, "LONG Length=4 ID=p1 (NULL)"},
    {"PositiveFlagIsNotNull", DBI_TYPE_VCHAR, textBytes("x"), 1, 1, "VCHAR Length=1 ID=p1 *x*"},
    {"Long", DBI_TYPE_LONG, int32Bytes(5), 4, 0, "LONG Length=4 ID=p1 "},
    {"Int", DBI_TYPE_INT, int16Bytes(5), 2, 0, "INT Length=2 ID=p1 "},
    {"Char", DBI_TYPE_CHAR, textBytes("abc"), 3, 0, "CHAR Length=3 ID=p1 "},
    {"Datetime", DBI_TYPE_DATETIME, std::string(12, '\0'), 12, 0, "DATETIME Length=12 ID=p1 "},
    {"Float", DBI_TYPE_FLOAT, doubleBytes(2.5), 8, 0, "FLOAT Length=8 ID=p1 *2.5*"},
    {"NegativeFloat", DBI_TYPE_FLOAT, doubleBytes(-0.125), 8, 0, "FLOAT Length=8 ID=p1 *-0.125*"},
    {"Decimal", DBI_TYPE_DECIMAL, decimal(-1250, 2), 16, 0, "DECIMAL Length=16 ID=p1 *-12.50*"},
    {"NullDecimal", DBI_TYPE_DECIMAL, decimal(-1250, 2), 16, -1, "DECIMAL Length=16 ID=p1 (NULL)"},
    {"VcharWithoutValue", DBI_TYPE_VCHAR, "", 3, 0, "VCHAR Length=3 ID=p1 **"},
    {"FloatWithoutValue", DBI_TYPE_FLOAT, "", 8, 0, "FLOAT Length=8 ID=p1 **"},
    {"DecimalWithoutValue", DBI_TYPE_DECIMAL, "", 16, 0, "DECIMAL Length=16 ID=p1 **"},
    {"UnnamedType", 99, textBytes("abc"), -1, 0, "???? Length=-1 ID=p1 "},
};

class InputValues : public RecordTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputValues, WriteTheHeaderAndTheValueBetweenAsterisks) {
    const InputCase& c = GetParam();
    // The table is const, and the parameter needs a pointer to writable bytes, so the test works
    // on its own copy. The copy must live until the record has been made, since the parameter
    // refers to it. An empty string becomes a null pointer on the next line.
    std::string value = c.value;
    InputParm parm(c.type, "p1", value.empty() ? nullptr : &value[0], c.length, c.nullFlag);
    TestList list({parm.get()});
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    Snapshot memory;
    memory.addBlock(b, DBI_BIND_FOR_INPUT_PARMS);
    memory.addList(list);
    memory.add(parm.get(), parm.size());
    memory.add(value.data(), value.size());
    EXPECT_EQ(opener(b) + c.line, record(b, DBI_BIND_FOR_INPUT_PARMS));
    EXPECT_EQ(nullptr, list.get()->cursor);
    EXPECT_TRUE(memory.unchanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, InputValues, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST_F(ValueRecords, InputValuesOfSeveralParametersFollowEachOther) {
    char text[] = "abc";
    int32_t number = 42;
    std::string dec = decimal(7, 0);
    // The last argument is the null flag, given just for the third parameter. That one shows
    // "(NULL)", while the fourth, built on the same decimal, shows "*7*". The fourth also has an
    // empty ID, which leaves "ID=" followed directly by the blank.
    InputParm first(DBI_TYPE_VCHAR, "name", text, 3), second(DBI_TYPE_LONG, "id", &number, 4),
        third(DBI_TYPE_DECIMAL, "qty", &dec[0], 16, -1), fourth(DBI_TYPE_DECIMAL, "", &dec[0], 16);
    TestList list({first.get(), second.get(), third.get(), fourth.get()});
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    const std::string o = opener(b);
    EXPECT_EQ(o + "VCHAR Length=3 ID=name *abc*" + o + "LONG Length=4 ID=id " + o + "DECIMAL Length=16 ID=qty (NULL)" +
                  o + "DECIMAL Length=16 ID= *7*",
              record(b, DBI_BIND_FOR_INPUT_PARMS));
    EXPECT_EQ(nullptr, list.get()->cursor);
}

TEST_F(ValueRecords, AConversionThatWritesNothingLeavesTwoAsterisks) {
    double f = 2.5;
    std::string dec = decimal(-1250, 2);
    InputParm floating(DBI_TYPE_FLOAT, "f", &f, 8), fixed(DBI_TYPE_DECIMAL, "d", &dec[0], 16);
    TestList list({floating.get(), fixed.get()});
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    // With the switch on, a conversion leaves its output unwritten. The FLOAT value comes out
    // empty as well as the DECIMAL one, so both depend on it. The expected "**" means the record
    // must not show whatever the output buffer held before.
    rtTestSilentDecimals(1);
    EXPECT_EQ(opener(b) + "FLOAT Length=8 ID=f **" + opener(b) + "DECIMAL Length=16 ID=d **",
              record(b, DBI_BIND_FOR_INPUT_PARMS));
}

TEST_F(ValueRecords, InputValueHeadersGrowForLongIds) {
    char text[] = "abc";
    DbiCallBlock* b = openBlock();
    // Around the 200-byte line buffer, and far beyond it.
    for (size_t length : {150u, 170u, 171u, 172u, 173u, 174u, 175u, 176u, 190u, 199u, 200u, 201u, 1100u, 5000u}) {
        // The fixed part, "VCHAR Length=3 ID=" and the blank after the ID, takes 19 characters. An
        // ID of 170 therefore makes a header of 189 and one of 190 a header of 209, before the tag
        // is counted. The close steps from 170 to 176 catch errors of a single byte at the edge.
        const std::string id(length, 'i');
        InputParm parm(DBI_TYPE_VCHAR, id, text, 3);
        TestList list({parm.get()});
        b->requestData = list.get();
        // Taken before the request so that the count can be compared after it: whatever a long
        // header needed must have been given back by then, and nothing released wrongly.
        LONG outstanding = jkTestOutstanding();
        EXPECT_EQ(opener(b) + "VCHAR Length=3 ID=" + id + " *abc*", record(b, DBI_BIND_FOR_INPUT_PARMS)) << length;
        EXPECT_EQ(outstanding, jkTestOutstanding());
        EXPECT_EQ(0, jkTestBadReleases());
    }
}

TEST_F(ValueRecords, ALongIdIsWrittenWholeWhateverTheType) {
    DbiCallBlock* b = openBlock();
    const std::string id(5000, 'i');
    for (int32_t type : std::vector<int32_t>{99, DBI_TYPE_LONGSTRING, DBI_TYPE_DATETIME, -2147483647 - 1}) {
        // The value pointer is null, yet no "**" follows, because these types do not show a value
        // at all. The largest length adds ten digits to the header.
        InputParm parm(type, id, nullptr, 2147483647);
        TestList list({parm.get()});
        b->requestData = list.get();
        char name[16];
        snprintf(name, sizeof name, "%s",
                 type == DBI_TYPE_LONGSTRING ? "LONGSTRING"
                 : type == DBI_TYPE_DATETIME ? "DATETIME"
                                             : "????");
        EXPECT_EQ(opener(b) + name + " Length=2147483647 ID=" + id + " ", record(b, DBI_BIND_FOR_INPUT_PARMS));
    }
}

TEST_F(ValueRecords, ALongIdIsWrittenWholeAlsoWithoutMemory) {
    char text[] = "abc";
    const std::string id(5000, 'i');
    InputParm parm(DBI_TYPE_VCHAR, id, text, 3);
    TestList list({parm.get()});
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    // From the first heap request on, every one fails, so the header of more than 5000 characters
    // cannot count on a larger buffer. The record must still hold the full ID and the value, not a
    // shortened line.
    planFaults(FaultMode::kFromThereOn, 1, "heap");
    std::string traced = record(b, DBI_BIND_FOR_INPUT_PARMS);
    // The faults end before the expected text is put together, so the comparison runs under normal
    // conditions.
    clearFaults();
    EXPECT_EQ(opener(b) + "VCHAR Length=3 ID=" + id + " *abc*", traced);
}

TEST_F(ValueRecords, InputValuesOfAnEmptyOrMissingListOrHiddenBindingsAreNotWritten) {
    char text[] = "abc";
    InputParm parm(DBI_TYPE_VCHAR, "p1", text, 3);
    TestList list({parm.get()});
    // With a count of 0, or with no list, the record is empty altogether: there is not even a tag.
    // DESCRIBE differs, as its heading is still written in these cases.
    list.get()->count = 0;
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    EXPECT_EQ("", record(b, DBI_BIND_FOR_INPUT_PARMS));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
    b->requestData = nullptr;
    EXPECT_EQ("", record(b, DBI_BIND_FOR_INPUT_PARMS));

    RecordSettings hidden;
    hidden.showBindings = 0;
    DbiCallBlock* quiet = openBlock(hidden);
    // The count goes back to 1 so that the setting alone can explain the empty record that
    // follows.
    list.get()->count = 1;
    quiet->requestData = list.get();
    EXPECT_EQ("", record(quiet, DBI_BIND_FOR_INPUT_PARMS));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
    // Leaving the record out must not hold back the request itself: it still has to be the last
    // one passed on.
    EXPECT_EQ(DBI_BIND_FOR_INPUT_PARMS, forwarded().back());
}

TEST_F(ValueRecords, InputValueWalkStopsAtANullItem) {
    char text[] = "abc";
    InputParm parm(DBI_TYPE_VCHAR, "p1", text, 3);
    // The same parameter stands on both sides of the null item, so a walk that skipped the gap
    // would show up as a second, identical line.
    TestList list({parm.get(), nullptr, parm.get()});
    DbiCallBlock* b = openBlock();
    b->requestData = list.get();
    EXPECT_EQ(opener(b) + "VCHAR Length=3 ID=p1 *abc*", record(b, DBI_BIND_FOR_INPUT_PARMS));
    EXPECT_EQ(list.node(1), list.get()->cursor);
}

// ---- column descriptions (DBI_DESCRIBE, DBI_SELBIND) ----

DbiColumnDesc describedColumn(char* name, char* dsnType) {
    // The type is VCHAR, which the details show as a number too: "type=VCHAR" and "qvt=2" both
    // come from valueType. The remaining fields are set so that each has a fixed place in the
    // expected line.
    DbiColumnDesc c = column(name, DBI_TYPE_VCHAR);
    c.objectId = 7;
    c.dsnType = dsnType;
    c.length = 10;
    c.dbmsType = 12;
    c.columnType = 3;
    c.precision = 10;
    c.scale = 0;
    return c;
}

TEST_F(ValueRecords, ColumnDescriptionsShowTypeDetailsWhenTheLevelHasBit2) {
    char name[] = "c1", dsnType[] = "varchar";
    DbiColumnDesc c = describedColumn(name, dsnType);
    TestList list({&c});
    const std::string line = "name=c1,objid=7,dsntype=varchar,len=10,type=VCHAR";
    const std::string details = ",qvt=2,dbt=12,ct=3,prec=10,scale=0";
    // Bit 2 is set in 2, 3 and 7 but not in 1, so level 1 gives the short line and the rest add
    // the details. The levels 3 and 7 show that the bit is tested by itself and the level is not
    // compared as a whole.
    for (int level : {1, 2, 3, 7}) {
        RecordSettings settings;
        settings.level = level;
        DbiCallBlock* b = openBlock(settings);
        b->selectColumns = list.get();
        Snapshot memory;
        memory.addBlock(b, DBI_DESCRIBE);
        memory.addList(list);
        memory.add(&c);
        EXPECT_EQ(opener(b) + "DESCRIBE:" + opener(b) + line + ((level & 2) != 0 ? details : ""),
                  record(b, DBI_DESCRIBE))
            << level;
        EXPECT_EQ(nullptr, list.get()->cursor);
        EXPECT_TRUE(memory.unchanged());
    }
}

TEST_F(ValueRecords, ColumnDescriptionsLeaveOutMissingNameObjectIdAndDsnType) {
    char empty[] = "";
    // A null name and an empty one look the same here: "name=" is left out and the line starts
    // with the comma of ",len=4". In fetched rows the two are told apart.
    DbiColumnDesc nothing = column(nullptr, DBI_TYPE_LONG), blank = column(empty, DBI_TYPE_LONG);
    nothing.length = blank.length = 4;
    blank.dsnType = empty;
    DbiColumnDesc odd = column(nullptr, -1);
    // An object ID is left out when it is 0, not when it is negative, so -5 must appear. The type
    // -1 and the all-ones dbmsType are written unsigned, as 4294967295, while the length keeps its
    // sign.
    odd.objectId = -5;
    odd.dbmsType = 0xFFFFFFFFu;
    odd.length = -2;
    TestList list({&nothing, &blank, &odd});
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    const std::string o = opener(b);
    EXPECT_EQ(o + "DESCRIBE:" + o + ",len=4,type=LONG,qvt=5,dbt=0,ct=0,prec=0,scale=0" + o +
                  ",len=4,type=LONG,qvt=5,dbt=0,ct=0,prec=0,scale=0" + o +
                  ",objid=-5,len=-2,type=????,qvt=4294967295,dbt=4294967295,ct=0,prec=0,scale=0",
              record(b, DBI_DESCRIBE));
}

TEST_F(ValueRecords, SelBindWritesTheDescriptionsToo) {
    char name[] = "c1", dsnType[] = "varchar";
    DbiColumnDesc c = describedColumn(name, dsnType);
    TestList list({&c});
    RecordSettings settings;
    settings.level = 1;  // SELBIND itself has no description here
    DbiCallBlock* b = openBlock(settings);
    b->selectColumns = list.get();
    EXPECT_EQ(opener(b) + "name=c1,objid=7,dsntype=varchar,len=10,type=VCHAR", record(b, DBI_SELBIND));
}

TEST_F(ValueRecords, NoColumnDescriptionsAfterAFailureForAnEmptyListOrWithHiddenBindings) {
    char name[] = "c1", dsnType[] = "varchar";
    DbiColumnDesc c = describedColumn(name, dsnType);
    TestList list({&c});
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    // The handler plays the driver's answer and sets the error during the request. The heading is
    // there already, so the error text takes the place of the descriptions and the list is not
    // walked.
    onRequest([](DbiCallBlock* block) { block->errorCode = 5; });
    EXPECT_EQ(opener(b) + "DESCRIBE:" + opener(b) + "\r\n Error 5 ", record(b, DBI_DESCRIBE));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);

    // Removing the handler is not enough: the block still holds error 5 from the request before,
    // so the field is cleared by hand.
    onRequest(nullptr);
    b->errorCode = 0;
    list.get()->count = 0;
    EXPECT_EQ(opener(b) + "DESCRIBE:", record(b, DBI_DESCRIBE));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
    b->selectColumns = nullptr;
    EXPECT_EQ(opener(b) + "DESCRIBE:", record(b, DBI_DESCRIBE));

    RecordSettings hidden;
    hidden.showBindings = 0;
    DbiCallBlock* quiet = openBlock(hidden);
    list.get()->count = 1;
    quiet->selectColumns = list.get();
    EXPECT_EQ(opener(quiet) + "DESCRIBE:", record(quiet, DBI_DESCRIBE));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
}

// ---- bind columns (DBI_GET_SELECT_INFO, DBI_BIND_SELECT_BUFFER) ----

TEST_F(ValueRecords, BindColumnsWriteTheirCountAndOneLinePerEntry) {
    // The third entry lies beyond the first bindCount of 2 and must not appear until the count is
    // raised to 3. Its type 13 has no name, and its length of -1 is written as it is.
    DbiBindColumn entries[3] = {bindColumn(DBI_TYPE_VCHAR, 20), bindColumn(DBI_TYPE_LONG, 4), bindColumn(13, -1)};
    RecordSettings settings;
    settings.level = 1;  // no descriptions for 54 and 55
    DbiCallBlock* b = openBlock(settings);
    b->bindArray = entries;
    b->bindCount = 2;
    Snapshot memory;
    memory.addBlock(b, DBI_GET_SELECT_INFO);
    memory.add(entries, sizeof entries);
    const std::string o = opener(b);
    EXPECT_EQ(o + "2 Bind Columns" + o + "VCHAR Length=20" + o + "LONG Length=4", record(b, DBI_GET_SELECT_INFO));
    EXPECT_TRUE(memory.unchanged());
    b->bindCount = 3;
    EXPECT_EQ(o + "3 Bind Columns" + o + "VCHAR Length=20" + o + "LONG Length=4" + o + "???? Length=-1",
              record(b, DBI_BIND_SELECT_BUFFER));
}

TEST_F(ValueRecords, BindColumnsWithoutEntries) {
    DbiBindColumn entries[1] = {bindColumn(DBI_TYPE_VCHAR, 20)};
    RecordSettings settings;
    settings.level = 1;
    DbiCallBlock* b = openBlock(settings);
    b->bindArray = entries;
    b->bindCount = 0;
    EXPECT_EQ(opener(b) + "0 Bind Columns", record(b, DBI_GET_SELECT_INFO));
    // The count is written as found, even when negative, but gives no entry lines. The null array
    // below does the same with a positive count, so the count alone must not start the walk.
    b->bindCount = -3;
    EXPECT_EQ(opener(b) + "-3 Bind Columns", record(b, DBI_GET_SELECT_INFO));
    b->bindArray = nullptr;
    b->bindCount = 2;
    EXPECT_EQ(opener(b) + "2 Bind Columns", record(b, DBI_GET_SELECT_INFO));
}

// The buffers BIND SELECT BUFFER carries are the caller's, recorded whatever
// the outcome; the entries of GET SELECT INFO are the driver's answer, which
// a failed request does not give: its bindArray is what an earlier request
// left there (here a number), and only the count is written.
TEST_F(ValueRecords, AfterAFailureTheCallersBindColumnsAreWrittenAndTheDriversOnlyCounted) {
    DbiBindColumn entries[1] = {bindColumn(DBI_TYPE_VCHAR, 20)};
    RecordSettings settings;
    settings.level = 1;  // no descriptions for 54 and 55
    DbiCallBlock* b = openBlock(settings);
    b->bindArray = entries;
    b->bindCount = 1;
    // The handler stays in place for both requests below, so each fails with the same error and
    // the difference in their records comes from the request code.
    onRequest([](DbiCallBlock* block) { block->errorCode = 5; });
    const std::string o = opener(b);
    EXPECT_EQ(o + "\r\n Error 5 " + o + "1 Bind Columns" + o + "VCHAR Length=20", record(b, DBI_BIND_SELECT_BUFFER));
    // Address 3 cannot be read as an entry, so a record that followed the pointer would crash the
    // test instead of merely giving a wrong text.
    b->bindArray = reinterpret_cast<DbiBindColumn*>(uintptr_t(3));
    b->bindCount = 4;
    EXPECT_EQ(o + "\r\n Error 5 " + o + "4 Bind Columns", record(b, DBI_GET_SELECT_INFO));
    b->bindArray = entries;

    onRequest(nullptr);
    RecordSettings hidden;
    // Hidden bindings take away the count line too. At level 1 this request has no description
    // either, so nothing is left to write.
    hidden.showBindings = 0;
    hidden.level = 1;
    DbiCallBlock* quiet = openBlock(hidden);
    quiet->bindArray = entries;
    quiet->bindCount = 1;
    EXPECT_EQ("", record(quiet, DBI_GET_SELECT_INFO));
}

// ---- values of fetched rows ----

struct ValueCase {
    const char* name;
    int32_t type;
    std::string value;  // bytes the value pointer addresses
    const char* text;   // the value text
};

std::string dateTimeBytes() {
    DbiDateTime t = march15();
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

// The same bytes read differently by type: two bytes of -1 are "-1" as INT and "65535" as UINT,
// and four are "4294967295" as ULONG. DATE and TIME show the full date and time, just as DATETIME
// does. The rows with an empty text are types without a value text here; FLOAT is one of them,
// although it does show its value as an input parameter.
const ValueCase kValueCases[] = {
    {"Char", DBI_TYPE_CHAR, textBytes("abc"), "abc"},
    {"Vchar", DBI_TYPE_VCHAR, textBytes("x y"), "x y"},
    {"EmptyVchar", DBI_TYPE_VCHAR, textBytes(""), ""},
    {"Longstring", DBI_TYPE_LONGSTRING, textBytes("long text"), "long text"},
    {"Decimal", DBI_TYPE_DECIMAL, decimal(-1250, 2), "-12.50"},
    {"Long", DBI_TYPE_LONG, int32Bytes(-5), "-5"},
    {"Long2", DBI_TYPE_LONG2, int32Bytes(-7), "-7"},
    {"LongMinimum", DBI_TYPE_LONG, int32Bytes(-2147483647 - 1), "-2147483648"},
    {"Ulong", DBI_TYPE_ULONG, int32Bytes(-1), "4294967295"},
    {"Int", DBI_TYPE_INT, int16Bytes(-1), "-1"},
    {"IntPositive", DBI_TYPE_INT, int16Bytes(300), "300"},
    {"Uint", DBI_TYPE_UINT, int16Bytes(-1), "65535"},
    {"Date", DBI_TYPE_DATE, dateTimeBytes(), "03-15-2003 14:05:09:000123"},
    {"Time", DBI_TYPE_TIME, dateTimeBytes(), "03-15-2003 14:05:09:000123"},
    {"Datetime", DBI_TYPE_DATETIME, dateTimeBytes(), "03-15-2003 14:05:09:000123"},
    {"Float", DBI_TYPE_FLOAT, doubleBytes(2.5), ""},
    {"Float4", DBI_TYPE_FLOAT4, int32Bytes(1), ""},
    {"Tinyint", DBI_TYPE_TINYINT, int32Bytes(1), ""},
    {"Blob", DBI_TYPE_BLOB, textBytes("blob"), ""},
    {"Bit", DBI_TYPE_BIT, int32Bytes(1), ""},
    {"Money", DBI_TYPE_MONEY, decimal(100, 2), ""},
    {"Code10", 10, textBytes("abc"), ""},
    {"Code0", 0, textBytes("abc"), ""},
    {"CodeNegative", -1, textBytes("abc"), ""},
    {"Code23", 23, textBytes("abc"), ""},
};

class FetchedValues : public RecordTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(FetchedValues, ShowTheValueTextOfTheirType) {
    const ValueCase& c = GetParam();
    std::string value = c.value;
    // The column points into the test's own copy of the bytes. Each case holds at least one byte,
    // as EmptyVchar has its terminating zero, so the pointer is never null here.
    DbiColumnDesc col = column("c", c.type, &value[0]);
    TestList list({&col});
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    Snapshot memory;
    memory.addBlock(b, DBI_FETCHNEXT);
    memory.addList(list);
    memory.add(&col);
    memory.add(value.data(), value.size());
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\tc=" + c.text, record(b, DBI_FETCHNEXT));
    EXPECT_EQ(nullptr, list.get()->cursor);
    EXPECT_TRUE(memory.unchanged());
}

TEST_P(FetchedValues, ShowTheSameTextWhenBoundToTheSelectList) {
    const ValueCase& c = GetParam();
    std::string value = c.value;
    // The length is 8 for every type and does not cut the text: "long text" has nine characters
    // and is still expected whole.
    DbiBindColumn entries[1] = {bindColumn(c.type, 8, &value[0])};
    DbiCallBlock* b = openBlock();
    b->bindArray = entries;
    b->bindCount = 1;
    Snapshot memory;
    memory.addBlock(b, DBI_RTFETCHNEXT);
    memory.add(entries, sizeof entries);
    memory.add(value.data(), value.size());
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\tCOLUMN=" + c.text, record(b, DBI_RTFETCHNEXT));
    EXPECT_TRUE(memory.unchanged());
}

TEST_P(FetchedValues, WithoutAValuePointerShowNoValue) {
    DbiColumnDesc col = column("c", GetParam().type, nullptr);
    // An indicator of 0 says that a value is present, yet the pointer is null. The record must
    // check the pointer as well and write the name with nothing after the equals sign.
    int32_t present = 0;
    DbiColumnDesc withIndicator = column("d", GetParam().type, nullptr, &present);
    TestList list({&col, &withIndicator});
    DbiBindColumn entries[1] = {bindColumn(GetParam().type, 8, nullptr)};
    DbiCallBlock* b = openBlock();
    // One block carries both the select list and the bind array, so the two requests show which
    // source each reads: FETCHNEXT the list, RTFETCHNEXT the array.
    b->selectColumns = list.get();
    b->bindArray = entries;
    b->bindCount = 1;
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\tc=\td=", record(b, DBI_FETCHNEXT));
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\tCOLUMN=", record(b, DBI_RTFETCHNEXT));
}

INSTANTIATE_TEST_SUITE_P(Types, FetchedValues, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST_F(ValueRecords, FetchedRowShowsIndicatorsAndNamesOnOneLine) {
    char text[] = "abc";
    int32_t number = 42;
    // Two indicator values matter: -1 gives NULL and -2 gives BAD CONVERSION. With 0, 5 or -3 the
    // value is shown as if there were no indicator, so a test for "negative" would be wrong here,
    // unlike for the null flag of input parameters.
    int32_t isNull = -1, bad = -2, zero = 0, other = 5, negative = -3;
    char empty[] = "";
    // A null name becomes COLUMN, while an empty one stays empty and gives "\t=abc". Columns g and
    // h have an indicator but no value, which shows that the indicator decides before the value
    // pointer is looked at.
    DbiColumnDesc cols[] = {
        column("a", DBI_TYPE_VCHAR, text, &isNull),      column("b", DBI_TYPE_LONG, &number, &bad),
        column("c", DBI_TYPE_VCHAR, text, &zero),        column("d", DBI_TYPE_LONG, &number, &other),
        column("e", DBI_TYPE_LONG, &number, &negative),  column("f", DBI_TYPE_LONG, &number, nullptr),
        column(nullptr, DBI_TYPE_VCHAR, text),           column(empty, DBI_TYPE_VCHAR, text),
        column("g", DBI_TYPE_DECIMAL, nullptr, &isNull), column("h", DBI_TYPE_FLOAT, nullptr, &bad),
    };
    TestList list({&cols[0], &cols[1], &cols[2], &cols[3], &cols[4], &cols[5], &cols[6], &cols[7], &cols[8], &cols[9]});
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    Snapshot memory;
    memory.addBlock(b, DBI_FETCHNEXT);
    memory.addList(list);
    memory.add(cols, sizeof cols);
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) +
                  "\ta=NULL\tb=BAD CONVERSION\tc=abc\td=42\te=42\tf=42\tCOLUMN=abc\t=abc\tg=NULL\th=BAD CONVERSION",
              record(b, DBI_FETCHNEXT));
    EXPECT_EQ(nullptr, list.get()->cursor);
    EXPECT_TRUE(memory.unchanged());
}

TEST_F(ValueRecords, BoundRowShowsIndicatorsOnOneLine) {
    char text[] = "abc";
    int32_t number = 42;
    int32_t isNull = -1, bad = -2;
    DbiBindColumn entries[] = {bindColumn(DBI_TYPE_VCHAR, 3, text, &isNull),
                               bindColumn(DBI_TYPE_LONG, 4, &number, &bad), bindColumn(DBI_TYPE_LONG, 4, &number),
                               bindColumn(DBI_TYPE_VCHAR, 3, text)};
    DbiCallBlock* b = openBlock();
    b->bindArray = entries;
    b->bindCount = 4;
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\tCOLUMN=NULL\tCOLUMN=BAD CONVERSION\tCOLUMN=42\tCOLUMN=abc",
              record(b, DBI_RTFETCHNEXT));
    // Without entries the second tag is still written and the line just stays empty. A negative
    // count behaves like 0 and must not be taken as a large unsigned number.
    b->bindCount = 0;
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b), record(b, DBI_RTFETCHNEXT));
    b->bindCount = -1;
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b), record(b, DBI_RTFETCHNEXT));
}

TEST_F(ValueRecords, FetchedValuesWalkIgnoresTheCountAndStopsAtANullItem) {
    char text[] = "abc";
    DbiColumnDesc a = column("a", DBI_TYPE_VCHAR, text), b2 = column("b", DBI_TYPE_VCHAR, text);
    TestList list({&a, &b2});
    // This walk goes by the nodes and not by the count, so both columns appear despite the 0.
    // Procedure arguments, input parameters and column descriptions do stop at a count of 0, so
    // the walks cannot simply share one check.
    list.get()->count = 0;
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\ta=abc\tb=abc", record(b, DBI_FETCHNEXT));
    EXPECT_EQ(nullptr, list.get()->cursor);

    TestList broken({&a, nullptr, &b2});
    b->selectColumns = broken.get();
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\ta=abc", record(b, DBI_FETCHNEXT));
    EXPECT_EQ(broken.node(1), broken.get()->cursor);

    // Even without a list the line for the values is opened, so the tag appears twice with nothing
    // after the second.
    b->selectColumns = nullptr;
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b), record(b, DBI_FETCHNEXT));
}

TEST_F(ValueRecords, ADecimalConversionThatWritesNothingShowsNoText) {
    std::string dec = decimal(-1250, 2);
    DbiColumnDesc col = column("d", DBI_TYPE_DECIMAL, &dec[0]);
    TestList list({&col});
    DbiCallBlock* b = openBlock();
    b->selectColumns = list.get();
    // The name and equals sign are still expected; only the text after them is missing, with no
    // asterisks as in the input parameter lines.
    rtTestSilentDecimals(1);
    EXPECT_EQ(opener(b) + "FETCH NEXT:" + opener(b) + "\td=", record(b, DBI_FETCHNEXT));
}

TEST_F(ValueRecords, NoRowValuesWithoutLevelBit1OrAfterAFailure) {
    char text[] = "abc";
    DbiColumnDesc col = column("a", DBI_TYPE_VCHAR, text);
    TestList list({&col});
    DbiBindColumn entries[1] = {bindColumn(DBI_TYPE_VCHAR, 3, text)};
    RecordSettings settings;
    // Level 2 has bit 2 but not bit 1. The heading is still written, but the second tag is missing
    // too, which differs from a row without columns.
    settings.level = 2;
    DbiCallBlock* b = openBlock(settings);
    b->selectColumns = list.get();
    b->bindArray = entries;
    b->bindCount = 1;
    EXPECT_EQ(opener(b) + "FETCH NEXT:", record(b, DBI_FETCHNEXT));
    EXPECT_EQ(opener(b) + "FETCH NEXT:", record(b, DBI_RTFETCHNEXT));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);

    DbiCallBlock* failing = openBlock();
    failing->selectColumns = list.get();
    failing->bindArray = entries;
    failing->bindCount = 1;
    // Any failure suppresses the values, here with code 100. The error text follows the second tag
    // in both fetch requests, and the untouched cursor shows that the list was not walked.
    onRequest([](DbiCallBlock* block) { block->errorCode = 100; });
    const std::string o = opener(failing);
    EXPECT_EQ(o + "FETCH NEXT:" + o + "\r\n Error 100 ", record(failing, DBI_FETCHNEXT));
    EXPECT_EQ(o + "FETCH NEXT:" + o + "\r\n Error 100 ", record(failing, DBI_RTFETCHNEXT));
    EXPECT_EQ(untouchedCursor(), list.get()->cursor);
}

}  // namespace
