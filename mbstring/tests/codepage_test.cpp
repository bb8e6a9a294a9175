// The module's multi-byte flag: set from the ANSI code page, 1 in the
// double-byte code page 932 and 0 in the single-byte code page 1252.
#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

TEST(MultiByteFlag, FollowsTheAnsiCodePage) {
    const int expected = doubleByteCodePage() ? 1 : 0;
    EXPECT_EQ(mbQueryCodePage(), expected);
    EXPECT_EQ(mbIsMultiByte(), expected);
    EXPECT_EQ(mbMultiByteFlag, expected);
}

TEST(MultiByteFlag, IsSetAgainFromTheSameCodePage) {
    const int before = mbIsMultiByte();
    mbInitFlag();
    EXPECT_EQ(mbIsMultiByte(), before);
}

TEST(MultiByteFlag, LeadBytesAreThoseOfTheCodePage) {
    // The examples of the tests below rely on these lead bytes.
    const bool dbcs = doubleByteCodePage();
    for (int byte : {0x81, 0x82, 0x83, 0x9F, 0xE0, 0xFC}) EXPECT_EQ(IsDBCSLeadByte(byte) != FALSE, dbcs) << byte;
    for (int byte : {0x20, 0x41, 0x5C, 0x61, 0x7F, 0x80, 0xA0, 0xDF, 0xFD}) EXPECT_FALSE(IsDBCSLeadByte(byte)) << byte;
}
