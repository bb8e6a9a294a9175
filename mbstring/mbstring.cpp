// Multibyte-aware string helpers: the module's multi-byte flag, searches,
// case conversion, byte classification and character counting over
// NUL-terminated texts in the ANSI code page. One rule decides what a
// character is everywhere: a scan starts at the first byte, a byte that the
// system calls a lead byte starts a double-byte character together with the
// byte after it, and a lead byte right before the NUL is an incomplete
// character that is stepped over but never matched or counted. No routine
// reads past the terminating NUL or allocates anything.
#include "mbstring/mbstring.h"

#include <ctype.h>
#include <mbstring.h>
#include <string.h>
#include <windows.h>

int mbMultiByteFlag = 0;

namespace {

inline bool isLead(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

// The first (or, with `last`, the last) occurrence of the character `ch`.
char* findChar(const char* s, uint32_t ch, bool last) {
    const unsigned high = (ch >> 8) & 0xFFu;
    const unsigned low = ch & 0xFFu;
    if (high == 0 && low == 0) return const_cast<char*>(s + strlen(s));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* found = nullptr;
    bool afterLead = false;
    for (; *p != 0; ++p) {
        if (afterLead) {
            afterLead = false;
            // A trail byte only ever matches as part of its character.
            if (high != 0 && p[-1] == high && *p == low) found = p - 1;
        } else if (isLead(*p)) {
            afterLead = true;
        } else if (*p == ch) {
            found = p;
        }
        if (found != nullptr && !last) break;
    }
    return reinterpret_cast<char*>(const_cast<unsigned char*>(found));
}

}  // namespace

int mbQueryCodePage(void) {
    CPINFO info;
    // Should the system refuse to describe its own code page, treat it as a
    // single-byte one: the plain byte routines are then used.
    if (!GetCPInfo(CP_ACP, &info)) return 0;
    return info.MaxCharSize > 1 ? 1 : 0;
}

void mbInitFlag(void) { mbMultiByteFlag = mbQueryCodePage(); }

int mbIsMultiByte(void) { return mbMultiByteFlag; }

char* mbFindChar(const char* s, uint32_t ch) { return findChar(s, ch, false); }

char* mbFindLastChar(const char* s, uint32_t ch) { return findChar(s, ch, true); }

char* mbFindAnyOf(const char* s, const char* set) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        uint32_t code = *p;
        const unsigned char* start = p;
        if (isLead(*p)) {
            if (p[1] == 0) break;  // incomplete character: never tested
            code = (uint32_t(p[0]) << 8) | p[1];
            p += 2;
        } else {
            p += 1;
        }
        if (mbFindChar(set, code) != nullptr) return reinterpret_cast<char*>(const_cast<unsigned char*>(start));
    }
    return nullptr;
}

char* mbFindString(const char* s, const char* sub) {
    if (*s == 0) return nullptr;
    const size_t subLength = strlen(sub);
    size_t left = strlen(s);
    bool afterLead = false;
    for (size_t i = 0; s[i] != 0; ++i, --left) {
        if (subLength > left) return nullptr;
        if (afterLead) {
            afterLead = false;  // a match never starts on a trail byte
            continue;
        }
        afterLead = isLead(static_cast<unsigned char>(s[i]));
        // subLength <= left, so this stays within the string.
        size_t k = 0;
        while (k < subLength && s[i + k] == sub[k]) ++k;
        if (k == subLength) return const_cast<char*>(s + i);
    }
    return nullptr;
}

int mbConvertCase(char* s, int n, int flags) {
    int i = 0;
    bool afterLead = false;
    for (; i < n && s[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (afterLead) {
            afterLead = false;
        } else if (isLead(c)) {
            afterLead = true;
        } else if ((flags & mbCaseUpper) && islower(c)) {
            s[i] = static_cast<char>(toupper(c));
        } else if ((flags & mbCaseLower) && isupper(c)) {
            s[i] = static_cast<char>(tolower(c));
        }
    }
    return i;
}

int mbUpperN(char* s, int n) { return mbConvertCase(s, n, mbCaseUpper); }
int mbLowerN(char* s, int n) { return mbConvertCase(s, n, mbCaseLower); }

char* mbUpper(char* s) {
    mbConvertCase(s, static_cast<int>(strlen(s)), mbCaseUpper);
    return s;
}

char* mbLower(char* s) {
    mbConvertCase(s, static_cast<int>(strlen(s)), mbCaseLower);
    return s;
}

int mbByteType(const char* s, int index) {
    int type = mbByteIllegal;
    if (index < 0) return type;
    for (int i = 0; s[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (type == mbByteLead)
            type = _ismbbtrail(c) ? mbByteTrail : mbByteIllegal;
        else
            type = isLead(c) ? mbByteLead : mbByteSingle;
        if (i == index) break;
    }
    return type;
}

int mbCharCount(const char* s) {
    if (s == nullptr) return 0;
    int chars = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
        if (isLead(*p)) {
            if (p[1] == 0) break;  // incomplete character at the end
            ++p;
        }
        ++chars;
    }
    return chars;
}

int mbCharsToBytes(const char* s, uint32_t n) {
    if (s == nullptr) return 0;
    uint32_t chars = 0;
    int bytes = 0;
    while (chars < n && s[bytes] != 0) {
        if (isLead(static_cast<unsigned char>(s[bytes]))) {
            // An incomplete lead byte at the end still takes its byte.
            if (s[bytes + 1] == 0) return bytes + 1;
            bytes += 2;
        } else {
            bytes += 1;
        }
        ++chars;
    }
    return bytes;
}

int mbBytesToChars(const char* s, uint32_t n) {
    if (s == nullptr) return 0;
    int chars = 0;
    uint32_t i = 0;
    while (i < n && s[i] != 0) {
        if (isLead(static_cast<unsigned char>(s[i]))) {
            // Not counted: a character cut off by the NUL or by the n-th byte.
            if (s[i + 1] == 0 || i + 1 >= n) break;
            i += 2;
        } else {
            i += 1;
        }
        ++chars;
    }
    return chars;
}

int mbIsDigit(int c) { return c >= 0x30 && c <= 0x39 ? 1 : 0; }

char* mbCopy(char* dst, const char* src) {
    if (mbIsMultiByte())
        return reinterpret_cast<char*>(
            _mbscpy(reinterpret_cast<unsigned char*>(dst), reinterpret_cast<const unsigned char*>(src)));
    return strcpy(dst, src);
}

char* mbAppend(char* dst, const char* src) {
    if (mbIsMultiByte())
        return reinterpret_cast<char*>(
            _mbscat(reinterpret_cast<unsigned char*>(dst), reinterpret_cast<const unsigned char*>(src)));
    return strcat(dst, src);
}

// Wine's _mbschr takes a lead byte right before the NUL and the NUL for one
// character and goes on reading behind the string. This search gives the
// results _mbschr gives for every string that ends in a whole character (the
// code is compared as a whole, 0 finds the NUL) and stops at the NUL after a
// lead byte, which never matches.
char* mbSearchChar(const char* s, int ch) {
    if (!mbIsMultiByte()) return const_cast<char*>(strchr(s, ch));
    const uint32_t code = static_cast<unsigned>(ch);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        if (isLead(*p)) {
            if (p[1] == 0) {
                ++p;  // incomplete character: p is now at the NUL
                break;
            }
            if (((uint32_t(p[0]) << 8) | p[1]) == code) break;
            p += 2;
        } else {
            if (*p == code) break;
            ++p;
        }
    }
    if (*p == 0 && code != 0) return nullptr;
    return reinterpret_cast<char*>(const_cast<unsigned char*>(p));
}
