// Case conversion in place: single-byte letters of the C locale change,
// double-byte characters (their trail bytes included) never do, and at most
// n bytes are stepped over.
#include <string>

#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

namespace {

struct CaseCase {
    unsigned cp;  // 0: both code pages
    const char* before;
    int n;
    int flags;
    const char* after;
    int stepped;
};

const int kBoth = mbCaseUpper | mbCaseLower;

const CaseCase kCases[] = {
    {0, "aBc", 3, kBoth, "AbC", 3},
    {0, "aBc", 3, mbCaseUpper, "ABC", 3},
    {0, "aBc", 3, mbCaseLower, "abc", 3},
    {0, "aBc", 3, 0, "aBc", 3},
    {0, "ABC", 2, mbCaseLower, "abC", 2},
    {0, "ab", -1, mbCaseUpper, "ab", 0},
    {0, "ab", 0, mbCaseUpper, "ab", 0},
    {0, "ab", 10, mbCaseUpper, "AB", 2},
    {0, "", 5, kBoth, "", 0},
    {0, "z1@[`{ Az", 9, kBoth, "Z1@[`{ aZ", 9},
    // The C locale has no letters above 0x7F.
    {0, "\xC0\xC9\xDF", 3, kBoth, "\xC0\xC9\xDF", 3},
    // clang-format off
    // The trail byte 0x61 stays, the single-byte a changes.
    {932, "\x82\x61" "a", 3, mbCaseUpper, "\x82\x61" "A", 3},
    {932, "\x82\x41" "A", 3, mbCaseLower, "\x82\x41" "a", 3},
    {932, "a\x82\x61", 2, mbCaseUpper, "A\x82\x61", 2},
    {932, "\x82\x61" "a", 1, mbCaseUpper, "\x82\x61" "a", 1},
    {932, "a\x82", 5, mbCaseUpper, "A\x82", 2},
    {932, "\x83\x20" "a", 3, mbCaseUpper, "\x83\x20" "A", 3},
    {1252, "\x82\x61" "a", 3, mbCaseUpper, "\x82\x41" "A", 3},
    {1252, "a\x82\x61", 2, mbCaseUpper, "A\x82\x61", 2},
    // clang-format on
};

TEST(ConvertCase, ChangesSingleByteLettersWithinNBytes) {
    for (const CaseCase& c : kCases) {
        if (c.cp != 0 && c.cp != GetACP()) continue;
        SCOPED_TRACE(hexBytes(c.before) + " n " + std::to_string(c.n) + " flags " + std::to_string(c.flags));
        std::string text = c.before;
        EXPECT_EQ(mbConvertCase(&text[0], c.n, c.flags), c.stepped);
        EXPECT_EQ(hexBytes(text), hexBytes(c.after));
        if (c.flags == mbCaseUpper || c.flags == mbCaseLower) {
            std::string again = c.before;
            const int stepped = c.flags == mbCaseUpper ? mbUpperN(&again[0], c.n) : mbLowerN(&again[0], c.n);
            EXPECT_EQ(stepped, c.stepped);
            EXPECT_EQ(hexBytes(again), hexBytes(c.after));
        }
    }
}

TEST(ConvertCase, WholeStringWrappersReturnTheirArgument) {
    char upper[] = "Trace file C:\\Log 1";
    EXPECT_EQ(mbUpper(upper), upper);
    EXPECT_STREQ(upper, "TRACE FILE C:\\LOG 1");
    char lower[] = "Trace file C:\\Log 1";
    EXPECT_EQ(mbLower(lower), lower);
    EXPECT_STREQ(lower, "trace file c:\\log 1");
    char empty[] = "";
    EXPECT_EQ(mbUpper(empty), empty);
}

TEST(ConvertCase, WholeStringWrappersKeepDoubleByteCharacters) {
    ONLY_IN_CODE_PAGE(932);
    // clang-format off
    char upper[] = "\x82\x61" "ab\x83\x61";
    mbUpper(upper);
    EXPECT_EQ(hexBytes(upper), hexBytes("\x82\x61" "AB\x83\x61"));
    char lower[] = "\x82\x41" "AB\x83\x41";
    mbLower(lower);
    EXPECT_EQ(hexBytes(lower), hexBytes("\x82\x41" "ab\x83\x41"));
    // clang-format on
}

}  // namespace
