// Distributions of milliseconds: exact below 1000 ms, three significant
// digits above, kept sparse, so that a percentile costs no list of every
// value and memory stays small whatever the count.
#pragma once
#include <stdint.h>

#include <map>

namespace tracereport {

class Histogram {
public:
    void add(uint64_t ms, uint64_t times = 1) {
        counts_[bucket(ms)] += times;
        count_ += times;
    }
    void merge(const Histogram& other) {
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
        for (const auto& kv : counts_) {
            seen += kv.second;
            if (seen >= rank) return kv.first;
        }
        return counts_.rbegin()->first;
    }
    const std::map<uint64_t, uint64_t>& buckets() const { return counts_; }

    static uint64_t bucket(uint64_t ms) {
        if (ms < 1000) return ms;
        uint64_t scale = 1;
        while (ms / scale >= 1000) scale *= 10;
        return ms / scale * scale;
    }

private:
    std::map<uint64_t, uint64_t> counts_;
    uint64_t count_ = 0;
};

}  // namespace tracereport
