// Multibyte-aware string helpers (first cut: the flag and the routines the
// modules use; the rest of the library follows).
#include "mbstring/mbtext.h"

#include <mbstring.h>
#include <string.h>
#include <windows.h>

// Zero until mbInitFlag runs, so a copy, append or search made earlier takes the single-byte
// branch even in a double-byte code page.
int mbMultiByteFlag = 0;

int mbQueryCodePage(void) {
    CPINFO info;
    // A failed query counts as a single-byte code page.
    if (!GetCPInfo(CP_ACP, &info)) return 0;
    return info.MaxCharSize > 1 ? 1 : 0;
}
void mbInitFlag(void) { mbMultiByteFlag = mbQueryCodePage(); }
int mbIsMultiByte(void) { return mbMultiByteFlag; }

char* mbCopy(char* dst, const char* src) {
    if (mbIsMultiByte()) return (char*)_mbscpy((unsigned char*)dst, (const unsigned char*)src);
    return strcpy(dst, src);
}
char* mbAppend(char* dst, const char* src) {
    if (mbIsMultiByte()) return (char*)_mbscat((unsigned char*)dst, (const unsigned char*)src);
    return strcat(dst, src);
}
char* mbSearchChar(const char* s, int ch) {
    if (mbIsMultiByte()) return (char*)_mbschr((const unsigned char*)s, (unsigned)ch);
    return (char*)strchr(s, ch);
}

int mbCharsToBytes(const char* s, uint32_t n) {
    if (s == nullptr) return 0;
    uint32_t chars = 0;
    int bytes = 0;
    while (s[bytes] != 0 && chars < n) {
        // A lead byte right before the NUL advances one byte, which puts the scan on the NUL and
        // not behind it.
        if (IsDBCSLeadByte((BYTE)s[bytes]) && s[bytes + 1] != 0) bytes += 2;
        else bytes += 1;
        ++chars;
    }
    return bytes;
}
int mbBytesToChars(const char* s, uint32_t n) {
    if (s == nullptr) return 0;
    int chars = 0;
    uint32_t i = 0;
    while (s[i] != 0 && i < n) {
        if (IsDBCSLeadByte((BYTE)s[i])) {
            // A character cut off by the n-th byte is not counted: in code page 932,
            // "\x61\x83\x5C\x62" gives 1 for n = 2 and 2 for n = 3.
            if (s[i + 1] == 0 || i + 1 >= n) break;
            i += 2;
        } else {
            i += 1;
        }
        ++chars;
    }
    return chars;
}
