// Password masking of DBMS parameter texts such as
//   ConnectString='DRIVER={SQLite3};UID=ann;PWD=pa''ss w0rd',Timeout=5
// Two sets of rules find the passwords, and every byte that either of them
// takes for part of a password is masked.
//
// How the parameters are read (as the ODBC driver reads them). Parameters
// are separated by commas; blanks and commas before one are skipped. Its
// name runs to its first '='; one without '=' has no value. After the '='
// and any blanks, a value that opens with ' or " ends at the next single
// quote of that kind: a doubled quote inside stands for one quote, and what
// follows the closing quote up to the next comma belongs to no value. Any
// other value runs to the next comma. Every value is then read as a connect
// string: items separated by ';', each with a key before its first '='
// (blanks around the key left off). The value of the key PWD or PASSWORD
// (any case) is a password. It runs to the next ';'; when '{' follows the
// '=' directly, it is braced instead: it ends at the first '}' that is not
// doubled ("}}" stands for '}'), semicolons inside belong to it, and what
// follows the closing brace up to the next ';' belongs to no value. The
// masked bytes are all from the '=' to the value's end, the braces apart.
//
// Besides, keys are looked for as they may be written elsewhere: PWD= or
// PASSWORD= at the start of a parameter or after ; , blank or a quote, in
// any part of a parameter. In a parameter's quoted value a doubled quote is
// one quote; outside it, a text between a quote and its closing quote (or
// the parameter's end) is read as quoted too. Such a key's value:
// - When it is the parameter's own quoted value (PWD='...'): all between
//   the quotes; the quotes stay.
// - When it opens with any other quote: up to and with its closing quote
//   (a doubled one inside belongs to it) and on to the next ; or , behind
//   it, or to the end of the parameter's quoted value or of the parameter.
//   A connect string's reader takes the quotes and what follows them for
//   part of the password, so they are masked too.
// - When it opens with '{': to the first '}' that is not doubled, or to the
//   end as before; the braces stay.
// - Otherwise: to the next ; or , or the end of the quoted text it stands
//   in, or of the parameter.
// - A value that is empty because the quoted text closes right behind the
//   '=' (...;PWD=') stays empty when the parameter ends behind that quote
//   or ; or , follows it. Otherwise, when it is the parameter's quoted
//   value, the text behind that quote up to the next such quote is taken
//   as the value, and the quotes stay; in a quoted text inside a parameter,
//   the value is the one that opens with that closing quote.
//
// An empty value is written as the mask too. Every run of masked bytes is
// written as one mask; everything else stays as it is.
//
// The delimiters, the '=' and the quotes are all below 0x40, where no
// double-byte code page has trail bytes, so they are found byte by byte: a
// stray lead byte in front of a ';' cannot hide the key behind it. The '}'
// can be a trail byte: in a double-byte code page a braced value ends at
// the later of its closing braces read byte by byte and read character by
// character, so that it is hidden whichever way its reader goes.
//
// The text is scanned three times with the same rules: once to count the
// marks it makes (which bounds the masked copy), once to mark each byte in
// a block behind the room for the copy, and then the copy is filled.
#include "tracedriver/records/mask.h"

#include <string.h>
#include <windows.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/heap_library.h"

const char kMaskedValue[] = "********";

namespace {

const size_t kMaskedLength = sizeof kMaskedValue - 1;

const char* const kPasswordKeys[] = {"PWD", "PASSWORD"};

bool isQuote(char c) { return c == '\'' || c == '"'; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool doubleByte() { return mbIsMultiByte() != 0; }

bool isLead(char c) { return IsDBCSLeadByte((BYTE)c) != FALSE; }

// The length of the key PWD= or PASSWORD= (any case) that p begins with, or 0.
size_t passwordKeyLength(const char* p) {
    for (const char* key : kPasswordKeys) {
        size_t i = 0;
        while (key[i] != 0 && upper(p[i]) == key[i]) ++i;
        if (key[i] == 0 && p[i] == '=') return i + 1;
    }
    return 0;
}

// Whether the bytes [from, to) are PWD or PASSWORD (any case).
bool isPasswordName(const char* t, size_t from, size_t to) {
    for (const char* key : kPasswordKeys) {
        size_t i = 0;
        while (from + i < to && key[i] != 0 && upper(t[from + i]) == key[i]) ++i;
        if (key[i] == 0 && from + i == to) return true;
    }
    return false;
}

// A stretch [from, to) of the text, inside the quoted text of quote (0:
// outside any). Inside it, every byte that is that quote is the first of a
// doubled pair, which stands for one quote.
struct Span {
    const char* t;
    size_t from;
    size_t to;
    char quote;

    // The next byte as the reader takes it.
    size_t step(size_t i) const { return quote != 0 && t[i] == quote ? i + 2 : i + 1; }
    // The next character: a lead byte with a byte after it in the span takes
    // that byte along.
    size_t stepChar(size_t i) const {
        if (isLead(t[i]) && i + 1 < to) return step(i + 1);
        return step(i);
    }
};

// Where the quoted text that opens before from with quote ends: its closing
// quote (a doubled one does not close it), or to when it does not close.
size_t closingQuote(const char* t, size_t from, size_t to, char quote) {
    size_t i = from;
    while (i < to) {
        if (t[i] == quote) {
            if (i + 1 < to && t[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i;
        }
        ++i;
    }
    return to;
}

// Where a braced value that begins at from ends: its closing brace (a
// doubled one belongs to the value), or the span's end. By character or by
// byte.
size_t closingBrace(const Span& s, size_t from, bool byCharacter) {
    size_t i = from;
    while (i < s.to) {
        if (s.t[i] == '}') {
            if (i + 1 < s.to && s.t[i + 1] == '}') {
                i += 2;
                continue;
            }
            return i;
        }
        i = byCharacter ? s.stepChar(i) : s.step(i);
    }
    return s.to;
}

// The later of the two ends, in a double-byte code page.
size_t closingBraceEitherWay(const Span& s, size_t from) {
    size_t end = closingBrace(s, from, false);
    if (doubleByte()) {
        size_t byCharacter = closingBrace(s, from, true);
        if (byCharacter > end) end = byCharacter;
    }
    return end;
}

// Sinks of the scan: one counts the marks, one sets them in a byte per
// position of the text.
struct Count {
    uint64_t marks = 0;
    void mark(size_t, size_t) { ++marks; }
    void clearEmpty(size_t) {}
};

enum : unsigned char { kMaskedByte = 1, kEmptyValue = 2 };

struct Marks {
    unsigned char* at;
    // The bytes [from, to) are masked; an empty value at from when from == to.
    void mark(size_t from, size_t to) {
        if (from == to) at[from] |= kEmptyValue;
        for (size_t i = from; i < to; ++i) at[i] |= kMaskedByte;
    }
    void clearEmpty(size_t i) { at[i] &= (unsigned char)~kEmptyValue; }
};

// ---- the connect string's reader --------------------------------------------

// Marks the passwords of the connect string that the span holds.
template <class Out>
void readConnectString(const Span& s, bool byCharacter, Out& out) {
    const char* t = s.t;
    size_t i = s.from;
    while (i < s.to) {
        size_t equals = i;
        while (equals < s.to && t[equals] != '=' && t[equals] != ';') equals = s.step(equals);
        if (equals >= s.to) return;
        if (t[equals] == ';') {
            i = equals + 1;  // an item without a value
            continue;
        }
        size_t keyFrom = i, keyTo = equals;
        while (keyFrom < keyTo && isBlank(t[keyFrom])) ++keyFrom;
        while (keyTo > keyFrom && isBlank(t[keyTo - 1])) --keyTo;
        const bool password = isPasswordName(t, keyFrom, keyTo);
        const size_t value = equals + 1;
        size_t end;
        if (value < s.to && t[value] == '{') {
            end = closingBrace(s, value + 1, byCharacter);
            if (password) out.mark(value + 1, end);
        } else {
            end = value;
            if (password) {
                while (end < s.to && t[end] != ';') end = s.step(end);
                out.mark(value, end);
            }
        }
        while (end < s.to && t[end] != ';') end = s.step(end);
        i = end + 1;
    }
}

template <class Out>
void readConnectString(const Span& s, Out& out) {
    readConnectString(s, false, out);
    if (doubleByte()) readConnectString(s, true, out);
}

// ---- keys wherever they are written -------------------------------------------

// Marks the value that begins at v, a key's value in the span, and returns
// where the scan goes on; *emptyAtEnd tells of an empty value right before
// the quote that closes the span, which the caller marks.
template <class Out>
size_t markValue(const Span& s, size_t v, bool* emptyAtEnd, Out& out) {
    const char* t = s.t;
    if (v >= s.to) {
        if (s.quote != 0 && t[s.to] == s.quote)
            *emptyAtEnd = true;
        else
            out.mark(s.to, s.to);
        return s.to;
    }
    const char c = t[v];
    if (isQuote(c)) {
        // In a quoted span a quote of its own kind here is a doubled one.
        size_t i = s.step(v);
        while (i < s.to) {
            if (t[i] == c) {
                const size_t after = s.step(i);
                if (after < s.to && t[after] == c) {
                    i = s.step(after);  // doubled: part of the value
                    continue;
                }
                // What follows the closing quote up to the item's end is
                // part of the value for a connect string's reader.
                size_t end = after;
                while (end < s.to && t[end] != ';' && t[end] != ',') end = s.step(end);
                out.mark(v, end);
                return end;
            }
            i = s.step(i);
        }
        out.mark(v, s.to);
        return s.to;
    }
    if (c == '{') {
        const size_t end = closingBraceEitherWay(s, v + 1);
        out.mark(v + 1, end);
        return end < s.to ? end + 1 : s.to;
    }
    size_t end = v;
    while (end < s.to && t[end] != ';' && t[end] != ',') end = s.step(end);
    out.mark(v, end);
    return end;
}

template <class Out>
size_t afterQuotedText(const Span& quoted, const Span& outer, bool emptyAtEnd, bool quotesStay, Out& out);

// Marks the values of the keys in the span; true when the last of them is
// empty right before the quote that closes the span (not marked then).
template <class Out>
bool markKeys(const Span& s, Out& out) {
    const char* t = s.t;
    bool emptyAtEnd = false;
    bool keyMayStart = true;
    size_t i = s.from;
    while (i < s.to) {
        const size_t key = keyMayStart ? passwordKeyLength(t + i) : 0;
        if (key != 0 && i + key <= s.to) {
            i = markValue(s, i + key, &emptyAtEnd, out);
            keyMayStart = false;  // no key right behind a value
            continue;
        }
        const char c = t[i];
        if (s.quote == 0 && isQuote(c)) {
            // A quoted text inside the parameter, up to its closing quote.
            const Span quoted{t, i + 1, closingQuote(t, i + 1, s.to, c), c};
            i = afterQuotedText(quoted, s, markKeys(quoted, out), false, out);
            keyMayStart = true;
            continue;
        }
        keyMayStart = c == ';' || c == ',' || c == ' ' || isQuote(c);
        i = s.step(i);
    }
    return emptyAtEnd;
}

// After a quoted text in the span outer: marks the empty value at its
// closing quote, or the text that takes its place, and tells where the scan
// goes on. The quotes of a parameter's quoted value stay; those of a quoted
// text inside a parameter are taken for part of the value, as a connect
// string's reader takes them.
template <class Out>
size_t afterQuotedText(const Span& quoted, const Span& outer, bool emptyAtEnd, bool quotesStay, Out& out) {
    const char* t = quoted.t;
    const size_t end = outer.to;
    if (quoted.to >= end) return end;  // never closed
    const size_t behind = quoted.to + 1;
    if (!emptyAtEnd) return behind;
    if (behind >= end || t[behind] == ';' || t[behind] == ',') {
        out.mark(quoted.to, quotesStay ? quoted.to : behind);
        return behind;
    }
    if (!quotesStay) {
        bool unused = false;
        return markValue(outer, quoted.to, &unused, out);
    }
    out.clearEmpty(quoted.to);
    const size_t closing = closingQuote(t, behind, end, quoted.quote);
    out.mark(behind, closing);
    return closing < end ? closing + 1 : end;
}

// ---- the parameters -------------------------------------------------------------

// Marks every password of the text of n bytes.
template <class Out>
void scan(const char* t, size_t n, Out& out) {
    size_t p = 0;
    while (p < n) {
        while (p < n && (isBlank(t[p]) || t[p] == ',')) ++p;
        const size_t parameter = p;
        while (p < n && t[p] != '=' && t[p] != ',') ++p;
        if (p >= n || t[p] == ',') continue;  // no value, so no key either
        const size_t equals = p;
        size_t value = equals + 1;
        while (value < n && isBlank(t[value])) ++value;
        size_t end = value;
        while (end < n && t[end] != ',') ++end;
        if (value >= n || !isQuote(t[value])) {
            readConnectString(Span{t, value, end, 0}, out);
            markKeys(Span{t, parameter, end, 0}, out);
            p = end;
            continue;
        }
        const char quote = t[value];
        const Span quoted{t, value + 1, closingQuote(t, value + 1, n, quote), quote};
        end = quoted.to;
        while (end < n && t[end] != ',') ++end;
        readConnectString(quoted, out);
        // A key right before the '=' has the whole quoted value.
        bool ownValue = false;
        for (size_t k = parameter; k < equals && !ownValue; ++k)
            ownValue = (k == parameter || t[k - 1] == ';' || t[k - 1] == ' ' || isQuote(t[k - 1])) &&
                       passwordKeyLength(t + k) == equals + 1 - k;
        size_t rest;
        if (ownValue) {
            out.mark(quoted.from, quoted.to);
            rest = quoted.to < end ? quoted.to + 1 : end;
        } else {
            rest = afterQuotedText(quoted, Span{t, parameter, end, 0}, markKeys(quoted, out), true, out);
        }
        if (rest < end) markKeys(Span{t, rest, end, 0}, out);
        p = end;
    }
}

}  // namespace

int hasPasswordKey(const char* text) {
    if (text == nullptr) return 0;
    Count count;
    scan(text, strlen(text), count);
    return count.marks != 0 ? 1 : 0;
}

char* maskPasswords(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text);
    Count count;
    scan(text, n, count);
    // The copy takes at most one mask for each mark; the marks of every
    // position follow it in the same block.
    const uint64_t room = n + count.marks * kMaskedLength + 1;
    const uint64_t size = room + n + 1;
    if (size > 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(jkAlloc((uint32_t)size));
    if (copy == nullptr) return nullptr;
    unsigned char* marked = reinterpret_cast<unsigned char*>(copy) + room;
    memset(marked, 0, n + 1);
    Marks marks{marked};
    scan(text, n, marks);
    char* at = copy;
    for (size_t i = 0; i <= n; ++i) {
        const bool afterMask = i > 0 && (marked[i - 1] & kMaskedByte) != 0;
        if ((marked[i] & kMaskedByte) != 0 || (marked[i] & kEmptyValue) != 0) {
            if (!afterMask) {
                memcpy(at, kMaskedValue, kMaskedLength);
                at += kMaskedLength;
            }
            if ((marked[i] & kMaskedByte) != 0) continue;
        }
        if (i < n) *at++ = text[i];
    }
    *at = 0;
    return copy;
}
