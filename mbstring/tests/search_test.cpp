// Character, character-set and substring search. Each table row names the
// code page it holds in (0: both); a double-byte character is found only as
// a whole, and a trail byte is never taken for a character of its own.
#include <cstring>

#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

namespace {

bool holdsHere(unsigned cp) { return cp == 0 || cp == GetACP(); }

struct CharCase {
    unsigned cp;
    const char* s;
    uint32_t ch;
    int first, last;  // offsets, -1 for null
};

const CharCase kCharCases[] = {
    {0, "abcabc", 'b', 1, 4},
    {0, "abcabc", 'z', -1, -1},
    {0, "a\\b\\", '\\', 1, 3},
    {0, "", 'a', -1, -1},
    // Bits 0-15 all zero: the terminating NUL, found without a scan.
    {0, "", 0, 0, 0},
    {0, "", 0x10000, 0, 0},
    {0, "abc", 0, 3, 3},
    {0, "abc", 0x10000, 3, 3},
    {0, "abc", 0xFFFF0000, 3, 3},
    // A code above 0xFF never matches a single-byte character.
    {0, "A", 0x41, 0, 0},
    {0, "A", 0x141, -1, -1},
    {0, "A", 0x10041, -1, -1},
    {0, "a\xB1", 0xB1, 1, 1},
    // A double-byte character whose trail byte is a backslash.
    {932, "\x83\x5C\x5C", 0x5C, 2, 2},
    {932, "\x83\x5C\x5C", 0x835C, 0, 0},
    {932, "\x83\x5C", 0x5C, -1, -1},
    {932, "\x83\x5C\x83\x5C", 0x835C, 0, 2},
    {932, "\x5C\x83\x5C", 0x5C, 0, 0},
    // Only bits 8-15 and 0-7 take part in matching a double-byte character.
    {932, "\x83\x5C", 0x1835C, 0, 0},
    // The byte after a lead byte is its trail byte, whatever its value.
    {932, "\x83\x20", 0x20, -1, -1},
    {932, "\x83\x20", 0x8320, 0, 0},
    {932, "\x83\x83\x83", 0x83, -1, -1},
    {932, "\x82\x61\x61", 'a', 2, 2},
    // A lead byte before the NUL is stepped over and never matches.
    {932, "a\x83", 0x83, -1, -1},
    {932, "a\x83", 0x8300, -1, -1},
    {932, "a\x83", 0, 2, 2},
    // In a single-byte code page every byte is a character.
    {1252, "\x83\x5C\x5C", 0x5C, 1, 2},
    {1252, "\x83\x5C\x5C", 0x835C, -1, -1},
    {1252, "\x83\x20", 0x20, 1, 1},
    {1252, "a\x83", 0x83, 1, 1},
};

TEST(FindChar, FirstAndLastOccurrence) {
    for (const CharCase& c : kCharCases) {
        if (!holdsHere(c.cp)) continue;
        SCOPED_TRACE(hexBytes(c.s) + " ch " + std::to_string(c.ch));
        EXPECT_EQ(offsetIn(c.s, mbFindChar(c.s, c.ch)), c.first);
        EXPECT_EQ(offsetIn(c.s, mbFindLastChar(c.s, c.ch)), c.last);
    }
}

struct AnyOfCase {
    unsigned cp;
    const char* s;
    const char* set;
    int expected;
};

const AnyOfCase kAnyOfCases[] = {
    {0, "hello", "ol", 2},
    {0, "hello", "xyz", -1},
    {0, "hello", "", -1},
    {0, "", "ol", -1},
    {0, "", "", -1},
    {0, "a\xB1z", "z\xB1", 1},
    {932, "\x83\x5C", "\x5C", -1},
    {932, "\x83\x5C\x5C", "\x5C", 2},
    {932, "a\x83\x5C", "\x83\x5C", 1},
    // A trail byte of the set is no single-byte character either.
    {932, "\x5C", "\x83\x5C", -1},
    {932, "A", "\x83\x41", -1},
    {932, "x\x83\x41", "\x41\x83\x41", 1},
    // An incomplete lead byte at the end of s is not tested.
    {932, "\x83", "\x83", -1},
    {1252, "\x83\x5C", "\x5C", 1},
    {1252, "\x5C", "\x83\x5C", 0},
};

TEST(FindAnyOf, FirstCharacterInTheSet) {
    for (const AnyOfCase& c : kAnyOfCases) {
        if (!holdsHere(c.cp)) continue;
        SCOPED_TRACE(hexBytes(c.s) + " set " + hexBytes(c.set));
        EXPECT_EQ(offsetIn(c.s, mbFindAnyOf(c.s, c.set)), c.expected);
    }
}

struct StringCase {
    unsigned cp;
    const char* s;
    const char* sub;
    int expected;
};

const StringCase kStringCases[] = {
    {0, "", "", -1},
    {0, "", "a", -1},
    {0, "abc", "", 0},
    {0, "ab", "abc", -1},
    {0, "abcbc", "bc", 1},
    {0, "abc", "abc", 0},
    {0, "abc", "c", 2},
    {0, "abc", "abd", -1},
    {0, "abc", "C", -1},
    // The only byte match starts on a trail byte.
    {932, "\x83\x5C\x41", "\x5C\x41", -1},
    {932, "\x83\x5C\x41\x5C\x41", "\x5C\x41", 3},
    {932, "a\x83\x5C\x83\x5C", "\x83\x5C", 1},
    {932, "\x83\x83\x41", "\x83\x41", -1},
    {932, "\x41\x83\x83\x83", "\x83\x83", 1},
    // The comparison is byte for byte: a match may end inside a character.
    {932, "\x83\x5C", "\x83", 0},
    {932, "a\x83", "\x83", 1},
    {1252, "\x83\x5C\x41", "\x5C\x41", 1},
    {1252, "\x83\x83\x41", "\x83\x41", 1},
};

TEST(FindString, FirstOccurrenceStartingOnACharacter) {
    for (const StringCase& c : kStringCases) {
        if (!holdsHere(c.cp)) continue;
        SCOPED_TRACE(hexBytes(c.s) + " sub " + hexBytes(c.sub));
        EXPECT_EQ(offsetIn(c.s, mbFindString(c.s, c.sub)), c.expected);
    }
}

// In a single-byte code page the searches are the C library's byte searches.
TEST(Searches, AreThePlainByteSearchesInCodePage1252) {
    ONLY_IN_CODE_PAGE(1252);
    // clang-format off
    const char* const inputs[] = {"", "abc", "\x83\x5C\x5C", "\x81\x40" "a", "\xE0\xE1\xC0",
                                  "a\x83", "\xFF\x80\x9F\xFF", "Hello\x83World\\"};
    // clang-format on
    const char* const parts[] = {"", "\\", "\x83", "lo", "\x80\xFF", "\x5C\x41", "a\x83", "World", "\xFF"};
    for (const char* s : inputs) {
        SCOPED_TRACE(hexBytes(s));
        for (uint32_t ch = 0; ch <= 0xFF; ++ch) {
            EXPECT_EQ(mbFindChar(s, ch), std::strchr(s, int(ch))) << ch;
            EXPECT_EQ(mbFindLastChar(s, ch), std::strrchr(s, int(ch))) << ch;
        }
        for (const char* part : parts) {
            EXPECT_EQ(mbFindAnyOf(s, part), std::strpbrk(s, part)) << hexBytes(part);
            // strstr finds "" in ""; this search finds nothing in an empty string.
            EXPECT_EQ(mbFindString(s, part), *s ? std::strstr(s, part) : nullptr) << hexBytes(part);
        }
    }
}

}  // namespace
