// The tokenizer, from a table of lines: each line's tag, content, timing
// pieces and interface names, and what its content is by its form alone
// (a header with its kind and details, a result with its numbers, a
// connect item, or something else); the error line's parts; the banner's
// time line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tracereport/read/tokenizer.h"

using namespace tracereport;

namespace {

// One row: a raw line and what tokenizeLine must make of it. The rows are aggregates filled by
// position, so a field added or moved here shifts the values in each of them.
struct LineCase {
    const char* line;
    LineRecord::Form form;
    const char* tag;
    const char* content;
    // The line's times in the order written. The vectors are compared whole, so a missing, extra
    // or swapped time fails.
    std::vector<uint64_t> ms;
    // The name left over after the last time, or with no time at all, without its DBI_ prefix: "(2
    // MilliSeconds)(DBI_DBHANDLE)" leaves "DBHANDLE". A name that a time follows belongs to that
    // time and leaves this empty.
    const char* trailing;
    // A known interface name sets named; an unknown one stays in the content and does not. A line
    // is bare when its opener is followed by no text, or by a second blank as in "(a1):
    // LENGTH=5". The 11-digit tag sets longTag, the 6-digit one does not.
    bool named, bare, longTag;
};

const LineRecord::Form kTagged = LineRecord::Form::tagged, kUntagged = LineRecord::Form::untagged;

// Only recognised pieces are cut from the content: "(NOT A TIME)" stays, while LENGTH=5 after a
// time is dropped. A tag of 17 digits or one that is not hexadecimal, as "(xy)", makes the line
// untagged, and its content is then the whole line, parentheses included.
const LineCase kLines[] = {
    {"(71cb30): COMMIT: (7 MilliSeconds)", kTagged, "71cb30", "COMMIT:", {7}, "", false, false, false},
    {"(71cb30):  (5 MilliSeconds)", kTagged, "71cb30", "", {5}, "", false, true, false},
    {"(1f40071cb30): PREPARE:", kTagged, "1f40071cb30", "PREPARE:", {}, "", false, false, true},
    {"(a1): BLOB READ: COLUMN=c TABLE=t CLAUSE=w (3 MilliSeconds) LENGTH=5",
     kTagged,
     "a1",
     "BLOB READ: COLUMN=c TABLE=t CLAUSE=w",
     {3},
     "",
     false,
     false,
     false},
    {"(a1):  LENGTH=5", kTagged, "a1", " LENGTH=5", {}, "", false, true, false},
    {"(a1): COMMIT:(DBI_COMMIT) (2 MilliSeconds)(DBI_DBHANDLE)",
     kTagged,
     "a1",
     "COMMIT:",
     {2},
     "DBHANDLE",
     true,
     false,
     false},
    {"(a1): (DBI_COMMIT)", kTagged, "a1", "", {}, "COMMIT", true, true, false},
    // Two times on one line (another writer's came first), the name before each.
    {"(a1): FETCH NEXT:(DBI_FETCHNEXT) (4 MilliSeconds)(DBI_COMMIT) (6 MilliSeconds)",
     kTagged,
     "a1",
     "FETCH NEXT:",
     {4, 6},
     "",
     true,
     false,
     false},
    {"(a1): SELECT 1 (NOT A TIME)", kTagged, "a1", "SELECT 1 (NOT A TIME)", {}, "", false, false, false},
    {"(a1): (DBI_NO_SUCH_NAME)", kTagged, "a1", "(DBI_NO_SUCH_NAME)", {}, "", false, false, false},
    {" Error -1 (rc 1) : no such table (3 MilliSeconds)",
     kUntagged,
     "",
     " Error -1 (rc 1) : no such table",
     {3},
     "",
     false,
     false,
     false},
    {"(12345678901234567): X", kUntagged, "", "(12345678901234567): X", {}, "", false, false, false},
    {"(xy): X", kUntagged, "", "(xy): X", {}, "", false, false, false},
};

}  // namespace

TEST(Tokenizer, LinesFromATable) {
    for (const LineCase& c : kLines) {
        // A new record for each row, so no row can pass on values left by the one before.
        LineRecord r;
        tokenizeLine(c.line, r);
        EXPECT_EQ(r.form, c.form) << c.line;
        EXPECT_EQ(r.tag, c.tag) << c.line;
        EXPECT_EQ(r.content, c.content) << c.line;
        std::vector<uint64_t> ms;
        for (const TimingPiece& t : r.timings) ms.push_back(t.ms);
        EXPECT_EQ(ms, c.ms) << c.line;
        EXPECT_EQ(r.trailing, c.trailing) << c.line;
        EXPECT_EQ(r.named, c.named) << c.line;
        EXPECT_EQ(r.bare, c.bare) << c.line;
        EXPECT_EQ(r.longTag, c.longTag) << c.line;
    }
    // The name before a time is that time's kind.
    LineRecord r;
    tokenizeLine("(a1): FETCH NEXT:(DBI_FETCHNEXT) (4 MilliSeconds)(DBI_COMMIT) (6 MilliSeconds)", r);
    // Stops the test here on a wrong count, since the lines below index both times.
    ASSERT_EQ(r.timings.size(), 2u);
    // The kind is the request's description, not the name in the line: DBI_FETCHNEXT gives "FETCH
    // NEXT" for the 4 ms, DBI_COMMIT gives "COMMIT" for the 6 ms.
    EXPECT_EQ(r.timings[0].kind, "FETCH NEXT");
    EXPECT_EQ(r.timings[1].kind, "COMMIT");
}

namespace {

struct ContentCase {
    const char* content;
    // Whether the line carried a time. It changes the answer for the same text: "EXECUTE:" may
    // have a statement after it only while untimed.
    bool timed;
    Piece piece;
    const char* kind;
    const char* details;
    ResultForm result;
    // The number of a rows or columns result, as 12 from "^ 12 Rows Affected ". It stays 0 for
    // other forms, even where the text has a number, as in "2 Bind Columns".
    int64_t count;
    // After an untimed "PREPARE:" the next line is the statement; after an untimed "EXECUTE:" it
    // may be one or not.
    bool statementFollows, statementMayFollow;
};

// Near misses stand beside the matches: "CHAR Length=4 ID=:1 *ann*" is a bound value, "LONG
// Length=4" some other result, and "SOMETYPE Length=4" no result at all. The connect forms share
// the kind CONNECT, with what follows TO as details.
const ContentCase kContents[] = {
    {"CONNECT TO TRACE ODBC:", false, Piece::header, "CONNECT", "TRACE ODBC", ResultForm::none, 0, false, false},
    {"DIALOG CONNECT TO ODBC:", false, Piece::header, "CONNECT", "ODBC", ResultForm::none, 0, false, false},
    {"DIALOG CONNECT:", false, Piece::header, "CONNECT", "", ResultForm::none, 0, false, false},
    {" UNIQUE KEY CHECK: TABLE=t USER=u", false, Piece::header, "UNIQUE KEY CHECK", " TABLE=t USER=u", ResultForm::none,
     0, false, false},
    {"PREPARE:", false, Piece::header, "PREPARE", "", ResultForm::none, 0, true, false},
    {"EXECUTE:", false, Piece::header, "EXECUTE", "", ResultForm::none, 0, false, true},
    {"EXECUTE:", true, Piece::header, "EXECUTE", "", ResultForm::none, 0, false, false},
    {"TABLE INFORMATION:   TABLE=orders", true, Piece::header, "TABLE INFORMATION", "TABLE=orders", ResultForm::none, 0,
     false, false},
    {"BIND SELECT OUTPUT BUFFER (Vantel):", false, Piece::header, "BIND SELECT OUTPUT BUFFER (Vantel)", "",
     ResultForm::none, 0, false, false},
    {"", false, Piece::result, "", "", ResultForm::errorOpener, 0, false, false},
    {"\tCOLUMN=1", false, Piece::result, "", "", ResultForm::row, 0, false, false},
    {"^ 12 Rows Affected ", false, Piece::result, "", "", ResultForm::rowsAffected, 12, false, false},
    {"^ 7 Columns ", false, Piece::result, "", "", ResultForm::columns, 7, false, false},
    {"^ seven", false, Piece::result, "", "", ResultForm::other, 0, false, false},
    {"name=a,len=4,type=CHAR", false, Piece::result, "", "", ResultForm::column, 0, false, false},
    {"CHAR Length=4 ID=:1 *ann*", false, Piece::result, "", "", ResultForm::value, 0, false, false},
    {"LONG Length=4", false, Piece::result, "", "", ResultForm::other, 0, false, false},
    {"2 Bind Columns", false, Piece::result, "", "", ResultForm::other, 0, false, false},
    {"NO, unique key not found", false, Piece::result, "", "", ResultForm::other, 0, false, false},
    {"USERID=ann", false, Piece::item, "", "", ResultForm::none, 0, false, false},
    {"NOT A KIND: x", false, Piece::other, "", "", ResultForm::none, 0, false, false},
    {"SOMETYPE Length=4", false, Piece::other, "", "", ResultForm::none, 0, false, false},
};

}  // namespace

TEST(Tokenizer, ContentsFromATable) {
    for (const ContentCase& c : kContents) {
        const ContentRecord r = classifyContent(c.content, c.timed, false);
        EXPECT_EQ(r.piece, c.piece) << c.content;
        EXPECT_EQ(r.kind, c.kind) << c.content;
        EXPECT_EQ(r.details, c.details) << c.content;
        EXPECT_EQ(r.result, c.result) << c.content;
        EXPECT_EQ(r.count, c.count) << c.content;
        EXPECT_EQ(r.statementFollows, c.statementFollows) << c.content;
        EXPECT_EQ(r.statementMayFollow, c.statementMayFollow) << c.content;
    }
    const ContentRecord item = classifyContent("DATA=sales", false, false);
    EXPECT_EQ(item.item, Item::database);
    EXPECT_EQ(item.value, "sales");
    const ContentRecord rpc = classifyContent("EXECUTE REMOTE PROCEDURE: p", false, false);
    // Must hold before the two lines below read through the pointer.
    ASSERT_NE(rpc.known, nullptr);
    // Masked, so the check still holds if the entry carries further flags.
    EXPECT_EQ(rpc.known->flags & kHasArguments, kHasArguments);
    EXPECT_EQ(rpc.known->role, Role::runs);
}

TEST(Tokenizer, ErrorLinesAndTheBanner) {
    ErrorLine e;
    ASSERT_TRUE(readErrorLine(" Error -1 (rc 1) : HY000 no such table", e));
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.message, "HY000 no such table");
    // Reuses the record filled above on purpose: rc must fall from 1 to 0 and the message become
    // empty, so a line without these parts has to clear them.
    ASSERT_TRUE(readErrorLine(" Error 100 ", e));
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.message, "");
    // Lacks the blank before "Error" and the one after the number, both present in the accepted
    // lines.
    EXPECT_FALSE(readErrorLine("Error 1", e));
    EXPECT_TRUE(isArgumentLine(" ARRAY TYPE LONG REFERENCE "));
    EXPECT_FALSE(isArgumentLine("TYPE LONG"));

    Session s;
    ASSERT_TRUE(readTimeLine("/*                 12/20/2026  05:06                 */", s));
    EXPECT_EQ(s.date, "12/20/2026");
    EXPECT_EQ(s.time, "05:06");
    // The key puts the year first, turning 12/20/2026 into 2026-12-20, so that keys compared as
    // text fall in time order.
    EXPECT_EQ(s.key, "2026-12-20 05:06");
    // Same date and time, but too few blanks before the closing mark: the line's fixed width is
    // part of its form.
    EXPECT_FALSE(readTimeLine("/*                 12/20/2026  05:06 */", s));
    std::string_view rest;
    // On success rest is what follows the rule's closing mark, here "DBMS X is not supported",
    // which the next check takes as a failure text.
    ASSERT_TRUE(startsWithRule("/*---------------------------------------------------*/DBMS X is not supported", rest));
    EXPECT_TRUE(isFailureText(rest));
}
