// A quick 64-bit hash of bytes, eight at a time, for keys the report keeps
// in memory and in its state (a statement's shape, a text, a pair of keys);
// the same on every machine. The statement ids that users see stay FNV-1a
// (statement_id.h).
#pragma once
#include <stdint.h>
#include <string.h>

#include <string_view>

namespace tracereport {

inline uint64_t mixKey(uint64_t h) {
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ull;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44Dull;
    h ^= h >> 33;
    return h;
}

inline uint64_t textHash64(std::string_view s) {
    const uint64_t m = 0x9E3779B97F4A7C15ull;
    uint64_t h = 0x243F6A8885A308D3ull ^ ((uint64_t)s.size() * m);
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * m;
        h ^= h >> 29;
    }
    if (n != 0) {
        uint64_t w = 0;
        memcpy(&w, p, n);
        h = (h ^ w) * m;
    }
    return mixKey(h);
}

// Two keys as one.
inline uint64_t pairKey(uint64_t a, uint64_t b) { return mixKey(a * 0x9E3779B97F4A7C15ull ^ mixKey(b)); }

// The key of a statement's fingerprint: 0 for none (the empty one), never 0
// for another.
inline uint64_t statementKey(std::string_view fingerprint) {
    if (fingerprint.empty()) return 0;
    const uint64_t h = textHash64(fingerprint);
    return h != 0 ? h : 1;
}

}  // namespace tracereport
