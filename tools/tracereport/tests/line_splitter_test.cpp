// The line splitter: the same lines whatever the pieces the bytes come in,
// a long line kept as its head and its end and marked cut, a NUL byte
// marked (wherever it stands), the last line without a break, and its open state copied
// mid-line going on as the original does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tracereport/read/line_splitter.h"

using tracereport::LineSplitter;
using tracereport::SplitLine;

namespace {

// Holds the text as a string of its own, so lines collected early can still be compared after the
// splitter has read on.
struct Got {
    std::string text;
    bool cut, nul;
    bool operator==(const Got& o) const { return text == o.text && cut == o.cut && nul == o.nul; }
};

// Hands over the bytes in pieces and drains each piece until next() has no further line. It
// doesn't call last(), so a line left open goes on with the next feed() of the same splitter.
void feed(LineSplitter& s, const std::string& bytes, size_t piece, std::vector<Got>& out) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        const char* p = part.data();
        SplitLine l;
        while (s.next(p, part.data() + part.size(), l)) out.push_back({std::string(l.text), l.cut, l.nul});
    }
}

// A whole input from a fresh splitter; last() adds the line that had no line feed behind it, if
// there is one.
std::vector<Got> split(const std::string& bytes, size_t piece) {
    LineSplitter s;
    std::vector<Got> out;
    feed(s, bytes, piece, out);
    SplitLine l;
    if (s.last(l)) out.push_back({std::string(l.text), l.cut, l.nul});
    return out;
}

// 1000 bytes more than head and tail together, so a middle part must be dropped.
const size_t kLong = LineSplitter::kHead + LineSplitter::kTail + 1000;

// Letters at every 97th byte (0 'a', 97 't', 194 'm') reveal a head or tail taken from the wrong
// place, which a run of 'x' alone would hide.
std::string longLine() {
    std::string s(kLong, 'x');
    for (size_t i = 0; i < s.size(); i += 97) s[i] = (char)('a' + i % 26);
    return s;
}

}  // namespace

TEST(LineSplitter, AnyPiecesGiveTheSameLines) {
    const std::string big = longLine();
    // The length 21 is given because the NUL would otherwise end the string after "with".
    const std::string withNul("\r\nfirst\r\n\r\nwith\0nul\r\n", 21);
    const std::string all = withNul + big + "\r\nlast";
    // The carriage return counts as the line's last byte, so the tail holds one byte less of big:
    // hence the + 1.
    const std::string kept =
        big.substr(0, LineSplitter::kHead) + big.substr(big.size() - LineSplitter::kTail + 1) + "\r";
    const std::vector<Got> want = {{"\r", false, false}, {"first\r", false, false},
                                   {"\r", false, false}, {std::string("with\0nul\r", 9), false, true},
                                   {kept, true, false},  {"last", false, false}};
    // Pieces of 1 part each "\r" from its "\n"; the last size passes everything at once.
    for (size_t piece : {(size_t)1, (size_t)2, (size_t)7, (size_t)512, (size_t)4096, all.size()}) {
        const std::vector<Got> got = split(all, piece);
        ASSERT_EQ(got.size(), want.size()) << piece;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "piece " << piece << " line " << i;
    }
}

TEST(LineSplitter, ALineOfExactlyTheHeadIsNotCut) {
    const std::string line(LineSplitter::kHead, 'y');
    // The second size brings the line and its line feed in one piece, the first spreads them over
    // many.
    for (size_t piece : {(size_t)3, line.size() + 1}) {
        const std::vector<Got> got = split(line + "\nz", piece);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].text, line);
        EXPECT_FALSE(got[0].cut);
        EXPECT_EQ(got[1].text, "z");
    }
    EXPECT_TRUE(split("", 1).empty());
    EXPECT_EQ(split("\n", 1).size(), 1u);  // one empty line, nothing kept behind it
}

TEST(LineSplitter, ACopyOfItsOpenStateGoesOnAsTheOriginal) {
    const std::string first = "\r\nhead of a line that is not yet ", rest = std::string(kLong, 'r') + "ended\r\nnext";
    LineSplitter a;
    std::vector<Got> fromA, fromB;
    feed(a, first, 5, fromA);
    LineSplitter b = a;  // plain data: it may be saved and taken up again
    // The lines already out are copied too, so both lists can be compared from the start.
    fromB = fromA;
    // Different piece sizes, 11 and 13, must not make the two differ.
    feed(a, rest, 11, fromA);
    feed(b, rest, 13, fromB);
    SplitLine l;
    ASSERT_TRUE(a.last(l));
    fromA.push_back({std::string(l.text), l.cut, l.nul});
    ASSERT_TRUE(b.last(l));
    fromB.push_back({std::string(l.text), l.cut, l.nul});
    ASSERT_EQ(fromA.size(), 3u);
    ASSERT_EQ(fromB.size(), fromA.size());
    for (size_t i = 0; i < fromA.size(); ++i) EXPECT_TRUE(fromA[i] == fromB[i]) << i;
    EXPECT_TRUE(fromA[1].cut);
    EXPECT_EQ(fromA[1].text.substr(0, 31), "head of a line that is not yet ");
    // The count includes the line that last() gave.
    EXPECT_EQ(a.lines(), 3u);
}

// Wherever a NUL and the line breaks stand (before, on and across the
// bounds of the words and blocks the splitter scans by), the line that holds
// the NUL is marked, and only that one.
TEST(LineSplitter, ANulMarksTheLineThatHoldsItWhereverItStands) {
    for (size_t brk = 0; brk < 40; ++brk)
        for (size_t nul = 0; nul < 40; ++nul) {
            std::string bytes(40, 'x');
            bytes[brk] = '\n';
            if (nul != brk) bytes[nul] = '\0';
            bytes += "\nlast";
            std::vector<Got> want;
            for (size_t from = 0, to; from <= bytes.size(); from = to + 1) {
                to = bytes.find('\n', from);
                if (to == std::string::npos) to = bytes.size();
                const std::string line = bytes.substr(from, to - from);
                want.push_back({line, false, line.find('\0') != std::string::npos});
            }
            for (size_t piece : {(size_t)3, (size_t)16, bytes.size()}) {
                const std::vector<Got> got = split(bytes, piece);
                ASSERT_EQ(got.size(), want.size()) << brk << " " << nul << " " << piece;
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_TRUE(got[i] == want[i]) << "break " << brk << " nul " << nul << " piece " << piece;
            }
        }
}
