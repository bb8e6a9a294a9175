// The distributions of times: each value counted in its bucket (exact
// below 1000, three significant digits above), however many buckets there
// are; merged as one; percentiles as a full list of the values would give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "tools/tracereport/base/histogram.h"

using namespace tracereport;

namespace {

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

Pairs listOf(const std::map<uint64_t, uint64_t>& m) { return Pairs(m.begin(), m.end()); }

// A spread of values over many buckets, small and large, some many times.
std::vector<uint64_t> spread(uint64_t n, uint64_t seed) {
    std::vector<uint64_t> v;
    uint64_t x = seed;
    for (uint64_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t scale = (x >> 60) % 8;  // up to 10^7 ms
        uint64_t value = (x >> 20) % 1000;
        for (uint64_t k = 0; k < scale; ++k) value *= 10;
        v.push_back(value + (x >> 40) % 7);
    }
    return v;
}

}  // namespace

TEST(Histogram, EachValueInItsBucket) {
    const struct {
        uint64_t value, bucket;
    } cases[] = {{0, 0},
                 {31, 31},
                 {32, 32},
                 {999, 999},
                 {1000, 1000},
                 {1234, 1230},
                 {98765, 98700},
                 {1000000, 1000000},
                 {1999999, 1990000},
                 {9007199254740992ull, 9000000000000000ull}};
    for (const auto& c : cases) {
        Histogram h;
        h.add(c.value, 3);
        EXPECT_EQ(Pairs({{c.bucket, 3}}), h.sorted()) << c.value;
        EXPECT_EQ(3u, h.count());
        EXPECT_EQ(c.bucket, h.percentile(0.5)) << c.value;
    }
}

TEST(Histogram, ManyBucketsAsAFullListWouldCountThem) {
    Histogram h;
    std::map<uint64_t, uint64_t> expected;
    std::vector<uint64_t> all;
    for (uint64_t v : spread(200000, 7)) {
        h.add(v);
        ++expected[Histogram::bucket(v)];
        all.push_back(Histogram::bucket(v));
    }
    h.add(12345, 0);  // counted no times: no bucket
    EXPECT_GT(expected.size(), 3000u);
    EXPECT_EQ(listOf(expected), h.sorted());
    EXPECT_EQ(all.size(), h.count());
    std::sort(all.begin(), all.end());
    for (double p : {0.01, 0.5, 0.95, 0.99, 1.0}) {
        const size_t rank = (size_t)std::ceil(p * (double)all.size());
        EXPECT_EQ(all[rank - 1], h.percentile(p)) << p;
    }
}

TEST(Histogram, MergedAsOne) {
    Histogram a, b, whole;
    for (uint64_t v : spread(50000, 1)) a.add(v), whole.add(v);
    for (uint64_t v : spread(70000, 2)) b.add(v, 2), whole.add(v, 2);
    Histogram empty;
    a.merge(b);
    a.merge(empty);
    EXPECT_EQ(whole.sorted(), a.sorted());
    EXPECT_EQ(whole.count(), a.count());
    empty.merge(a);
    EXPECT_EQ(whole.sorted(), empty.sorted());
    EXPECT_EQ(0u, Histogram().percentile(0.5));
    EXPECT_TRUE(Histogram().sorted().empty());
}
