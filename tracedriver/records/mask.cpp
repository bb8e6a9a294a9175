// Password masking of DBMS parameter texts such as
//   ConnectString='DSN=Sales;UID=ann;PWD=s3cret',Timeout=5
// A key is PWD= or PASSWORD= (any case) at the start of the text or after
// one of ; , blank ' "  -- also inside a quoted text. Its value ends before
// the next ; or , or before the quote that closes the quoted text it stands
// in, or at the end of the text. A value that begins with ' or " ends at its
// closing quote, one that begins with { at its closing }; a doubled closing
// character inside such a value belongs to the value; the quotes or braces
// stay, what lies between them is masked. A value without its closing
// character runs to the end of the text. Inside a quoted text, a value that
// begins with that text's quote is empty when an item ends right behind the
// quote (...;PWD=';...), and a quoted value of its own otherwise.
//
// The text is scanned twice with the same rules: once to measure the masked
// copy, once to fill it. The key and item delimiters and the quotes are all
// below 0x40, where no double-byte code page has trail bytes, so they are
// found byte by byte: a stray lead byte in front of a ';' cannot hide the
// key behind it. A braced value is scanned character by character, since
// '}' can be the trail byte of a double-byte character.
#include "tracedriver/records/mask.h"

#include <string.h>
#include <windows.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/heap_library.h"

const char kMaskedValue[] = "********";

namespace {

const size_t kMaskedLength = sizeof kMaskedValue - 1;

const char* const kPasswordKeys[] = {"PWD=", "PASSWORD="};

// The next character of a braced value.
const char* nextChar(const char* p) {
    if (mbIsMultiByte() && IsDBCSLeadByte((BYTE)*p) && p[1] != 0) return p + 2;
    return p + 1;
}

bool isQuote(char c) { return c == '\'' || c == '"'; }

// Characters after which a key may begin.
bool startsKey(char c) { return c == ';' || c == ',' || c == ' ' || isQuote(c); }

bool endsItem(char c) { return c == 0 || c == ';' || c == ','; }

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The length of the password key (with its '=') that p begins with, or 0.
size_t passwordKeyLength(const char* p) {
    for (const char* key : kPasswordKeys) {
        size_t i = 0;
        while (key[i] != 0 && upper(p[i]) == key[i]) ++i;
        if (key[i] == 0) return i;
    }
    return 0;
}

// The closing character of a value that opens with c, or 0 when the value
// is not enclosed.
char closerOf(char c) {
    if (isQuote(c)) return c;
    if (c == '{') return '}';
    return 0;
}

// Sinks of the scan: one measures, one fills.
struct Measure {
    uint64_t size = 0;
    void copy(const char*, size_t n) { size += n; }
    void mask() { size += kMaskedLength; }
};

struct Fill {
    char* at;
    void copy(const char* p, size_t n) {
        memcpy(at, p, n);
        at += n;
    }
    void mask() { copy(kMaskedValue, kMaskedLength); }
};

// Runs the masking rules over the text; returns the number of masked values.
template <class Out>
int scan(const char* text, Out& out) {
    int masked = 0;
    char enclosing = 0;      // the quote of the quoted text the scan is in
    const char* run = text;  // start of the text not yet handed to out
    const char* p = text;
    bool keyMayStart = true;  // at the start of the text
    while (*p != 0) {
        size_t keyLength = keyMayStart ? passwordKeyLength(p) : 0;
        if (keyLength != 0) {
            const char* value = p + keyLength;
            ++masked;
            char closer = closerOf(*value);
            // The quote that closes the quoted text the key stands in, right
            // behind the '=' and followed by the end of an item: an empty value.
            if (closer != 0 && *value == enclosing && endsItem(value[1])) closer = 0;
            if (closer != 0) {
                // Enclosed value: keep the opening and closing characters.
                const char* q = value + 1;
                while (*q != 0) {
                    if (*q == closer) {
                        if (q[1] != closer) break;
                        q += 2;  // doubled: part of the value
                        continue;
                    }
                    q = closer == '}' ? nextChar(q) : q + 1;
                }
                out.copy(run, (size_t)(value + 1 - run));
                out.mask();
                run = q;
                if (*q == 0) break;
                p = q + 1;  // past the closing character
                keyMayStart = isQuote(closer);
                continue;
            }
            const char* q = value;
            while (*q != 0 && *q != ';' && *q != ',' && !(enclosing != 0 && *q == enclosing)) ++q;
            out.copy(run, (size_t)(value - run));
            out.mask();
            run = q;
            p = q;
            keyMayStart = false;
            continue;
        }
        const char c = *p;
        if (isQuote(c)) {
            if (enclosing == 0)
                enclosing = c;
            else if (enclosing == c)
                enclosing = 0;
        }
        keyMayStart = startsKey(c);
        ++p;
    }
    while (*p != 0) ++p;
    out.copy(run, (size_t)(p - run));
    return masked;
}

}  // namespace

int hasPasswordKey(const char* text) {
    if (text == nullptr) return 0;
    Measure measure;
    return scan(text, measure) != 0 ? 1 : 0;
}

char* maskPasswords(const char* text) {
    if (text == nullptr) return nullptr;
    Measure measure;
    scan(text, measure);
    const uint64_t size = measure.size + 1;
    if (size > 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(jkAlloc((uint32_t)size));
    if (copy == nullptr) return nullptr;
    Fill fill{copy};
    scan(text, fill);
    *fill.at = 0;
    return copy;
}
