// The length of a NUL-terminated text, a word at a time: the C library's
// strlen under Wine steps byte by byte, and the trace measures every text it
// collects and every text it writes. Only aligned words are read, so no read
// reaches a page that the text does not.
#pragma once
#include <stdint.h>
#include <string.h>

inline uint32_t textLength(const char* text) {
    const char* p = text;
    for (; (reinterpret_cast<uintptr_t>(p) & 3) != 0; ++p)
        if (*p == 0) return (uint32_t)(p - text);
    for (;; p += 4) {
        uint32_t word;
        memcpy(&word, p, 4);
        if (((word - 0x01010101u) & ~word & 0x80808080u) != 0) break;  // a zero byte in this word
    }
    while (*p != 0) ++p;
    return (uint32_t)(p - text);
}
