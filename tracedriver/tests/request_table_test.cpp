// The request table itself: the rules its rows keep, which the driver and
// the report rely on, and the few facts of the runtime's that no rule gives
// (how many codes have a name, which codes in the named range have none, the
// codes beyond it, code 81's name).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tracedriver/records/commands.h"

namespace {

// The table's entries in the order it lists them: each code's row, then the
// rows of its records.
enum EntryKind { kCodeRow, kRequestRecordRow, kResultRecordRow };
// For a record row, code holds the id of the request the record belongs to, so both kinds of row
// can be matched by code.
struct Entry {
    EntryKind kind;
    int32_t code;
};
// Each macro turns one row of the included table into an initializer that keeps only its kind and
// code. The array therefore has the order of the source rows, records included, which the tests of
// row order need.
const Entry kEntries[] = {
#define DBI_REQUEST_AS(code, id, name, description, levelBit, traceFlags, role, flags) {kCodeRow, code},
#define DBI_UNNAMED_REQUEST(code, traceFlags) {kCodeRow, code},
#define DBI_REQUEST_RECORD(id, writer, conditions) {kRequestRecordRow, id},
#define DBI_RESULT_RECORD(id, writer, conditions) {kResultRecordRow, id},
#include "tracedriver/records/request_table.def"
};

// A set drops repeats, so a code with two records of one kind looks here like a code with one.
std::set<int32_t> codesWith(EntryKind kind) {
    std::set<int32_t> codes;
    for (const Entry& e : kEntries)
        if (e.kind == kind) codes.insert(e.code);
    return codes;
}

// An unnamed code has an empty name, not a null one: the first character is read without a check.
bool named(const RequestCode& c) { return c.name[0] != 0; }

// Starting from 0 with a strict comparison, the first code must be positive and no code may appear
// twice. The lookup is compared by address, so it must return the table's own row and not an equal
// copy.
TEST(RequestTable, CodesIncreaseAndEachIsFoundByItsCode) {
    int32_t last = 0;
    std::vector<int32_t> listed;
    for (const Entry& e : kEntries)
        if (e.kind == kCodeRow) listed.push_back(e.code);
    std::vector<int32_t> rows;
    for (const RequestCode& c : requestTable()) {
        EXPECT_GT(c.code, last) << "codes must increase: " << c.code << " after " << last;
        last = c.code;
        rows.push_back(c.code);
        EXPECT_EQ(&c, requestCode(c.code)) << c.code;
    }
    // Ties kEntries to the table that requestTable() gives: what the other tests find in the one
    // holds for the other.
    EXPECT_EQ(listed, rows);
    // Codes without a row give null: below the first, in a gap (18), just past the last named code
    // (272), just past the last row (279) and far beyond.
    for (int32_t code : {0, -1, 18, 272, 279, 100000}) EXPECT_EQ(nullptr, requestCode(code)) << code;
}

TEST(RequestTable, NamesAreUniqueInterfaceNamesAndEveryNamedCodeComesBeforeTheUnnamedRows) {
    std::set<std::string> names;
    bool unnamedSeen = false;
    for (const RequestCode& c : requestTable()) {
        if (!named(c)) {
            unnamedSeen = true;
            EXPECT_NE(0, c.traceFlags) << "an unnamed row that changes nothing: " << c.code;
            continue;
        }
        EXPECT_FALSE(unnamedSeen) << "a named code beyond the unnamed rows: " << c.code;
        // Position 0 means the name starts with the prefix; containing it further on is not
        // enough.
        EXPECT_EQ(0u, std::string(c.name).find("DBI_")) << c.code;
        EXPECT_TRUE(names.insert(c.name).second) << "name used twice: " << c.name;
        EXPECT_STREQ(c.name, commandName(c.code));
    }
}

TEST(RequestTable, DescriptionsBelongToNamedCodesAndDependOnlyOnLevelBits2And4) {
    for (const RequestCode& c : requestTable()) {
        const bool described = c.description[0] != 0;
        if (described) {
            EXPECT_TRUE(named(c)) << c.code;
        }
        EXPECT_TRUE(c.levelBit == 0 || c.levelBit == 2 || c.levelBit == 4) << c.code;
        if (c.levelBit != 0) {
            EXPECT_TRUE(described) << "a level bit without a description: " << c.code;
        }
        // Levels 0 to 7 are all the combinations of the three lowest bits. A description with
        // level bit 2 shows at 2, 3, 6 and 7, one with bit 4 at 4 to 7, one with 0 at every level.
        // A hidden description must come back as an empty string, since EXPECT_STREQ tells that
        // from null.
        for (int32_t level = 0; level < 8; ++level) {
            const bool shown = c.levelBit == 0 || (level & c.levelBit) != 0;
            EXPECT_STREQ(shown ? c.description : "", commandDescription(level, c.code)) << c.code << " " << level;
        }
    }
}

TEST(RequestTable, EveryRecordRowFollowsTheRowOfItsCodeAndACodeHasOneOfEachKindAtMost) {
    int32_t current = 0;
    std::map<std::pair<int, int32_t>, int> seen;
    for (const Entry& e : kEntries) {
        if (e.kind == kCodeRow) {
            current = e.code;
            continue;
        }
        EXPECT_EQ(current, e.code) << "a record row away from its code's row";
        EXPECT_NE(nullptr, requestCode(e.code)) << e.code;
        // The count starts at 0 for a new pair of kind and code, so a second record of the same
        // kind makes it 2. A request record and a result record of one code count apart.
        EXPECT_EQ(1, ++seen[std::make_pair(int(e.kind), e.code)]) << "two records of one kind for code " << e.code;
    }
}

TEST(RequestTable, OnlyCodesWithARequestRecordAreWrittenOnlyWithBindingsShown) {
    // The default record takes no notice of the flag: on a code without a
    // record of its own it would change nothing.
    const std::set<int32_t> own = codesWith(kRequestRecordRow);
    for (const RequestCode& c : requestTable())
        if ((c.traceFlags & kBindingsOnly) != 0) {
            EXPECT_EQ(1u, own.count(c.code)) << c.code;
        }
}

TEST(RequestTable, RolesAndFlagsAgree) {
    for (const RequestCode& c : requestTable()) {
        // Each comparison holds in both directions: the flag demands the role and the role demands
        // the flag. As a row has one role, it can carry at most one of these three flags.
        EXPECT_EQ(c.role == RequestRole::prepares, (c.flags & kHasStatement) != 0) << c.code;
        EXPECT_EQ(c.role == RequestRole::executes, (c.flags & kIsExecute) != 0) << c.code;
        EXPECT_EQ(c.role == RequestRole::runs, (c.flags & kHasArguments) != 0) << c.code;
        if (!named(c)) {
            EXPECT_EQ(RequestRole::other, c.role) << c.code;
        }
    }
}

// What the runtime fixes and no rule of the table gives.
TEST(RequestTable, TheRuntimesNamedCodesTheirGapsAndTheCodesBeyond) {
    std::vector<int32_t> unnamedInRange;
    std::vector<int32_t> beyond;
    size_t namedCount = 0;
    int32_t lastNamed = 0;
    for (const RequestCode& c : requestTable())
        if (named(c)) {
            ++namedCount;
            lastNamed = c.code;
        }
    // Walks the numbers, not the rows, because a gap such as 18 has no row to visit; commandName
    // must give an empty string there.
    for (int32_t code = 1; code <= lastNamed; ++code)
        if (commandName(code)[0] == 0) unnamedInRange.push_back(code);
    for (const RequestCode& c : requestTable())
        if (c.code > lastNamed) beyond.push_back(c.code);

    // Agrees with the list of gaps below: 271 codes up to the last named one, less 33 without a
    // name, leaves 238.
    EXPECT_EQ(238u, namedCount);
    EXPECT_EQ(271, lastNamed);
    EXPECT_EQ((std::vector<int32_t>{18,  24,  27,  31,  32,  33,  36,  40,  41,  44,  50,  51,  68,  69,  91,  92, 93,
                                    134, 138, 152, 154, 160, 202, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265}),
              unnamedInRange);
    EXPECT_EQ((std::vector<int32_t>{277, 278}), beyond);
    // The space at the end is part of the name, and the comparison is exact.
    EXPECT_STREQ("DBI_SUPPORT_CLUSTERED_IDX ", commandName(81));
}

}  // namespace
