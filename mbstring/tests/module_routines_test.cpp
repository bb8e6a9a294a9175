// The modules' copy, append and search: byte routines in code page 1252,
// double-byte aware in 932, and never reading behind a string's NUL (each
// source string sits at the end of a guarded page).
#include <cstring>
#include <string>

#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

namespace {

struct SearchCase {
    unsigned cp;  // 0: both code pages
    const char* s;
    int ch;
    int expected;
};

const SearchCase kSearchCases[] = {
    {0, "TRACE ORACLE", ' ', 5},
    {0, "C:\\dir\\f", '\\', 2},
    {0, "abc", 'z', -1},
    {0, "abc", 0, 3},
    {0, "", 0, 0},
    {0, "", 'a', -1},
    // A trail byte 0x5C is never the backslash.
    {932, "\x83\x5C", '\\', -1},
    {932, "\x83\x5C\\f", '\\', 2},
    {932, "\x83\x5C", 0x835C, 0},
    {932, "\x83\x20 x", ' ', 2},
    // A lead byte before the NUL: nothing behind it is read.
    {932, "ab\x83", 'x', -1},
    {932, "ab\x83", 0, 3},
    {932, "ab\x83", 0x8300, -1},
    // The code is compared as a whole, as _mbschr does...
    {932, "A", 0x141, -1},
    {932, "abc", 0x10000, -1},
    // ...while strchr compares the code taken as a char.
    {1252, "A", 0x141, 0},
    {1252, "abc", 0x10000, 3},
    {1252, "\x83\x5C", '\\', 1},
    {1252, "ab\x83", 0x83, 2},
};

TEST(SearchChar, FindsWholeCharacters) {
    GuardedPage page;
    for (const SearchCase& c : kSearchCases) {
        if (c.cp != 0 && c.cp != GetACP()) continue;
        const char* s = page.place(c.s);
        EXPECT_EQ(offsetIn(s, mbSearchChar(s, c.ch)), c.expected) << hexBytes(c.s) << " ch " << c.ch;
    }
}

TEST(CopyAndAppend, StopAtTheNulWhateverTheBytes) {
    GuardedPage page;
    const char* const sources[] = {"", "abc", "a\x83", "\x83", "\x83\x5C\\", "\x83\x20"};
    for (const char* source : sources) {
        SCOPED_TRACE(hexBytes(source));
        const char* src = page.place(source);
        const size_t length = std::strlen(source);

        char copy[16];
        std::memset(copy, 0x7E, sizeof copy);
        EXPECT_EQ(mbCopy(copy, src), copy);
        EXPECT_EQ(std::string(copy), source);
        EXPECT_EQ(copy[length + 1], 0x7E);

        char joined[16];
        std::memset(joined, 0x7E, sizeof joined);
        std::strcpy(joined, "x\\");
        EXPECT_EQ(mbAppend(joined, src), joined);
        EXPECT_EQ(std::string(joined), std::string("x\\") + source);
        EXPECT_EQ(joined[length + 3], 0x7E);
    }
}

}  // namespace
