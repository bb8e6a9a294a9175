// Byte classification, the three character counts and the digit test.
#include <string>

#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

namespace {

struct TypeCase {
    unsigned cp;  // 0: both code pages
    const char* s;
    int index;
    int expected;
};

const TypeCase kTypeCases[] = {
    {0, "ab", 0, mbByteSingle},
    {0, "ab", 7, mbByteSingle},
    {0, "ab", -1, mbByteIllegal},
    {0, "", 0, mbByteIllegal},
    {0, "", -1, mbByteIllegal},
    {932, "\x61\x83\x5C", 0, mbByteSingle},
    {932, "\x61\x83\x5C", 1, mbByteLead},
    {932, "\x61\x83\x5C", 2, mbByteTrail},
    {932, "\x61\x83\x5C", 3, mbByteTrail},
    // After a lead byte only a valid trail byte is a trail byte.
    {932, "\x83\x20", 1, mbByteIllegal},
    {932, "\x83\x7F", 1, mbByteIllegal},
    {932, "\x83\xFD", 1, mbByteIllegal},
    {932, "\x83\x40", 1, mbByteTrail},
    {932, "\x83\xFC", 1, mbByteTrail},
    {932, "\x83\x83", 1, mbByteTrail},
    {932, "\x83\x83\x83", 2, mbByteLead},
    // The byte after an illegal one starts afresh.
    {932, "\x83\x20\x41", 2, mbByteSingle},
    {932, "\x83\x20\x83", 2, mbByteLead},
    // An index at or past the NUL gives the type of the last byte.
    {932, "a\x83", 1, mbByteLead},
    {932, "a\x83", 9, mbByteLead},
    {1252, "\x61\x83\x5C", 1, mbByteSingle},
    {1252, "\x61\x83\x5C", 2, mbByteSingle},
    {1252, "\x83\x20", 1, mbByteSingle},
};

TEST(ByteType, ClassifiesTheByteAtAnIndex) {
    for (const TypeCase& c : kTypeCases) {
        if (c.cp != 0 && c.cp != GetACP()) continue;
        EXPECT_EQ(mbByteType(c.s, c.index), c.expected) << hexBytes(c.s) << " index " << c.index;
    }
}

struct CountCase {
    unsigned cp;    // 0: both code pages
    const char* s;  // may be null
    int chars;
    uint32_t n;
    int charsToBytes;
    int bytesToChars;
};

const CountCase kCountCases[] = {
    {0, nullptr, 0, 0, 0, 0},
    {0, nullptr, 0, 5, 0, 0},
    {0, "", 0, 5, 0, 0},
    {0, "hello", 5, 0, 0, 0},
    {0, "hello", 5, 3, 3, 3},
    {0, "hello", 5, 0xFFFFFFFF, 5, 5},
    {932, "\x61\x83\x5C\x62", 3, 0, 0, 0},
    {932, "\x61\x83\x5C\x62", 3, 1, 1, 1},
    {932, "\x61\x83\x5C\x62", 3, 2, 3, 1},
    {932, "\x61\x83\x5C\x62", 3, 3, 4, 2},
    {932, "\x61\x83\x5C\x62", 3, 4, 4, 3},
    {932, "\x61\x83\x5C\x62", 3, 9, 4, 3},
    {932, "\x61\x83\x5C\x62", 3, 10, 4, 3},
    // An incomplete lead byte at the end takes its byte but is no character.
    {932, "\x61\x83", 1, 1, 1, 1},
    {932, "\x61\x83", 1, 2, 2, 1},
    {932, "\x61\x83", 1, 5, 2, 1},
    {932, "\x83", 0, 1, 1, 0},
    // 0x20 after a lead byte is its trail byte.
    {932, "\x83\x20", 1, 1, 2, 0},
    {932, "\x83\x20", 1, 2, 2, 1},
    {1252, "\x61\x83\x5C\x62", 4, 2, 2, 2},
    {1252, "\x61\x83", 2, 5, 2, 2},
};

TEST(Counting, CharactersAndBytes) {
    for (const CountCase& c : kCountCases) {
        if (c.cp != 0 && c.cp != GetACP()) continue;
        SCOPED_TRACE((c.s ? hexBytes(c.s) : std::string("null")) + " n " + std::to_string(c.n));
        EXPECT_EQ(mbCharCount(c.s), c.chars);
        EXPECT_EQ(mbCharsToBytes(c.s, c.n), c.charsToBytes);
        EXPECT_EQ(mbBytesToChars(c.s, c.n), c.bytesToChars);
    }
}

TEST(IsDigit, OnlyTheAsciiDigits) {
    for (int c = '0'; c <= '9'; ++c) EXPECT_EQ(mbIsDigit(c), 1) << c;
    for (int c : {0x00, 0x2F, 0x3A, 0x61, 0xB2, 0xB7, 0x130, 0x137, -1, -0xC9}) EXPECT_EQ(mbIsDigit(c), 0) << c;
}

}  // namespace
