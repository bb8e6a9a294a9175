// Whole numbers as decimal digits inside a text of the state (a
// distribution's pairs, a tally's fields): appended without printf, read
// back with their bound.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tracereport {

inline void appendDecimal(std::string& s, uint64_t v) {
    char b[20];
    size_t n = 0;
    do b[n++] = (char)('0' + v % 10), v /= 10;
    while (v != 0);
    while (n > 0) s += b[--n];
}

// The digits of t from i on as a number of at most `most` (i moved past
// them); false when there are none, or more than it holds.
inline bool readDecimal(const std::string& t, size_t& i, uint64_t& out, uint64_t most) {
    const size_t from = i;
    out = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        const uint64_t d = (uint64_t)(t[i] - '0');
        if (d > most || out > (most - d) / 10) return false;
        out = out * 10 + d;
    }
    return i > from;
}

}  // namespace tracereport
