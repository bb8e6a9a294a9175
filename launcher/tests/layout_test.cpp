// The library of an executable packed by apppack, checked byte for byte
// against the block format: where each block lies, signatures, product name
// and versions, time stamps, the node's free count, the entry, and the
// chained data blocks of a record whose texts run across block boundaries.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "testbed/support/application.h"
#include "testbed/support/process.h"

namespace {

const uint32_t kTime = 1234567890;

uint32_t at32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
uint32_t at16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8); }
std::string bytesAt(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
bool zeros(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

class LayoutTest : public ::testing::Test {
protected:
    // Packs the application into the raw launcher image; gives the image's
    // and the packed file's bytes.
    void pack(const TestApplication& app, std::vector<uint8_t>* image, std::vector<uint8_t>* packed) {
        std::string folder = scratchFolder("layout");
        std::string rawImage = programFolder() + "..\\lib\\appstub.exe";
        ASSERT_TRUE(writeText(folder + "app.txt", app.description()));
        ProcessRun run = runProcess(programFolder() + "apppack.exe", "apppack pack --time " + std::to_string(kTime) +
                                                                         " \"" + rawImage + "\" \"" + folder +
                                                                         "app.txt\" \"" + folder + "packed.exe\"");
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(0u, run.exitCode) << run.err;
        ASSERT_TRUE(readBytes(rawImage, image));
        ASSERT_TRUE(readBytes(folder + "packed.exe", packed));
    }
};

TEST_F(LayoutTest, PackedLibraryHasTheBlockLayoutByteForByte) {
    // A 7-byte entry name (with its NUL) and a 2838-byte record.
    TestApplication app = applicationOfSize(2838, "ab.exe");
    std::vector<uint8_t> record = app.record();
    ASSERT_EQ(2838u, record.size());
    ASSERT_FALSE(textsAcrossBoundaries(app, 502).empty());

    std::vector<uint8_t> image, b;
    pack(app, &image, &b);
    ASSERT_FALSE(image.empty());
    const size_t L = image.size();  // the stripped image ends at its last section
    ASSERT_EQ(0u, L % 512);
    ASSERT_EQ(L + 4096 + 6 * 512, b.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.begin())) << "the image is not copied unchanged";

    // Header.
    EXPECT_EQ("HDR*", bytesAt(b, L, 4));
    EXPECT_EQ("Vornakelstap", bytesAt(b, L + 4, 12));
    EXPECT_EQ(0u, at16(b, L + 16));
    EXPECT_EQ("0600", bytesAt(b, L + 18, 4));
    EXPECT_EQ(kTime, at32(b, L + 22));
    EXPECT_TRUE(zeros(b, L + 26, L + 512));

    // Free-space block: no further block, no free block listed.
    EXPECT_EQ("FRE*", bytesAt(b, L + 512, 4));
    EXPECT_EQ(0u, at32(b, L + 516));
    EXPECT_TRUE(zeros(b, L + 520, L + 1024));

    // Node: one node block, 3072 - 32 - 31 bytes free, one entry.
    const size_t N = L + 1024;
    EXPECT_EQ("NOD*", bytesAt(b, N, 4));
    EXPECT_EQ(0u, at32(b, N + 4));
    EXPECT_EQ(0u, at32(b, N + 8));
    EXPECT_EQ(0u, at32(b, N + 12));
    EXPECT_EQ(3009u, at16(b, N + 16));
    EXPECT_EQ(1u, at16(b, N + 18));
    EXPECT_TRUE(zeros(b, N + 20, N + 32));

    // The entry, then zeros to the node's end.
    const size_t E = N + 32;
    EXPECT_EQ("ENT*", bytesAt(b, E, 4));
    EXPECT_EQ("0600", bytesAt(b, E + 4, 4));
    EXPECT_EQ(L + 4096, at32(b, E + 8));  // absolute, from the file's start
    EXPECT_EQ(2838u, at32(b, E + 12));
    EXPECT_EQ(kTime, at32(b, E + 16));
    EXPECT_EQ(at32(b, L + 22), at32(b, E + 16)) << "header and entry time stamps differ";
    EXPECT_EQ(0u, at16(b, E + 20));
    EXPECT_EQ(7u, at16(b, E + 22));
    EXPECT_EQ(std::string("ab.exe\0", 7), bytesAt(b, E + 24, 7));
    EXPECT_TRUE(zeros(b, E + 31, L + 4096));

    // Six chained data blocks: five full, the last with 328 bytes.
    std::vector<uint8_t> data;
    for (size_t k = 0; k < 6; ++k) {
        const size_t D = L + 4096 + k * 512;
        SCOPED_TRACE("data block " + std::to_string(k));
        EXPECT_EQ("DAT*", bytesAt(b, D, 4));
        EXPECT_EQ(k < 5 ? D + 512 : 0u, at32(b, D + 4));
        uint32_t count = at16(b, D + 8);
        EXPECT_EQ(k < 5 ? 502u : 328u, count);
        data.insert(data.end(), b.begin() + D + 10, b.begin() + D + 10 + count);
        EXPECT_TRUE(zeros(b, D + 10 + count, D + 512));
    }
    EXPECT_EQ(record, data);
}

TEST_F(LayoutTest, ATextRunsOnAfterTheNextBlocksHead) {
    TestApplication app = applicationOfSize(1200, "cross.exe");
    std::vector<size_t> crossing = textsAcrossBoundaries(app, 502);
    ASSERT_FALSE(crossing.empty());
    std::vector<uint8_t> image, b;
    pack(app, &image, &b);
    ASSERT_EQ(image.size() + 4096 + 3 * 512, b.size());
    const size_t D = image.size() + 4096;
    // The text that begins in the first block ends in the second, its bytes
    // continuing 10 bytes into that block.
    size_t start = crossing[0];
    ASSERT_LT(start, 502u);
    std::vector<uint8_t> record = app.record();
    std::string text(reinterpret_cast<const char*>(record.data() + start));
    size_t inFirst = 502 - start;
    ASSERT_LT(inFirst, text.size() + 1);
    EXPECT_EQ(text.substr(0, inFirst), bytesAt(b, D + 10 + start, inFirst));
    EXPECT_EQ(text.substr(inFirst), std::string(reinterpret_cast<const char*>(b.data() + D + 512 + 10)));
    EXPECT_EQ("DAT*", bytesAt(b, D + 512, 4));
}

}  // namespace
