// The request code tables as the trace shows them: the interface name tag
// of every code (ShowDBINames), the description that heads the default
// request record, the descriptions that exist only at some trace levels,
// and the codes without name or description.
#include <map>
#include <set>

#include "tracedriver/records/commands.h"
#include "tracedriver/tests/records_fixture.h"

namespace {

// Codes whose request record is written by a record writer of their own
// rather than the default "description:" record.
const std::set<int32_t> kOwnRecords = {
#define DBI_REQUEST_RECORD(id, writer, conditions) id,
#include "tracedriver/records/request_table.def"
};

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

TEST_F(Commands, EveryCodeTagsTheNameOfItsRowAndOnlyNamedCodesHaveOne) {
    RecordSettings settings;
    settings.level = 0;
    settings.showBindings = 0;
    settings.showDbiNames = 1;
    DbiCallBlock* b = openBlock(settings);
    std::map<int32_t, std::string> names = traceCodes([&](int32_t code) { return nameTag(record(b, code)); }, -2, 280);

    for (auto& [code, name] : names) {
        const RequestCode* row = requestCode(code);
        EXPECT_EQ(row != nullptr ? row->name : "", name) << code;
    }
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
            std::string text = kOwnRecords.count(code) != 0 ? std::string() : record(b, code);
            ticksRead[code] = tickReads() - before;
            return text;
        },
        -2, 275);

    size_t described = 0;
    for (auto& [code, text] : traced) {
        if (kOwnRecords.count(code) != 0) continue;
        const RequestCode* row = requestCode(code);
        if (row == nullptr || row->description[0] == 0 || row->levelBit != 0) {
            EXPECT_EQ(resultRecord(b, code), text) << code;
            EXPECT_EQ(0, ticksRead[code]) << code;
        } else {
            ++described;
            EXPECT_EQ(opener(b) + row->description + ": (0 MilliSeconds)" + resultRecord(b, code), text) << code;
            EXPECT_EQ(2, ticksRead[code]) << code;
        }
    }
    EXPECT_LT(0u, described);
}

// The descriptions that depend on the trace level's bits 2 and 4.
class LevelDescriptions : public RecordTest, public ::testing::WithParamInterface<int> {};

TEST_P(LevelDescriptions, ExistOnlyWhenTheLevelHasTheirBit) {
    const int level = GetParam();
    RecordSettings settings;
    settings.level = level;
    settings.showBindings = 0;
    DbiCallBlock* b = openBlock(settings);
    size_t cases = 0;
    for (const RequestCode& c : requestTable()) {
        if (c.levelBit == 0) continue;
        ++cases;
        std::string expected = (level & c.levelBit) != 0 ? opener(b) + c.description + ":" : "";
        EXPECT_EQ(expected + resultRecord(b, c.code), record(b, c.code)) << "code " << c.code;
    }
    EXPECT_LT(0u, cases);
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
