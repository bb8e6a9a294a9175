// The launcher's tail cutting, called directly with a table of command
// lines, in code page 1252 and in the double-byte code page 932, where a
// quote or blank that is a trail byte separates nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/tail.h"
#include "mbstring/mbstring.h"

namespace {

struct MultiByteFlagInit {
    MultiByteFlagInit() { mbInitFlag(); }
} multiByteFlagInit;

struct TailCase {
    const char* name;
    const char* line;
    const char* tail1252;  // the tail in a single-byte code page
    const char* tail932;   // the tail in code page 932 (null: as in 1252)
};

const TailCase kCases[] = {
    {"quoted path, blank, arguments", "\"C:\\App\\app.exe\" /x 5", "/x 5", nullptr},
    {"quoted path alone", "\"C:\\App\\app.exe\"", "", nullptr},
    {"quoted path, one trailing blank", "\"C:\\App\\app.exe\" ", "", nullptr},
    {"quoted path, blank, x", "\"C:\\App\\app.exe\" x", "x", nullptr},
    {"quoted path, two blanks, x", "\"C:\\App\\app.exe\"  x", " x", nullptr},
    {"quoted path directly followed by yz", "\"C:\\App\\app.exe\"yz", "z", nullptr},
    {"quoted path, tab, x", "\"C:\\App\\app.exe\"\tx", "x", nullptr},
    {"quote never closed", "\"C:\\App\\app.exe /x", "C:\\App\\app.exe /x", nullptr},
    {"two quotes only", "\"\"", "", nullptr},
    {"one quote only", "\"", "", nullptr},
    {"quote and blank only", "\" ", " ", nullptr},
    {"closing quote followed by a quoted argument", "\"a\" \"b c\"", "\"b c\"", nullptr},
    {"closing quote followed by a quote", "\"a\"\"b", "b", nullptr},
    {"unquoted name, blank, arguments", "app.exe /x 5", "/x 5", nullptr},
    {"unquoted name alone", "app.exe", "", nullptr},
    {"one byte", "x", "", nullptr},
    {"unquoted name, two blanks, /x", "app.exe  /x", " /x", nullptr},
    {"unquoted name, tab, /x", "app.exe\t/x", "", nullptr},
    {"unquoted name, trailing blank", "app.exe ", "", nullptr},
    {"leading blank", " app.exe x", "x", nullptr},
    {"leading blank before a quoted path", " \"C:\\A B\\x.exe\" y", "B\\x.exe\" y", nullptr},
    {"unquoted name, quoted argument", "app.exe \"a b\"", "\"a b\"", nullptr},
    // Double-byte characters: 0x83 is a lead byte in code page 932.
    {"quote as trail byte in a quoted path", "\"ab\x83\" y\" z", "y\" z", "z"},
    {"blank as trail byte in an unquoted name", "a\x83 b c", "b c", "c"},
    {"backslash trail byte in a quoted path", "\"C:\\\x83\\\" x", "x", nullptr},
    {"double-byte program name", "\x83\x41\x83\x76.exe x", "x", nullptr},
    // After the closing quote one whole character is skipped, never half of one.
    {"the byte after the quote is a lead byte", "\"a\"\x83\x41x", "\x41x", "x"},
    {"a double-byte character after the quote, nothing more", "\"a\"\x83\x41", "\x41", ""},
    {"a lead byte after the quote as the last byte", "\"a\"\x83", "", nullptr},
    {"lone lead byte at the end, quoted", "\"ab\x83", "ab\x83", nullptr},
    {"lone lead byte at the end, unquoted", "ab\x83", "", nullptr},
    // A name that begins with a double-byte character: the search starts
    // behind that whole character, also when its trail byte is a lead byte.
    {"name of two characters whose trail bytes are lead bytes", "\x93\xfa\x95\xf1 /print today", "/print today",
     nullptr},
    {"name of one character twice, trail a lead byte", "\x93\xfa\x93\xfa /a /b", "/a /b", nullptr},
    {"name of one character, lead byte as its trail", "\x81\x81 x", "x", nullptr},
    {"name of one character, blank as its trail", "\x83 x y", "x y", "y"},
    {"lone lead byte as the whole line", "\x83", "", nullptr},
};

const char* expectedTail(const TailCase& c) { return mbIsMultiByte() && c.tail932 != nullptr ? c.tail932 : c.tail1252; }

TEST(TailTest, RunsInTheCodePageItWasStartedFor) {
    const char* codePage = getenv("WINE_CODEPAGE");
    if (codePage != nullptr && strcmp(codePage, "932") == 0) {
        EXPECT_EQ(1, mbIsMultiByte());
    } else {
        EXPECT_EQ(0, mbIsMultiByte());
    }
}

TEST(TailTest, CutsEachCommandLineOfTheTable) {
    for (const TailCase& c : kCases) {
        std::string line = c.line;  // a copy of its own, as the process's command line is
        const char* tail = cutTail(line.c_str());
        const char* expected = expectedTail(c);
        // The tail is a pointer into the command line, never a copy.
        ASSERT_EQ(line.c_str() + line.size() - strlen(expected), tail) << c.name;
        EXPECT_STREQ(expected, tail) << c.name;
    }
}

TEST(TailTest, EmptyCommandLineGivesTheEmptyTailWithoutLookingBehindIt) {
    // Behind the terminating NUL lie bytes that a search started past the
    // end would find.
    const char buffer[] = "\0 x\" y";
    const char* tail = cutTail(buffer);
    EXPECT_EQ(buffer, tail);
}

TEST(TailTest, NoSearchFindsAnythingBehindTheTerminatingNul) {
    // A lead byte just before the NUL, and a quote and a blank behind it.
    const char quoted[] = "\"ab\x83\0\" zz";
    EXPECT_EQ(quoted + 1, cutTail(quoted));
    const char unquoted[] = "ab\x83\0 zz";
    EXPECT_EQ(unquoted + 3, cutTail(unquoted));
}

}  // namespace
