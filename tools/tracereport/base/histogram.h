// Distributions of times (ms, or µs of stamped traces): exact below 1000,
// three significant digits above, kept sparse, so that a percentile costs no list of every
// value and memory stays small whatever the count. The common small times
// are counted in place; the rest in a small open-addressed table of
// buckets (a count costs a multiply and a probe or two, no allocation).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tracereport {

class Histogram {
public:
    void add(uint64_t ms, uint64_t times = 1) {
        if (times == 0) return;
        if (ms < kSmall)
            small_[ms] += times;
        else
            slot(bucket(ms)).second += times;
        count_ += times;
    }
    void merge(const Histogram& other) {
        for (uint64_t i = 0; i < kSmall; ++i) small_[i] += other.small_[i];
        for (const auto& kv : other.table_)
            if (kv.second != 0) slot(kv.first).second += kv.second;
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
        // (The small values, in order, come before every bucket of the table.)
        std::vector<std::pair<uint64_t, uint64_t>> all;
        all.reserve(used_ + kSmall);
        for (uint64_t i = 0; i < kSmall; ++i)
            if (small_[i] != 0) all.emplace_back(i, small_[i]);
        const size_t small = all.size();
        for (const auto& kv : table_)
            if (kv.second != 0) all.push_back(kv);
        std::sort(all.begin() + (ptrdiff_t)small, all.end());
        return all;
    }

    static uint64_t bucket(uint64_t ms) {
        if (ms < 1000) return ms;
        uint64_t scale = 1;
        while (ms / scale >= 1000) scale *= 10;
        return ms / scale * scale;
    }

private:
    // The entry of bucket b (its count 0 when new): linear probing in a
    // table of a power of two entries, at most half full; a count of 0
    // marks a free entry (every bucket kept has been counted).
    std::pair<uint64_t, uint64_t>& slot(uint64_t b) {
        if ((used_ + 1) * 2 > table_.size()) grow();
        const size_t mask = table_.size() - 1;
        for (size_t i = (size_t)((b * 0x9E3779B97F4A7C15ull) >> 40) & mask;; i = (i + 1) & mask) {
            std::pair<uint64_t, uint64_t>& e = table_[i];
            if (e.second != 0 && e.first == b) return e;
            if (e.second == 0) {
                ++used_;
                e.first = b;
                return e;
            }
        }
    }
    void grow() {
        std::vector<std::pair<uint64_t, uint64_t>> old;
        old.swap(table_);
        table_.assign(old.empty() ? 16 : old.size() * 2, std::pair<uint64_t, uint64_t>(0, 0));
        used_ = 0;
        for (const auto& kv : old)
            if (kv.second != 0) slot(kv.first).second = kv.second;
    }

    static constexpr uint64_t kSmall = 32;
    uint64_t small_[kSmall] = {};
    std::vector<std::pair<uint64_t, uint64_t>> table_;
    size_t used_ = 0;
    uint64_t count_ = 0;
};

}  // namespace tracereport
