// Distributions of times (ms, or µs of stamped traces): exact below 1000,
// three significant digits above, kept sparse, so that a percentile costs no list of every
// value and memory stays small whatever the count.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tracereport {

class Histogram {
public:
    void add(uint64_t ms, uint64_t times = 1) {
        if (ms < kSmall)
            small_[ms] += times;
        else
            counts_[bucket(ms)] += times;
        count_ += times;
    }
    void merge(const Histogram& other) {
        for (uint64_t i = 0; i < kSmall; ++i) small_[i] += other.small_[i];
        for (const auto& kv : other.counts_) counts_[kv.first] += kv.second;
        count_ += other.count_;
    }
    uint64_t count() const { return count_; }
    // The smallest value (as kept) with at least share p of all values at
    // or below it; 0 when empty.
    uint64_t percentile(double p) const {
        if (count_ == 0) return 0;
        uint64_t rank = (uint64_t)(p * (double)count_);
        if ((double)rank < p * (double)count_) ++rank;
        if (rank == 0) rank = 1;
        uint64_t seen = 0;
        std::vector<std::pair<uint64_t, uint64_t>> all = sorted();
        for (const auto& kv : all) {
            seen += kv.second;
            if (seen >= rank) return kv.first;
        }
        return all.back().first;
    }
    // (value, count) from the smallest value.
    std::vector<std::pair<uint64_t, uint64_t>> sorted() const {
        std::vector<std::pair<uint64_t, uint64_t>> all(counts_.begin(), counts_.end());
        for (uint64_t i = 0; i < kSmall; ++i)
            if (small_[i] != 0) all.emplace_back(i, small_[i]);
        std::sort(all.begin(), all.end());
        return all;
    }

    static uint64_t bucket(uint64_t ms) {
        if (ms < 1000) return ms;
        uint64_t scale = 1;
        while (ms / scale >= 1000) scale *= 10;
        return ms / scale * scale;
    }

private:
    // The common small times counted in place, the rest by bucket.
    static constexpr uint64_t kSmall = 32;
    uint64_t small_[kSmall] = {};
    std::unordered_map<uint64_t, uint64_t> counts_;
    uint64_t count_ = 0;
};

}  // namespace tracereport
