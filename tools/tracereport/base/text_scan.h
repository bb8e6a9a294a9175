// Small scans of short texts that the reader's stages share: byte
// comparisons, digits, numbers and bounded copies.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "tools/tracereport/base/records.h"

namespace tracereport {

// Byte by byte: cheaper for short texts than a call of the C library's
// memcmp, which on some platforms is a plain loop anyway.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
inline bool startsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && sameBytes(s.data(), p.data(), p.size());
}
inline bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && sameBytes(s.data() + s.size() - p.size(), p.data(), p.size());
}

inline bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at s[i] (optionally signed); false when there is none.
inline bool readNumber(std::string_view s, size_t& i, int64_t& value) {
    size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) negative = s[j++] == '-';
    if (j >= s.size() || !isDigit(s[j])) return false;
    uint64_t v = 0;
    while (j < s.size() && isDigit(s[j])) {
        if (v < (UINT64_MAX - 9) / 10) v = v * 10 + (uint64_t)(s[j] - '0');
        ++j;
    }
    value = negative ? -(int64_t)v : (int64_t)v;
    i = j;
    return true;
}

// At most Limits::text of s.
inline std::string bounded(std::string_view s) { return std::string(s.substr(0, Limits::text)); }

// Appends s to what to holds, up to Limits::text; cut tells that some was left out.
inline void appendBounded(std::string& to, std::string_view s, bool& cut) {
    if (to.size() >= Limits::text) {
        cut = cut || !s.empty();
        return;
    }
    size_t room = Limits::text - to.size();
    if (s.size() > room) cut = true;
    to.append(s.data(), std::min(room, s.size()));
}

}  // namespace tracereport
