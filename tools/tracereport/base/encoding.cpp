// Code page to UTF-8: code page 1252 from a table of its own; code page 932
// through the system's converter (MultiByteToWideChar on Windows, iconv
// elsewhere), a character at a time so that one bad byte costs one
// character. Only the outputs use this; reading works on bytes.
#include "tools/tracereport/base/encoding.h"

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "tools/tracereport/base/fingerprint.h"

namespace tracereport {
namespace {

// Code page 1252 at 0x80..0x9F; 0 where it has no character.
const uint16_t k1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void putCodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

const uint32_t kReplacement = 0xFFFD;

// One double-byte character of code page 932 as a code point; 0 when the
// pair is not a character.
uint32_t from932(unsigned char lead, unsigned char trail) {
    char in[2] = {(char)lead, (char)trail};
#ifdef _WIN32
    wchar_t w[2];
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, 2, w, 2);
    return n == 1 ? (uint32_t)w[0] : 0;
#else
    static iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == (iconv_t)-1) return 0;
    char* inp = in;
    size_t inLeft = 2;
    unsigned char outBuf[4];
    char* outp = reinterpret_cast<char*>(outBuf);
    size_t outLeft = sizeof outBuf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == (size_t)-1 || outLeft != 2) return 0;
    return (uint32_t)outBuf[0] | ((uint32_t)outBuf[1] << 8);
#endif
}

// A single byte of code page 932: ASCII, or a half-width katakana.
uint32_t single932(unsigned char c) {
    if (c < 0x80) return c;
    if (c >= 0xA1 && c <= 0xDF) return 0xFF61 + (c - 0xA1);
    return 0;
}

}  // namespace

std::string toUtf8(std::string_view bytes, int codePage) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = (unsigned char)bytes[i];
        if (c < 0x80) {
            out += (char)c;
        } else if (codePage == 932) {
            if (isLeadByte932(c) && i + 1 < bytes.size()) {
                uint32_t cp = from932(c, (unsigned char)bytes[i + 1]);
                if (cp != 0) {
                    putCodePoint(out, cp);
                    ++i;
                    continue;
                }
            }
            uint32_t cp = single932(c);
            putCodePoint(out, cp != 0 ? cp : kReplacement);
        } else {
            uint32_t cp = c >= 0xA0 ? c : k1252[c - 0x80];
            putCodePoint(out, cp != 0 ? cp : kReplacement);
        }
    }
    return out;
}

}  // namespace tracereport
