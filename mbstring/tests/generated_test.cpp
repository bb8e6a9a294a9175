// Every routine on every short string over a small alphabet of ASCII bytes,
// trail-byte look-alikes and lead bytes (strings ending in a lead byte
// included). Each string sits at the end of a guarded page, so a read behind
// its NUL faults. The results are checked against a model that first splits
// the string into characters, and in code page 1252 also against the C
// library's byte routines; in 932 mbSearchChar must agree with _mbschr on
// every string that ends in a whole character.
#include <mbstring.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mbstring/mbstring.h"
#include "mbstring/tests/support.h"

namespace {

// In code page 932 the bytes 0x81 and 0x83 are lead bytes and the others are not; in 1252 none is.
// There is no NUL among them, so a string's size() is also its length as a C string.
const unsigned char kAlphabet[] = {0x20, 0x40, 0x41, 0x5C, 0x61, 0x7F, 0x81, 0x83};

// Grows the list by length: each pass appends every alphabet byte to every string of the previous
// length. With eight bytes, maxLength 2 gives 1 + 8 + 64 = 73 strings and maxLength 4 gives 4681.
// The last element is always one of the longest, which is what the loop condition relies on.
std::vector<std::string> stringsUpTo(size_t maxLength) {
    std::vector<std::string> all{""};
    for (size_t from = 0; all.back().size() < maxLength;) {
        // Taken before the inner loop appends, so a pass extends only the strings that were there
        // when it began; a bound that grew with the vector would never be reached.
        const size_t to = all.size();
        for (size_t i = from; i < to; ++i)
            for (unsigned char byte : kAlphabet) all.push_back(all[i] + char(byte));
        from = to;
    }
    return all;
}

// A character of the model: one byte, or a lead byte and the byte after it.
// A lead byte at the end is a piece that is not whole.
struct Piece {
    size_t pos, len;
    // The byte itself, or lead << 8 | trail. A pair has a nonzero high byte, so its code never
    // equals that of a single byte.
    uint32_t code;
    // False only for a lead byte at the end. Such a piece also has len 1, so len alone does not
    // identify a single-byte character.
    bool whole;
};

// In code page 932 the bytes 83 83 41 become a pair with code 0x8383 at 0 and a single 0x41 at 2.
// Whether the second byte is a valid trail byte is not asked: 83 20 is one piece as well.
std::vector<Piece> split(const std::string& s) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < s.size();) {
        const unsigned char byte = s[i];
        if (IsDBCSLeadByte(byte) && i + 1 < s.size()) {
            // Without the cast to unsigned char, a trail byte such as 0x83 could be sign-extended
            // and overwrite the lead byte in the code.
            pieces.push_back({i, 2, uint32_t(byte) << 8 | (unsigned char)s[i + 1], true});
            i += 2;
        } else {
            pieces.push_back({i, 1, byte, !IsDBCSLeadByte(byte)});
            i += 1;
        }
    }
    return pieces;
}

// Offset of the first (or last) whole character matching `matches`; -1 if none.
template <typename Match>
std::ptrdiff_t find(const std::vector<Piece>& pieces, bool last, Match matches) {
    std::ptrdiff_t found = -1;
    for (const Piece& p : pieces) {
        if (!p.whole || !matches(p)) continue;
        found = std::ptrdiff_t(p.pos);
        if (!last) break;
    }
    return found;
}

// Mirrors how mbFindChar treats bits above the low 16: they are ignored for the NUL and for pairs
// but not for single bytes. So 0x10000 finds the end and 0x1835C finds the pair 0x835C, while
// 0x10041 does not find 0x41.
std::ptrdiff_t expectedFindChar(const std::string& s, const std::vector<Piece>& pieces, uint32_t ch, bool last) {
    if ((ch & 0xFFFF) == 0) return std::ptrdiff_t(s.size());
    return find(pieces, last, [&](const Piece& p) { return p.len == 1 ? p.code == ch : p.code == (ch & 0xFFFF); });
}

// Here the code is compared as a whole, so unlike in expectedFindChar 0x10000 and 0x1835C find
// nothing. A negative ch becomes a large unsigned value that no piece has.
std::ptrdiff_t expectedSearchChar(const std::string& s, const std::vector<Piece>& pieces, int ch) {
    if (ch == 0) return std::ptrdiff_t(s.size());
    return find(pieces, false, [&](const Piece& p) { return p.code == uint32_t(ch); });
}

std::ptrdiff_t expectedFindAnyOf(const std::vector<Piece>& pieces, const std::vector<Piece>& set) {
    return find(pieces, false, [&](const Piece& p) {
        // A lead byte at the end of the set is no member of it, hence the test of q.whole.
        return std::any_of(set.begin(), set.end(), [&](const Piece& q) { return q.whole && q.code == p.code; });
    });
}

// A match must start where a piece starts, but it is compared byte by byte and may end inside a
// character: in code page 932 the part "\x83" is found at the start of 83 41. An empty part
// matches at 0, except in an empty text, where nothing is found.
std::ptrdiff_t expectedFindString(const std::string& s, const std::vector<Piece>& pieces, const std::string& sub) {
    if (s.empty()) return -1;
    for (const Piece& p : pieces)
        if (p.pos + sub.size() <= s.size() && s.compare(p.pos, sub.size(), sub) == 0) return std::ptrdiff_t(p.pos);
    return -1;
}

// The pieces may be split from the unconverted text, because only single-byte letters change and
// no boundary moves. With both flags the else keeps a letter from being converted back: "aB"
// becomes "Ab".
std::string expectedConverted(std::string s, const std::vector<Piece>& pieces, int n, int flags) {
    for (const Piece& p : pieces) {
        // The position is cast to int because n may be -1; compared as unsigned, -1 would be a
        // huge limit and everything would be converted.
        if (int(p.pos) >= n || p.len != 1 || !p.whole) continue;
        const unsigned char c = s[p.pos];
        if ((flags & mbCaseUpper) && std::islower(c))
            s[p.pos] = char(std::toupper(c));
        else if ((flags & mbCaseLower) && std::isupper(c))
            s[p.pos] = char(std::tolower(c));
    }
    return s;
}

int expectedByteType(const std::string& s, const std::vector<Piece>& pieces, int index) {
    if (index < 0 || s.empty()) return mbByteIllegal;
    // An index at or behind the end gets the type of the last byte. The return above for an empty
    // string keeps size() - 1 from wrapping around.
    const size_t i = std::min(size_t(index), s.size() - 1);
    for (const Piece& p : pieces) {
        if (i == p.pos) return p.len == 2 || !p.whole ? mbByteLead : mbByteSingle;
        // Only here does the validity of a trail byte matter: in code page 932 the second byte of
        // 83 40 is a trail byte, that of 83 20 is illegal.
        if (p.len == 2 && i == p.pos + 1) return _ismbbtrail((unsigned char)s[i]) ? mbByteTrail : mbByteIllegal;
    }
    return mbByteIllegal;
}

int wholeCount(const std::vector<Piece>& pieces) {
    return int(std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.whole; }));
}

// An incomplete lead byte uses up one of the n steps and adds its byte, though wholeCount leaves
// it out: 61 83 with n = 2 gives 2 bytes.
int expectedCharsToBytes(const std::vector<Piece>& pieces, uint32_t n) {
    int bytes = 0;
    for (size_t k = 0; k < pieces.size() && k < n; ++k) bytes += int(pieces[k].len);
    return bytes;
}

// A pair counts only if both its bytes lie within the first n.
int expectedBytesToChars(const std::vector<Piece>& pieces, uint32_t n) {
    return int(
        std::count_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.whole && p.pos + p.len <= n; }));
}

// Several codes agree with a character only in their low bits, such as 0x141 with 0x41, to show
// which bits each search compares.
const uint32_t kCodes[] = {0,       0x20,    0x40,   0x41,   0x5C,   0x61,   0x7F,   0x81,   0x83,    0x141,
                           0x10000, 0x10041, 0x8140, 0x815C, 0x8320, 0x835C, 0x8383, 0x8300, 0x1835C, 0xFFFFFF83};

class Generated : public testing::Test {
protected:
    static const std::vector<std::string>& strings() {
        // A function-local static is built once, on first use, and then shared by the tests of the
        // fixture.
        static const std::vector<std::string> all = stringsUpTo(4);
        return all;
    }
    static const std::vector<std::string>& parts() {
        static const std::vector<std::string> all = stringsUpTo(2);
        return all;
    }
    // Two pages, because a text and the set or substring searched for are in use at the same time.
    GuardedPage page_, partPage_;
};

TEST_F(Generated, SearchesFindWholeCharactersOnly) {
    const bool plain = !doubleByteCodePage();
    for (const std::string& text : strings()) {
        const std::vector<Piece> pieces = split(text);
        const char* s = page_.place(text);
        for (uint32_t ch : kCodes) {
            const char* first = mbFindChar(s, ch);
            const char* last = mbFindLastChar(s, ch);
            EXPECT_EQ(offsetIn(s, first), expectedFindChar(text, pieces, ch, false)) << hexBytes(text) << " ch " << ch;
            EXPECT_EQ(offsetIn(s, last), expectedFindChar(text, pieces, ch, true)) << hexBytes(text) << " ch " << ch;
            // strchr converts its argument to char, so 0x141 would find 0x41 there; only codes
            // that fit a byte can be compared.
            if (plain && ch <= 0xFF) {
                EXPECT_EQ(first, std::strchr(s, int(ch))) << hexBytes(text) << " ch " << ch;
                EXPECT_EQ(last, std::strrchr(s, int(ch))) << hexBytes(text) << " ch " << ch;
            }
        }
        for (const std::string& part : parts()) {
            const std::vector<Piece> partPieces = split(part);
            const char* p = partPage_.place(part);
            const char* any = mbFindAnyOf(s, p);
            const char* sub = mbFindString(s, p);
            EXPECT_EQ(offsetIn(s, any), expectedFindAnyOf(pieces, partPieces))
                << hexBytes(text) << " set " << hexBytes(part);
            EXPECT_EQ(offsetIn(s, sub), expectedFindString(text, pieces, part))
                << hexBytes(text) << " sub " << hexBytes(part);
            if (plain) {
                EXPECT_EQ(any, std::strpbrk(s, p)) << hexBytes(text) << " set " << hexBytes(part);
                // strstr finds an empty part in an empty text, whereas mbFindString returns null
                // for every empty text.
                EXPECT_EQ(sub, text.empty() ? nullptr : std::strstr(s, p))
                    << hexBytes(text) << " sub " << hexBytes(part);
            }
        }
        if (HasFailure()) return;  // one string's failures are enough to read
    }
}

TEST_F(Generated, CaseConversionAndClassification) {
    const bool plain = !doubleByteCodePage();
    const int flagSets[] = {mbCaseUpper, mbCaseLower, mbCaseUpper | mbCaseLower};
    for (const std::string& text : strings()) {
        const std::vector<Piece> pieces = split(text);
        for (int n = -1; n <= int(text.size()) + 1; ++n) {
            for (int flags : flagSets) {
                // Conversion works in place, so each combination of n and flags needs the original
                // bytes again.
                char* s = page_.place(text);
                EXPECT_EQ(mbConvertCase(s, n, flags), std::clamp(n, 0, int(text.size())))
                    << hexBytes(text) << " n " << n << " flags " << flags;
                EXPECT_EQ(hexBytes(s), hexBytes(expectedConverted(text, pieces, n, flags)))
                    << hexBytes(text) << " n " << n << " flags " << flags;
            }
        }
        char* s = page_.place(text);
        EXPECT_EQ(mbUpper(s), s);
        EXPECT_EQ(hexBytes(s), hexBytes(expectedConverted(text, pieces, int(text.size()), mbCaseUpper)));
        if (plain) {
            std::string upper = text;
            for (char& c : upper) c = char(std::toupper((unsigned char)c));
            EXPECT_EQ(hexBytes(s), hexBytes(upper));
        }
        s = page_.place(text);
        EXPECT_EQ(mbLower(s), s);
        EXPECT_EQ(hexBytes(s), hexBytes(expectedConverted(text, pieces, int(text.size()), mbCaseLower)));

        s = page_.place(text);
        for (int index = -1; index <= int(text.size()) + 1; ++index)
            EXPECT_EQ(mbByteType(s, index), expectedByteType(text, pieces, index))
                << hexBytes(text) << " index " << index;
        if (HasFailure()) return;
    }
}

TEST_F(Generated, CountsTakeWholeCharactersOnly) {
    const bool plain = !doubleByteCodePage();
    for (const std::string& text : strings()) {
        const std::vector<Piece> pieces = split(text);
        const char* s = page_.place(text);
        EXPECT_EQ(mbCharCount(s), wholeCount(pieces)) << hexBytes(text);
        if (plain) {
            EXPECT_EQ(mbCharCount(s), int(text.size())) << hexBytes(text);
        }
        // The longest text has 4 bytes, so 5 lies just past every end and 0xFFFFFFFF would turn
        // negative in a signed comparison.
        for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
            EXPECT_EQ(mbCharsToBytes(s, n), expectedCharsToBytes(pieces, n)) << hexBytes(text) << " n " << n;
            EXPECT_EQ(mbBytesToChars(s, n), expectedBytesToChars(pieces, n)) << hexBytes(text) << " n " << n;
            if (plain) {
                EXPECT_EQ(mbCharsToBytes(s, n), int(std::min<size_t>(n, text.size()))) << hexBytes(text) << " n " << n;
                EXPECT_EQ(mbBytesToChars(s, n), int(std::min<size_t>(n, text.size()))) << hexBytes(text) << " n " << n;
            }
        }
        if (HasFailure()) return;
    }
}

TEST_F(Generated, ModuleSearchCopyAndAppend) {
    // In code page 1252 strchr cuts these to the bytes 0x83 and 0x5C and can find them; in 932 the
    // whole code is compared and nothing matches.
    const int extraCodes[] = {-125, int('\\' | 0x100)};
    for (const std::string& text : strings()) {
        const std::vector<Piece> pieces = split(text);
        // An empty text has no last piece to look at and counts as ending whole.
        const bool endsWhole = pieces.empty() || pieces.back().whole;
        const char* s = page_.place(text);
        std::vector<int> codes(std::begin(kCodes), std::end(kCodes));
        codes.insert(codes.end(), std::begin(extraCodes), std::end(extraCodes));
        for (int ch : codes) {
            const char* found = mbSearchChar(s, ch);
            if (doubleByteCodePage()) {
                EXPECT_EQ(offsetIn(s, found), expectedSearchChar(text, pieces, ch)) << hexBytes(text) << " ch " << ch;
                // _mbschr itself reads past the NUL after a lead byte.
                if (endsWhole) {
                    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
                    EXPECT_EQ(offsetIn(s, reinterpret_cast<const char*>(_mbschr(u, unsigned(ch)))), offsetIn(s, found))
                        << hexBytes(text) << " ch " << ch;
                }
            } else {
                EXPECT_EQ(found, std::strchr(s, ch)) << hexBytes(text) << " ch " << ch;
            }
        }
        // The longest result is "x", four bytes and the NUL, 6 bytes in all.
        char buffer[16];
        EXPECT_EQ(std::string(mbCopy(buffer, s)), text);
        std::strcpy(buffer, "x");
        EXPECT_EQ(std::string(mbAppend(buffer, s)), "x" + text);
        if (HasFailure()) return;
    }
}

}  // namespace
