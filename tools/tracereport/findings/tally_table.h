// The tallies of one connection by a 64-bit hash key: the keys and their
// tallies in the order first seen, behind an open-addressing index. Most
// keys are seen once: a key costs a slot and a tally and no allocation of
// its own, and a look-up reads the small key array before any tally.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace tracereport {

template <class T>
class TallyTable {
public:
    // The tally of key, or null.
    T* find(uint64_t key) { return const_cast<T*>(static_cast<const TallyTable*>(this)->find(key)); }
    const T* find(uint64_t key) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = start(key);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.index == 0) return nullptr;
            if (s.key == key) return &tallies_[s.index - 1];
        }
    }
    // The tally of key, added when there is none and fewer than limit are
    // kept; else null.
    T* findOrAdd(uint64_t key, size_t limit) {
        if (T* t = find(key)) return t;
        if (keys_.size() >= limit) return nullptr;
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        keys_.push_back(key);
        tallies_.emplace_back();
        place(key, (uint32_t)keys_.size());
        return &tallies_.back();
    }
    size_t size() const { return keys_.size(); }
    const std::vector<uint64_t>& keys() const { return keys_; }
    const std::vector<T>& tallies() const { return tallies_; }

private:
    // A slot holds its key: a look-up reads one slot, the tally only when found.
    struct Slot {
        uint64_t key;
        uint32_t index;  // 1 + the index of the key, 0 for none
    };
    size_t start(uint64_t key) const {
        return (size_t)((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
    }
    void place(uint64_t key, uint32_t index) {
        size_t i = start(key);
        while (slots_[i].index != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = Slot{key, index};
    }
    void grow() {
        slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{0, 0});
        for (size_t k = 0; k < keys_.size(); ++k) place(keys_[k], (uint32_t)(k + 1));
    }
    std::vector<uint64_t> keys_;
    std::vector<T> tallies_;
    std::vector<Slot> slots_;  // a power of two of them
};

// A set of keys (a thousand or so at most) as a sorted array: a look-up is a
// binary search in memory of its own, not a walk through scattered nodes.
class KeySet {
public:
    void insert(uint64_t key) {
        auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (at == keys_.end() || *at != key) keys_.insert(at, key);
    }
    size_t size() const { return keys_.size(); }
    std::vector<uint64_t>::const_iterator begin() const { return keys_.begin(); }
    std::vector<uint64_t>::const_iterator end() const { return keys_.end(); }

private:
    std::vector<uint64_t> keys_;
};

}  // namespace tracereport
