// Randomly damaged libraries, from a fixed seed: flipped bytes, cut files,
// chains made to loop, pointers, counts and lengths overwritten. The reader
// answers each with an error or a sound record, and quickly; the built
// apppack does the same for a share of them without crashing or hanging.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "launcher/library/image.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"
#include "tools/tests/tool.h"

namespace {

const unsigned kSeed = 20240613;
const int kCases = 4000;
const int kToolCases = 40;  // of those, run through apppack.exe too

class Damager {
public:
    Damager(const std::vector<uint8_t>& good, size_t start) : good_(good), start_(start), random_(kSeed) {}

    std::vector<uint8_t> next(std::string* what) {
        std::vector<uint8_t> b = good_;
        size_t dataBlocks = (b.size() - start_ - 4096) / 512;
        switch (pick(6)) {
            case 0: {  // flip bytes anywhere in the file, mostly in the library
                int n = 1 + int(pick(8));
                for (int i = 0; i < n; ++i) {
                    size_t at = pick(10) == 0 ? pick(b.size()) : start_ + pick(b.size() - start_);
                    b[at] ^= uint8_t(1 + pick(255));
                }
                *what = "flipped " + std::to_string(n) + " bytes";
                break;
            }
            case 1: {  // flip bytes of the blocks' heads and the entry
                const size_t heads[] = {0, 512, 1024, 1056};
                int n = 1 + int(pick(4));
                for (int i = 0; i < n; ++i) {
                    size_t head = pick(5) == 0 ? 4096 + 512 * pick(dataBlocks) : heads[pick(4)];
                    b[start_ + head + pick(32)] ^= uint8_t(1 << pick(8));
                }
                *what = "flipped heads";
                break;
            }
            case 2: {  // cut the file
                b.resize(pick(b.size()));
                *what = "cut at " + std::to_string(b.size());
                break;
            }
            case 3: {  // a data block's next pointer back to a block of the chain
                size_t from = pick(dataBlocks);
                size_t to = pick(from + 1);
                put32(&b, start_ + 4096 + 512 * from + 4, uint32_t(start_ + 4096 + 512 * to));
                *what = "loop " + std::to_string(from) + " to " + std::to_string(to);
                break;
            }
            case 4: {  // a pointer field overwritten: near a block, or anything
                const size_t fields[] = {516, 1028, 1032, 1036, 1056 + 8};
                size_t field = pick(3) == 0 ? 4096 + 512 * pick(dataBlocks) + 4 : fields[pick(5)];
                uint32_t value = pick(2) == 0
                                     ? uint32_t(random_())
                                     : uint32_t(start_ + 512 * pick(dataBlocks + 10) + (pick(4) == 0 ? pick(512) : 0));
                put32(&b, start_ + field, value);
                *what = "pointer at " + std::to_string(field);
                break;
            }
            default: {  // a count or length overwritten
                const size_t fields[] = {520, 1040, 1042, 1056 + 12, 1056 + 22};
                size_t field = pick(3) == 0 ? 4096 + 512 * pick(dataBlocks) + 8 : fields[pick(5)];
                uint32_t value = pick(2) == 0 ? uint32_t(random_()) : uint32_t(pick(4000));
                if (field == 1056 + 12)
                    put32(&b, start_ + field, value);
                else
                    put16(&b, start_ + field, value & 0xFFFF);
                *what = "count at " + std::to_string(field);
                break;
            }
        }
        return b;
    }

private:
    size_t pick(size_t n) { return n == 0 ? 0 : size_t(random_() % n); }
    const std::vector<uint8_t>& good_;
    size_t start_;
    std::mt19937 random_;
};

// What the inspector does, in process: an error, or every entry's record.
bool inspectInProcess(const std::vector<uint8_t>& b, std::string* error) {
    uint32_t start = 0;
    applib::LibraryContents contents;
    if (!applib::findLibrary(b.data(), b.size(), &start, error)) return false;
    if (!applib::readLibrary(b.data(), b.size(), start, &contents, error)) return false;
    for (const applib::LibraryEntry& entry : contents.entries) {
        applib::DirectoryRecord record;
        if (!applib::decodeRecord(entry.data.data(), entry.data.size(), &record, error)) return false;
        if (!applib::checkRecord(record, error)) return false;
    }
    return true;
}

TEST(InspectFuzzTest, EveryDamagedLibraryGetsAnErrorOrASoundRecordInBoundedTime) {
    std::string folder = scratchFolder("fuzz");
    std::string path = packInto(folder, "good", applicationOfSize(2838, "fz.exe"));
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> good, raw;
    ASSERT_TRUE(readBytes(path, &good));
    ASSERT_TRUE(readBytes(rawImagePath(), &raw));
    std::string error;
    ASSERT_TRUE(inspectInProcess(good, &error)) << error;

    Damager damager(good, raw.size());
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    double slowest = 0;
    int errors = 0;
    int toolRuns = 0;
    for (int i = 0; i < kCases; ++i) {
        std::string what;
        std::vector<uint8_t> damaged = damager.next(&what);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + what);
        error.clear();
        QueryPerformanceCounter(&begin);
        bool sound = inspectInProcess(damaged, &error);
        QueryPerformanceCounter(&end);
        double ms = 1000.0 * double(end.QuadPart - begin.QuadPart) / double(frequency.QuadPart);
        if (ms > slowest) slowest = ms;
        if (!sound) {
            ++errors;
            EXPECT_FALSE(error.empty());
        }
        if (i % (kCases / kToolCases) == 0) {
            ++toolRuns;
            ASSERT_TRUE(writeBytes(folder + "damaged.exe", damaged));
            ProcessRun run = runTool("inspect " + quote(folder + "damaged.exe"));
            ASSERT_TRUE(run.finished) << "apppack hung";
            if (sound) {
                EXPECT_EQ(0u, run.exitCode) << run.err;
                EXPECT_NE(std::string::npos, run.out.find("application = "));
            } else {
                EXPECT_EQ(1u, run.exitCode) << "a crash shows as another exit code";
                EXPECT_NE(std::string::npos, run.err.find(error)) << run.err;
            }
        }
    }
    EXPECT_LT(slowest, 250.0) << "the slowest answer took " << slowest << " ms";
    // Most damage is found; a flip in a name's letters may leave a sound record.
    EXPECT_GT(errors, kCases / 2);
    EXPECT_EQ(kToolCases, toolRuns);
    printf("%d of %d damaged libraries refused; slowest answer %.2f ms\n", errors, kCases, slowest);
}

}  // namespace
