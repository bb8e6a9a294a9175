// Fingerprints: what must become one statement, and what must stay apart.
#include <gtest/gtest.h>

#include "tools/tracereport/base/fingerprint.h"

using tracereport::anonymize;
using tracereport::fingerprint;
using tracereport::messagePattern;

namespace {

// Runs fingerprint, messagePattern and anonymize on handwritten SQL and error texts and compares
// each result exactly, blanks and letter case included, with the text wanted. Tables of Case pairs
// hold the input and its result; a loop walks each table with EXPECT checks, so one failing row
// does not hide the rows after it. The second argument selects how bytes are read: false takes
// each byte by itself, true keeps a two-byte character of code page 932 whole. The tests share no
// changing state and can run in any order.
struct Case {
    // A C string, so a row cannot hold a NUL byte: the text would end there.
    const char* text;
    const char* expected;
};

// What stands before a bracket decides how its values fold. After IN, ANY or VALUES, or with no
// name before it, a bracket of nothing but values becomes (?+), even with one value; after a
// function name each argument keeps its own ?, so substr('abc', 1, 2) gives substr(?, ?, ?). One
// column name among the values stops the folding: (a, 1) gives (a, ?). Neighbouring rows of VALUES
// fold together into a single (?+).
const Case kCases[] = {
    // literals
    {"SELECT * FROM t WHERE a = 'x' AND b = 42", "select * from t where a = ? and b = ?"},
    {"select * from t where a='it''s' and b=-3.5e+2", "select * from t where a=? and b=?"},
    {"UPDATE t SET x = 0x1F", "update t set x = ?"},
    {"SELECT .5, 1., 7 FROM dual", "select ?, ?, ? from dual"},
    {"SELECT 'never closed", "select ?"},
    {"SELECT 1e5, 2E-3, 4e, 0x, 0XAB FROM t", "select ?, ?, ?e, ?, ? from t"},
    // a sign belongs to the number after an operator, a bracket or a blank
    {"UPDATE t SET a=-5, b = (-5), c = a - 5, d = a -5, e = a+-5",
     "update t set a=?, b = (?+), c = a - ?, d = a ?, e = a+-?"},
    // numbers inside names stay
    {"SELECT c1, t2.col3 FROM t2", "select c1, t2.col3 from t2"},
    {"SELECT a-1 FROM t", "select a-? from t"},
    // a number that opens a word or follows a dot is a number, as it stands
    {"SELECT t1.c2, 3d, a.5 FROM x9", "select t1.c2, ?d, a.? from x9"},
    // lists collapse, whatever their length and spacing
    {"SELECT * FROM t WHERE id IN (1, 2, 3)", "select * from t where id in (?+)"},
    {"SELECT * FROM t WHERE id IN ( 7 )", "select * from t where id in (?+)"},
    {"INSERT INTO t (a, b) VALUES (?, ?)", "insert into t (a, b) values (?+)"},
    {"INSERT INTO t VALUES (1, 'a'), (2, NULL),(3,'c')", "insert into t values (?+)"},
    {"SELECT * FROM t WHERE a IS NULL AND nullable = 1", "select * from t where a is ? and nullable = ?"},
    {"SELECT NULLX, xnull, Null FROM t", "select nullx, xnull, ? from t"},
    {"INSERT INTO t VALUES (1) , (2),(3)", "insert into t values (?+)"},
    {"SELECT * FROM t WHERE a IN (/* c */ 1, 2)", "select * from t where a in (?+)"},
    {"SELECT x FROM t WHERE y IN (1, 'a', NULL, -2, 3.5) AND z IN (a, 1)",
     "select x from t where y in (?+) and z in (a, ?)"},
    // a function's arguments are one ? each, not a list
    {"SELECT f(1), g(2) FROM t", "select f(?), g(?) from t"},
    {"SELECT f(a, 1) FROM t", "select f(a, ?) from t"},
    {"SELECT pg_sleep(0.020)", "select pg_sleep(?)"},
    {"SELECT substr('abc', 1, 2), COALESCE(NULL,0) FROM t", "select substr(?, ?, ?), coalesce(?, ?) from t"},
    {"SELECT * FROM t WHERE a IN(1,2) AND b = ANY(3) AND c IN (f(4))",
     "select * from t where a in(?+) and b = any(?+) and c in (f(?))"},
    {"INSERT INTO t VALUES(1, 2),(3, 4)", "insert into t values(?+)"},
    {"SELECT (1), t.f(2) FROM t", "select (?+), t.f(?) from t"},
    {"SELECT f( 1 , 2 ), f((1)) FROM t", "select f(?, ?), f((?+)) from t"},
    // blanks, case and comments
    {"  SELECT\r\n\tname\n  FROM   Orders  ", "select name from orders"},
    {"SELECT a /* first */ FROM t -- why\n WHERE b = 1", "select a from t where b = ?"},
    {"SELECT a/*x*/FROM t", "select a from t"},
    {"SELECT a /* never closed", "select a"},
    {"SELECT a FROM t WHERE c = 'x'--note\nAND d=1 --", "select a from t where c = ? and d=?"},
    // quoted names are names, kept as written
    {"SELECT \"Mixed Name\" FROM [My Table]", "select \"Mixed Name\" from [My Table]"},
    {"SELECT 'a\"b', \"it's\", `t 1` FROM t", "select ?, \"it's\", `t 1` from t"},
    {"SELECT \"a\"\"b\" FROM \"open", "select \"a\"\"b\" from \"open"},
    {"SELECT [a b FROM t", "select [a b FROM t"},
    // a list in a quoted name is a list as anywhere, as it stands
    {"SELECT \"(?, ?)\", [x (?,?)], [f(?,?)] FROM t", "select \"(?+)\", [x (?+)], [f(?, ?)] from t"},
    // bind markers and host variables stay
    {"SELECT * FROM t WHERE k = :p0 AND q = ?", "select * from t where k = :p0 and q = ?"},
    {"SELECT X FROM T WHERE A = :B1 AND C = @p1 AND D = $1", "select x from t where a = :b1 and c = @p1 and d = $1"},
    {"", ""},
};

TEST(Fingerprint, TableOfCases) {
    for (const Case& c : kCases) EXPECT_EQ(fingerprint(c.text, false), c.expected) << "text: " << c.text;
}

// Both texts grow in one loop, so the id list has 500 values and the insert 500 rows, and each
// must still end as a single (?+).
TEST(Fingerprint, LongListsCollapseToOne) {
    std::string in = "SELECT a FROM t WHERE id IN (";
    std::string values = "INSERT INTO t VALUES ";
    // The factor varies the number of digits, from 0 up to 3951581 for k = 499. The first pass
    // adds no separator, since a leading comma would make the list malformed.
    for (int k = 0; k < 500; ++k) {
        in += (k ? ", " : "") + std::to_string(k * 7919);
        // Each row mixes a number, a quoted text and NULL, for example (0, 'v0', NULL) and then
        // ,(1, 'v1', NULL), so rows must fold whatever kind of value they hold.
        values += (k ? ",(" : "(") + std::to_string(k) + ", 'v" + std::to_string(k) + "', NULL)";
    }
    // The loop leaves the id list open; its closing bracket is added here.
    EXPECT_EQ(fingerprint(in + ")", false), "select a from t where id in (?+)");
    EXPECT_EQ(fingerprint(values, false), "insert into t values (?+)");
}

TEST(Fingerprint, RunsWithOtherValuesMeetInOne) {
    // The two differ in letter case, blanks, list length and a trailing comment, and both come to
    // "select * from t where id in (?+)".
    EXPECT_EQ(fingerprint("select * from T where ID in (1,2)", false),
              fingerprint("SELECT *  FROM t WHERE id IN (10, 20, 30, 40) /* retry */", false));
    // A column name is no value, so statements that differ in one must not be counted together.
    EXPECT_NE(fingerprint("select a from t", false), fingerprint("select b from t", false));
}

TEST(Fingerprint, DoubleByteCharactersAreNeverFolded) {
    // 0x83 0x41 is one character of code page 932; its second byte is 'A'.
    const std::string text = "SELECT \x83\x41 FROM T WHERE N = '\x83\x41'";
    EXPECT_EQ(fingerprint(text, true), "select \x83\x41 from t where n = ?");
    // Read byte by byte, 0x41 is a plain 'A' and is lowered to 0x61, while 0x83 stays as it is.
    EXPECT_EQ(fingerprint(text, false), "select \x83\x61 from t where n = ?");
    // A lead byte before a quote is no character: the quote still ends the text.
    EXPECT_EQ(fingerprint("SELECT '\x83' FROM t", true), "select ? from t");
}

TEST(Fingerprint, DoubleByteTextsInNamesQuotesAndNumbers) {
    struct DoubleByteCase {
        const char* text;
        const char* with932;  // doubleByte
        const char* without;
    };
    // Some literals are split because a hex escape takes every hex digit after it: \x41 directly
    // followed by B would be read as one number. In the first row, byte-wise reading sees 0x5b as
    // an opening [ that never closes, so FROM T counts as part of a name and keeps its capitals.
    // With \x83\x22 both readings agree: 0x22 cannot be a second byte, and the doubled quote
    // leaves the name open to the end.
    const DoubleByteCase cases[] = {
        // a second byte that is a bracket or a quote opens nothing in code page 932
        {"SELECT \x83\x5b FROM T", "select \x83[ from t", "select \x83[ FROM T"},
        {"SELECT `\x83\x60`, A\x83\x41"
         "B, A\x83\x7b"
         "C FROM T",
         "select `\x83``, a\x83\x41"
         "b, a\x83{c from t",
         "select `\x83``, A\x83\x41"
         "B, A\x83{C FROM T"},
        {"SELECT \x83\x41 FROM T WHERE N = '\x83\x5c' AND M = 12\x83\x41",
         "select \x83\x41 from t where n = ? and m = ?\x83\x41",
         "select \x83\x61 from t where n = ? and m = ?\x83\x61"},
        {"SELECT \"\x83\x22\" FROM T", "select \"\x83\"\" FROM T", "select \"\x83\"\" FROM T"},
        {"SELECT \x81 FROM T", "select \x81 from t", "select \x81 from t"},
    };
    // Each text runs under both readings, so a change that helps one cannot quietly alter the
    // other.
    for (const DoubleByteCase& c : cases) {
        EXPECT_EQ(fingerprint(c.text, true), c.with932) << "text: " << c.text;
        EXPECT_EQ(fingerprint(c.text, false), c.without) << "text: " << c.text;
    }
}

TEST(MessagePattern, ValuesGoNamesStay) {
    // Letter case stays, and so do digits joined to letters, as in E942, int2, 30s and 2nd;
    // fingerprint, by contrast, turns 3d into ?d. The bracket after "Key (...)=" becomes one ? as
    // a whole, so the apostrophe in (7, it's) does not open a quoted text that would swallow
    // "already exists".
    const Case cases[] = {
        {"ERROR: duplicate key value violates unique constraint \"orders_pkey\"; Key (id)=(11) already exists.",
         "ERROR: duplicate key value violates unique constraint \"orders_pkey\"; Key (id)=(?) already exists."},
        {"Key (a, b)=(7, it's) already exists", "Key (a, b)=(?) already exists"},
        {"E942: table 'ORDERS' not found at line 12, column -3", "E942: table ? not found at line ?, column ?"},
        {"value 3.25e+2 out of range for int2", "value ? out of range for int2"},
        {"timeout after 30s on 2nd try", "timeout after 30s on 2nd try"},
        {"canceling statement due to statement timeout", "canceling statement due to statement timeout"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(messagePattern(c.text, false), c.expected) << c.text;
}

TEST(Anonymize, LiteralsGoTheRestStays) {
    // Unlike fingerprint, letter case is kept and the list is not folded: two values give (?, ?),
    // not (?+).
    EXPECT_EQ(anonymize("SELECT Name FROM t WHERE pwd = 'secret' AND n IN (1, 2)", false),
              "SELECT Name FROM t WHERE pwd = ? AND n IN (?, ?)");
    EXPECT_EQ(anonymize("UPDATE t SET a = -5 /* keep */", false), "UPDATE t SET a = ? /* keep */");
    // NULL stays here, though fingerprint makes it a ?. Comments and blanks are copied as written,
    // but a line comment ends at its newline, so the 1 in d=1 after it is still replaced. The
    // minus goes with the number in b = -2 and stays as an operator in a-1.
    const Case cases[] = {
        {"SELECT a FROM t WHERE c = 'x'--note\nAND d=1 --", "SELECT a FROM t WHERE c = ?--note\nAND d=? --"},
        {"INSERT INTO t VALUES (1) , (2),(3)", "INSERT INTO t VALUES (?) , (?),(?)"},
        {"SELECT x FROM t WHERE y IN (1, 'a', NULL, -2, 3.5)", "SELECT x FROM t WHERE y IN (?, ?, NULL, ?, ?)"},
        {"SELECT  \"it's\",\t`t 1`, [a b] FROM t /* never closed",
         "SELECT  \"it's\",\t`t 1`, [a b] FROM t /* never closed"},
        {"SELECT a-1, b = -2, c - 3 FROM t", "SELECT a-?, b = ?, c - ? FROM t"},
    };
    for (const Case& c : cases) EXPECT_EQ(anonymize(c.text, false), c.expected) << c.text;
    // The second byte 0x5c is a backslash when read alone; as part of a character it must not keep
    // the next quote from closing the literal. The name around \x83\x41 comes through byte for
    // byte.
    EXPECT_EQ(anonymize("SELECT A\x83\x41"
                        "B FROM T WHERE N = '\x83\x5c'",
                        true),
              "SELECT A\x83\x41"
              "B FROM T WHERE N = ?");
}

}  // namespace
