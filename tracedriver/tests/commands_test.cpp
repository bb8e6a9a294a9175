// The request code tables as the trace shows them: the interface name tag
// of every code (ShowDBINames), the description that heads the default
// request record, the descriptions that exist only at some trace levels,
// and the codes without name or description.
#include <map>
#include <set>

#include "tracedriver/tests/records_fixture.h"

namespace {

// Codes whose request record is written by a record writer of their own
// rather than the default "description:" record.
const std::set<int32_t> kOwnRecords = {2,  3,  8,   9,   21,  61,  64,  67,  70,  75,
                                       76, 88, 111, 120, 121, 224, 241, 243, 244, 248};

// Every fixed description of a code that takes the default record.
const std::map<int32_t, std::string> kDefaultDescriptions = {
    {1, "COMMIT"},
    {4, "DISCONNECT"},
    {5, "EXECUTE"},
    {6, "ROLLBACK"},
    {7, "TABLE LIST"},
    {22, "DESCRIBE"},
    {23, "FETCH NEXT"},
    {26, "EXECUTE"},
    {30, "PROCEDURE DESCRIBE"},
    {35, "LOGIN"},
    {38, "GET AFFECTED ROWS"},
    {52, "OPEN CURSOR"},
    {56, "FETCH NEXT"},
    {58, "BEGIN TRANSACTION"},
    {71, "CANCEL"},
    {73, "PROCEDURE LIST"},
    {74, "PROCEDURE SOURCE"},
    {84, "OUTERJOIN_SYNTAX"},
    {86, "PREPARE"},
    {96, "NEXT RESULT SET"},
    {97, "VIEW SOURCE"},
    {102, "EXECUTE"},
    {164, "FETCH FIRST"},
    {165, "FETCH PREVIOUS"},
    {166, "FETCH RANDOM"},
    {167, "FETCH RELATIVE"},
    {168, "FETCH LAST"},
    {170, "DBPARM CHANGED"},
    {199, "PRIMARY KEY RETRIEVE"},
    {200, "FOREIGN KEY RETRIEVE"},
    {210, "PRIMARY KEY REFERENCES"},
    {219, "SHUTDOWN DATABASE INTERFACE"},
    {245, "EXECUTE"},
};

// Codes 1 to 271 without a name.
const std::set<int32_t> kUnnamed = {18,  24,  27,  31,  32,  33,  36,  40,  41,  44,  50,  51,  68,  69,  91,  92, 93,
                                    134, 138, 152, 154, 160, 202, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265};

// The result records that some default-record codes write after the call
// (with ShowBindings 0, level bit 0 clear and empty request fields).
std::string resultRecord(const DbiCallBlock* b, int32_t code) {
    // Both texts begin with lineOpener(b), whereas request records are matched with opener(b).
    // Callers append this text to the expected request record, or expect it alone when the code
    // has no description.
    if (code == DBI_GET_AFFECTED_ROWS) return lineOpener(b) + "^ 0 Rows Affected ";
    if (code == DBI_GET_SELECT_ITEMS) return lineOpener(b) + "^ 0 Columns ";
    return "";
}

// Runs every code from `first` to `last` on the block, the shutdown code
// last, and gives each code's trace text.
std::map<int32_t, std::string> traceCodes(std::function<std::string(int32_t)> run, int32_t first, int32_t last) {
    // The loop skips the shutdown code and it runs after the others, so the codes numbered above
    // it are traced before the interface has been told to shut down.
    std::map<int32_t, std::string> traced;
    for (int32_t code = first; code <= last; ++code)
        if (code != DBI_SHUTDOWN_INTERFACE) traced[code] = run(code);
    // A range that leaves the shutdown code out must not send it; -2 to 275 and 1 to 271 both
    // contain it.
    if (first <= DBI_SHUTDOWN_INTERFACE && DBI_SHUTDOWN_INTERFACE <= last)
        traced[DBI_SHUTDOWN_INTERFACE] = run(DBI_SHUTDOWN_INTERFACE);
    return traced;
}

// The name inside the tag "(" name ")" that ShowDBINames adds.
std::string nameTag(const std::string& traced) {
    // Other parentheses can stand in a trace, such as "(0 MilliSeconds)", so each "(" is tried
    // until one opens a DBI_ name or an empty tag.
    size_t open = std::string::npos;
    for (size_t at = traced.find('('); at != std::string::npos; at = traced.find('(', at + 1)) {
        if (traced.compare(at, 5, "(DBI_") == 0 || traced.compare(at, 2, "()") == 0) {
            open = at;
            break;
        }
    }
    // A missing tag must differ from an empty one: "" counts as a code without a name, while "<no
    // tag>" fails the caller's check for the DBI_ prefix.
    if (open == std::string::npos) return "<no tag>";
    size_t close = traced.find(')', open);
    // For "(DBI_COMMIT)" open is 0 and close is 11, so 10 characters are taken from position 1.
    // For "()" the count is 0 and the name is empty.
    return traced.substr(open + 1, close - open - 1);
}

class Commands : public RecordTest {};

// The two totals check each other: 271 codes less the 33 in kUnnamed leave 238 names. One block
// serves all the codes, so each trace comes from the same session.
TEST_F(Commands, NameTableHas238UniqueNamesAndTheGapsOfCodes1To271) {
    RecordSettings settings;
    settings.level = 0;
    settings.showBindings = 0;
    settings.showDbiNames = 1;
    DbiCallBlock* b = openBlock(settings);
    std::map<int32_t, std::string> names = traceCodes([&](int32_t code) { return nameTag(record(b, code)); }, 1, 271);

    std::set<std::string> unique;
    std::set<int32_t> unnamed;
    for (auto& [code, name] : names) {
        // Empty names are collected apart and skipped here; otherwise the second one would be
        // reported as a duplicate.
        if (name.empty()) {
            unnamed.insert(code);
            continue;
        }
        EXPECT_EQ(0u, name.find("DBI_")) << code << ": " << name;
        // insert() reports false in second when the name is already in the set, so a name shared
        // by two codes fails here at the later code.
        EXPECT_TRUE(unique.insert(name).second) << "name used twice: " << name;
    }
    EXPECT_EQ(238u, unique.size());
    EXPECT_EQ(kUnnamed, unnamed);

    // The names the interface header gives its codes.
#define NAMED(code) \
    { code, #code }
    // The # operator turns the constant's own spelling into the expected name, so each entry ties
    // the header's value to the name in the trace. A renumbered constant would look up another
    // code's name and fail.
    const std::map<int32_t, std::string> known = {
        NAMED(DBI_COMMIT),
        NAMED(DBI_COMPILE),
        NAMED(DBI_CONNECT),
        NAMED(DBI_DISCONNECT),
        NAMED(DBI_EXECUTE),
        NAMED(DBI_ROLLBACK),
        NAMED(DBI_DATABASE_INFO),
        NAMED(DBI_TABLE_INFO),
        NAMED(DBI_COLUMNS_INFO),
        NAMED(DBI_PREPARE),
        NAMED(DBI_DESCRIBE),
        NAMED(DBI_FETCHNEXT),
        NAMED(DBI_SELBIND),
        NAMED(DBI_DYN_EXECUTE),
        NAMED(DBI_GET_AFFECTED_ROWS),
        NAMED(DBI_DATE_STRING),
        NAMED(DBI_CURSOR_CONNECT),
        NAMED(DBI_GET_SELECT_ITEMS),
        NAMED(DBI_GET_SELECT_INFO),
        NAMED(DBI_BIND_SELECT_BUFFER),
        NAMED(DBI_RTFETCHNEXT),
        NAMED(DBI_START_TRAN),
        NAMED(DBI_UNIQUE_KEY),
        NAMED(DBI_COLUMN_INFO),
        NAMED(DBI_DIALOG_CONNECT),
        NAMED(DBI_COMPLETE_TABLE_INFO),
        NAMED(DBI_PROC_PREPARE),
        NAMED(DBI_PARSE),
        NAMED(DBI_OUTERJOIN_SYNTAX),
        NAMED(DBI_RUNTIME_EXECUTE),
        NAMED(DBI_CHECK_TABLE),
        NAMED(DBI_CURSOR_CONNECTION),
        NAMED(DBI_CURSOR_LOGIN),
        NAMED(DBI_READ_BLOB),
        NAMED(DBI_WRITE_BLOB),
        NAMED(DBI_SHUTDOWN_INTERFACE),
        NAMED(DBI_PREPARE_WITHPARM),
        NAMED(DBI_DBHANDLE),
        NAMED(DBI_START_TEMPORARY_CONNECT),
        NAMED(DBI_DEBUG_MESSAGE),
        NAMED(DBI_PREPARE_FOR_INPUT_PARMS),
        NAMED(DBI_BIND_FOR_INPUT_PARMS),
        NAMED(DBI_EXEC_FOR_INPUT_PARMS),
        NAMED(DBI_RPC_EXECUTE),
    };
#undef NAMED
    for (auto& [code, name] : known) EXPECT_EQ(name, names[code]) << code;
    // These codes are given as plain numbers. 255 and 266 are the named neighbours of the gap from
    // 256 to 265, and 271 is the last code of the range.
    EXPECT_EQ("DBI_SUPPORT_CLUSTERED_IDX ", names[81]);
    EXPECT_EQ("DBI_LENGTH_MAX", names[17]);
    EXPECT_EQ("DBI_VALIDATE_IDENT", names[19]);
    EXPECT_EQ("DBI_NOLOG_CREATETBL_SYNTAX", names[255]);
    EXPECT_EQ("DBI_NOLOG_CREATEIDX_SYNTAX", names[266]);
    EXPECT_EQ("DBI_ADJ_LOCAL_DB", names[271]);
}

// The whole record is compared, so this also shows that code 81 writes nothing but its tag under
// these settings.
TEST_F(Commands, Code81NameEndsInABlankBeforeTheClosingParenthesis) {
    RecordSettings settings;
    settings.showDbiNames = 1;
    DbiCallBlock* b = openBlock(settings);
    EXPECT_EQ("(DBI_SUPPORT_CLUSTERED_IDX )", record(b, 81));
}

// Codes outside 1 to 271, and a gap inside: neither name nor description.
class CodesWithoutName : public RecordTest, public ::testing::WithParamInterface<int32_t> {};

// Level 7 sets all three level bits and timing is on, so neither a missing level bit nor disabled
// timing can explain the bare tag.
TEST_P(CodesWithoutName, WriteAnEmptyNameTagAndAreForwardedUntimed) {
    RecordSettings settings;
    settings.level = 7;
    settings.timing = 1;
    settings.showDbiNames = 1;
    DbiCallBlock* b = openBlock(settings);
    // The count is taken after openBlock, so ticks read while the session opens do not matter.
    int ticks = tickReads();
    EXPECT_EQ("()", record(b, GetParam()));
    EXPECT_EQ(ticks, tickReads());
    EXPECT_EQ(GetParam(), forwarded().back());
}

// 0 and 272 lie just outside the range, and 18 and 265 are gaps inside it. The lowest 32-bit value
// is written as a subtraction because 2147483648 does not fit an int before the minus sign is
// applied.
INSTANTIATE_TEST_SUITE_P(Codes, CodesWithoutName, ::testing::Values(0, -1, -2147483647 - 1, 272, 1000, 18, 265));

TEST_F(Commands, ACodeWithoutDescriptionWritesNothingReadsNoTickAndIsStillForwarded) {
    RecordSettings settings;
    settings.timing = 1;
    DbiCallBlock* b = openBlock(settings);
    int ticks = tickReads();
    EXPECT_EQ("", record(b, 10));  // DBI_INDEX_INFO: a name, no description
    EXPECT_EQ("", record(b, 18));  // neither
    EXPECT_EQ(ticks, tickReads());
    // The leading DBI_COMMIT is the request openBlock sends; the test itself sends only 10 and 18.
    EXPECT_EQ((std::vector<int32_t>{DBI_COMMIT, 10, 18}), forwarded());
}

TEST_F(Commands, EveryDefaultRecordCodeHasItsFixedDescriptionOrNone) {
    RecordSettings settings;
    settings.level = 0;  // no level-dependent descriptions
    settings.showBindings = 0;
    settings.timing = 1;
    DbiCallBlock* b = openBlock(settings);
    std::map<int32_t, int> ticksRead;
    std::map<int32_t, std::string> traced = traceCodes(
        [&](int32_t code) {
            int before = tickReads();
            // Codes with a record writer of their own are not run at all; their empty text only
            // fills the map and is skipped in the checks below.
            std::string text = kOwnRecords.count(code) != 0 ? std::string() : record(b, code);
            ticksRead[code] = tickReads() - before;
            return text;
        },
        -2, 275);

    for (auto& [code, text] : traced) {
        if (kOwnRecords.count(code) != 0) continue;
        auto described = kDefaultDescriptions.find(code);
        if (described == kDefaultDescriptions.end()) {
            // A code without a description may still have a result record, which then stands
            // alone, with no opener or time before it.
            EXPECT_EQ(resultRecord(b, code), text) << code;
            EXPECT_EQ(0, ticksRead[code]) << code;
        } else {
            // Code 1, for example, gives the opener followed by "COMMIT: (0 MilliSeconds)". The
            // time comes before any result record.
            EXPECT_EQ(opener(b) + described->second + ": (0 MilliSeconds)" + resultRecord(b, code), text) << code;
            // A timed request reads the tick count twice, and the difference is the time shown.
            EXPECT_EQ(2, ticksRead[code]) << code;
        }
    }
}

// The six descriptions that depend on the trace level's bits 2 and 4.
struct LevelCase {
    int32_t code;
    // A mask to test against the level, not a bit position.
    int32_t bit;
    const char* description;
};

// None of these codes is in kDefaultDescriptions, because that table is checked at level 0, where
// neither mask matches.
const LevelCase kLevelCases[] = {
    {25, 2, "BIND SELECT OUTPUT BUFFER (Ravlet)"},
    {53, 2, "GET NUMBER OF COLUMNS SELECTED"},
    {54, 2, "DESCRIBE SELECT"},
    {55, 2, "BIND SELECT OUTPUT BUFFER (Vantel)"},
    {49, 4, "DATE_STRING"},
    {226, 4, "DBHANDLE"},
};

class LevelDescriptions : public RecordTest, public ::testing::WithParamInterface<int> {};

TEST_P(LevelDescriptions, ExistOnlyWhenTheLevelHasTheirBit) {
    const int level = GetParam();
    RecordSettings settings;
    settings.level = level;
    settings.showBindings = 0;
    DbiCallBlock* b = openBlock(settings);
    for (const LevelCase& c : kLevelCases) {
        // At level 5, for example, 5 & 4 is not zero, so codes 49 and 226 are described, while 5 &
        // 2 is zero and the other four are not.
        std::string expected = (level & c.bit) != 0 ? opener(b) + c.description + ":" : "";
        EXPECT_EQ(expected + resultRecord(b, c.code), record(b, c.code)) << "code " << c.code;
    }
}

// Range leaves out its end, so the levels are 0 to 7, every combination of the three lowest bits.
INSTANTIATE_TEST_SUITE_P(Levels, LevelDescriptions, ::testing::Range(0, 8));

// Some of these codes do have names, such as 266 and 271. Names are not switched on here, so a
// code without a description leaves the record empty even with all three level bits set.
TEST_F(Commands, CodesFrom249OnNeverHaveADescription) {
    RecordSettings settings;
    settings.level = 7;
    DbiCallBlock* b = openBlock(settings);
    for (int32_t code = 249; code <= 272; ++code) EXPECT_EQ("", record(b, code)) << code;
}

}  // namespace
