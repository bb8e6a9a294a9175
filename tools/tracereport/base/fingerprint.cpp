// Statement fingerprints and anonymized examples: one scanner over the text
// that knows quoted strings, quoted names, comments, numbers and blanks.
#include "tools/tracereport/base/fingerprint.h"

#include <stdint.h>
#include <string.h>

namespace tracereport {
namespace {

// Character classes, one table: blank, digit, part of a word; and each
// byte folded to lower case.
enum : uint8_t { kBlank = 1, kDigit = 2, kWord = 4 };
struct Classes {
    uint8_t of[256] = {};
    char lower[256] = {};
    Classes() {
        for (unsigned char c : {' ', '\t', '\r', '\n', '\f', '\v'}) of[c] = kBlank;
        for (int c = '0'; c <= '9'; ++c) of[c] = kDigit | kWord;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = kWord;
        for (unsigned char c : {'_', '$', '#', '@'}) of[c] = kWord;
        for (int c = 0x80; c < 256; ++c) of[c] = kWord;
        for (int c = 0; c < 256; ++c) lower[c] = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
};
const Classes kClasses;
inline bool isBlank(unsigned char c) { return kClasses.of[c] & kBlank; }
inline bool isDigit(unsigned char c) { return kClasses.of[c] & kDigit; }
inline bool isWordChar(unsigned char c) { return kClasses.of[c] & kWord; }

// Length of a number literal at s[i] (0 if none): digits, a fraction, an
// exponent, or a hexadecimal 0x... form.
size_t numberLength(std::string_view s, size_t i) {
    size_t j = i;
    if (j + 1 < s.size() && s[j] == '0' && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
        j += 2;
        while (j < s.size() && isxdigit((unsigned char)s[j])) ++j;
        return j - i;
    }
    while (j < s.size() && isDigit(s[j])) ++j;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && isDigit(s[j])) ++j;
    }
    if (j > i && j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && isDigit(s[k])) {
            while (k < s.size() && isDigit(s[k])) ++k;
            j = k;
        }
    }
    if (j == i + 1 && s[i] == '.') return 0;  // a lone dot
    return j - i;
}

// Index just past a quoted text opening at s[i] with quote q ('' or ""
// doubled inside stays inside); the end of s when it is never closed.
size_t quotedEnd(std::string_view s, size_t i, char q, bool doubleByte) {
    size_t j = i + 1;
    while (j < s.size()) {
        unsigned char c = (unsigned char)s[j];
        if (doubleByte && isPair932(s.data(), j, s.size())) {
            j += 2;
            continue;
        }
        if (c == (unsigned char)q) {
            if (j + 1 < s.size() && s[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return j;
}

// Whether a "(" written at begin[at] opens a function's arguments: it
// follows a name directly, and the name is not a keyword that takes a list
// (IN, VALUES, ANY, ALL, SOME).
bool isCall(const char* begin, size_t at) {
    size_t k = at;
    while (k > 0 && isWordChar((unsigned char)begin[k - 1])) --k;
    const std::string_view word(begin + k, at - k);
    if (word.empty() || isDigit((unsigned char)word[0])) return false;
    for (const char* keyword : {"in", "values", "any", "all", "some"})
        if (word == keyword) return false;
    return true;
}

// Closes the parenthesis opened at *open in a fingerprint written up to
// *o: "(?, ?, ?)" and "(?)" become "(?+)" where they stand alone in their
// parentheses and are no function's arguments, and a run of such lists, as
// the rows of one INSERT, "(?+), (?+)", one; a function's arguments keep
// one ? each, f(?, ?). Anything else gets its ")". Only the innermost
// parentheses can hold a list, so a list is known at its ")".
void closeParenthesis(char* begin, char*& o, char* open) {
    if (open != nullptr) {
        size_t marks = 0;
        bool list = true;
        for (const char* p = open + 1; p < o;) {
            if (*p == ' ') {
                ++p;
            } else if (*p == '?') {
                ++marks;
                ++p;
                while (p < o && *p == ' ') ++p;
                if (p < o && *p == ',')
                    ++p;
                else if (p < o) {
                    list = false;
                    break;
                }
            } else {
                list = false;
                break;
            }
        }
        if (list && marks > 0) {
            const size_t at = (size_t)(open - begin);
            if (isCall(begin, at)) {
                o = open;
                *o++ = '(';
                for (size_t k = 0; k < marks; ++k) {
                    if (k > 0) {
                        *o++ = ',';
                        *o++ = ' ';
                    }
                    *o++ = '?';
                }
                *o++ = ')';
                return;
            }
            size_t k = at;
            if (k > 0 && begin[k - 1] == ' ') --k;
            if (k > 0 && begin[k - 1] == ',' && k >= 5 && memcmp(begin + k - 5, "(?+)", 4) == 0) {
                o = begin + k - 1;  // this list repeats the one before it
            } else {
                o = open;
                memcpy(o, "(?+)", 4);
                o += 4;
            }
            return;
        }
    }
    *o++ = ')';
}

enum class Mode { fingerprint, anonymize };

// One pass over the text into a buffer, lists collapsed as their ")" is
// written. The buffer is twice the text's size, so no write needs a check:
// a literal becomes one ?, a run of blanks or a comment at most one blank,
// and only a function's arguments or a list of one grow, by less than half
// of what they were read from. The buffer is result's own: a reused one
// keeps its room, and a statement costs no allocation once it is large
// enough.
void scan(std::string_view s, bool doubleByte, Mode mode, std::string& result) {
    result.resize(2 * s.size() + 8);
    char* const begin = &result[0];
    char* o = begin;
    const char* const d = s.data();
    const size_t size = s.size();
    const bool fold = mode == Mode::fingerprint;
    bool pendingBlank = false;
    char* open = nullptr;  // the "(" written last, while no ")" followed it
    // A byte of a fingerprint that may be a parenthesis.
    auto put = [&](char b) {
        if (b == ')') {
            closeParenthesis(begin, o, open);
            open = nullptr;
            return;
        }
        if (b == '(') open = o;
        *o++ = b;
    };
    auto blank = [&]() {
        if (pendingBlank && o != begin) *o++ = ' ';
        pendingBlank = false;
    };
    auto emit = [&](const char* piece, size_t n) {
        blank();
        memcpy(o, piece, n);
        o += n;
    };
    auto mark = [&]() {
        blank();
        *o++ = '?';
    };
    size_t i = 0;
    while (i < size) {
        const unsigned char c = (unsigned char)d[i];
        const uint8_t cls = kClasses.of[c];
        if ((cls & (kWord | kDigit)) == kWord && !(doubleByte && isPair932(d, i, size))) {
            // A word: a name or a keyword, written as it is read.
            blank();
            char* const word = o;
            size_t j = i;
            if (!doubleByte) {
                if (fold) {
                    do *o++ = kClasses.lower[(unsigned char)d[j++]];
                    while (j < size && isWordChar((unsigned char)d[j]));
                } else {
                    do *o++ = d[j++];
                    while (j < size && isWordChar((unsigned char)d[j]));
                }
            } else {
                do {
                    if (isPair932(d, j, size)) {
                        *o++ = d[j++];
                        *o++ = d[j++];
                    } else {
                        *o++ = fold ? kClasses.lower[(unsigned char)d[j]] : d[j];
                        ++j;
                    }
                } while (j < size && isWordChar((unsigned char)d[j]));
            }
            // NULL is a value like any literal: "(1, NULL)" and "(2, 'x')"
            // are one statement.
            if (fold && o - word == 4 && memcmp(word, "null", 4) == 0) {
                o = word;
                *o++ = '?';
            }
            i = j;
        } else if (cls & kBlank) {
            size_t j = i + 1;
            while (j < size && isBlank((unsigned char)d[j])) ++j;
            if (fold) {
                pendingBlank = true;
            } else {
                memcpy(o, d + i, j - i);
                o += j - i;
            }
            i = j;
        } else if ((c == '-' && i + 1 < size && d[i + 1] == '-') || (c == '/' && i + 1 < size && d[i + 1] == '*')) {
            size_t j;
            if (c == '-') {
                const void* end = memchr(d + i, '\n', size - i);
                j = end == nullptr ? size : (size_t)((const char*)end - d);
            } else {
                size_t end = s.find("*/", i + 2);
                j = end == std::string_view::npos ? size : end + 2;
            }
            if (fold) {
                pendingBlank = true;
            } else {
                memcpy(o, d + i, j - i);
                o += j - i;
            }
            i = j;
        } else if (c == '\'') {
            i = quotedEnd(s, i, '\'', doubleByte);
            mark();
        } else if (c == '"' || c == '`' || c == '[') {
            // A quoted name is a name, not a value: kept as written.
            size_t j = c == '[' ? s.find(']', i) : quotedEnd(s, i, (char)c, doubleByte) - 1;
            j = j == std::string_view::npos || j >= size ? size : j + 1;
            if (fold) {
                // Its parentheses count as any others do.
                blank();
                for (size_t k = i; k < j; ++k) put(d[k]);
            } else {
                emit(d + i, j - i);
            }
            i = j;
        } else if ((isDigit(c) || c == '.') && (i == 0 || !isWordChar((unsigned char)d[i - 1]))) {
            size_t n = numberLength(s, i);
            if (n == 0) {
                emit(d + i, 1);
                ++i;
                continue;
            }
            // A sign directly before a number, after an operator or a bracket,
            // belongs to the literal: "= -5" and "(-5" as "= ?" and "(?".
            if (o != begin && (o[-1] == '-' || o[-1] == '+') && !pendingBlank) {
                char before = o - begin > 1 ? o[-2] : '(';
                if (before == '(' || before == ',' || before == '=' || before == '<' || before == '>' || before == ' ')
                    --o;
            }
            mark();
            i += n;
        } else if (doubleByte && isPair932(d, i, size)) {
            emit(d + i, 2);
            i += 2;
        } else if (cls & kWord) {
            // A digit after a word's last byte (the second byte of a pair):
            // a word of its own.
            size_t j = i + 1;
            while (j < size && isWordChar((unsigned char)d[j])) j += doubleByte && isPair932(d, j, size) ? 2 : 1;
            blank();
            if (!fold) {
                memcpy(o, d + i, j - i);
                o += j - i;
            } else {
                for (size_t k = i; k < j; ++k) {
                    if (doubleByte && isPair932(d, k, j)) {
                        *o++ = d[k];
                        *o++ = d[++k];
                    } else {
                        *o++ = kClasses.lower[(unsigned char)d[k]];
                    }
                }
            }
            i = j;
        } else {
            // Punctuation: in a fingerprint no blank is kept inside "( " or " )"
            // or before a comma, so that spacing never splits one statement.
            if (fold && (c == ')' || c == ',')) pendingBlank = false;
            if (fold) {
                blank();
                put((char)c);
            } else {
                emit(d + i, 1);
            }
            ++i;
            if (fold && c == '(')
                while (i < size && isBlank((unsigned char)d[i])) ++i;
        }
    }
    result.resize((size_t)(o - begin));
}

}  // namespace

std::string fingerprint(std::string_view text, bool doubleByte) {
    std::string out;
    scan(text, doubleByte, Mode::fingerprint, out);
    return out;
}

void fingerprint(std::string_view text, bool doubleByte, std::string& out) {
    scan(text, doubleByte, Mode::fingerprint, out);
}

std::string anonymize(std::string_view text, bool doubleByte) {
    std::string out;
    scan(text, doubleByte, Mode::anonymize, out);
    return out;
}

std::string_view leadingSqlState(std::string_view message) {
    const size_t n = 5;
    if (message.size() < n || (message.size() > n && message[n] != ' ' && message[n] != ':')) return {};
    for (size_t i = 0; i < n; ++i)
        if (!isDigit((unsigned char)message[i]) && !(message[i] >= 'A' && message[i] <= 'Z')) return {};
    return message.substr(0, n);
}

std::string messagePattern(std::string_view s, bool doubleByte) {
    std::string out;
    messagePattern(s, doubleByte, out);
    return out;
}

void messagePattern(std::string_view s, bool doubleByte, std::string& out) {
    out.clear();
    out.reserve(s.size());
    const std::string_view state = leadingSqlState(s);
    out.append(state.data(), state.size());
    size_t i = state.size();
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        if (doubleByte && isPair932(s.data(), i, s.size())) {
            out.append(s.data() + i, 2);
            i += 2;
        } else if (c == '\'') {
            i = quotedEnd(s, i, '\'', doubleByte);
            out += '?';
        } else if (c == '"') {
            const size_t j = quotedEnd(s, i, '"', doubleByte);
            out.append(s.data() + i, j - i);
            i = j;
        } else if (c == '(' && !out.empty() && out.back() == '=') {
            // The values of a key, "Key (id)=(11)": one ?, whatever they hold.
            size_t j = s.find(')', i);
            if (j == std::string_view::npos) j = s.size() - 1;
            out += "(?)";
            i = j + 1;
        } else if (isDigit(c) && (i == 0 || !isWordChar((unsigned char)s[i - 1]))) {
            const size_t n = numberLength(s, i);
            const bool word = i + n < s.size() && isWordChar((unsigned char)s[i + n]) && !isDigit(s[i + n]);
            if (word) {  // part of a name, "2nd" or "1a2b"
                while (i < s.size() && isWordChar((unsigned char)s[i])) out += s[i++];
                continue;
            }
            if (!out.empty() && out.back() == '-' &&
                (out.size() == 1 || !isWordChar((unsigned char)out[out.size() - 2])))
                out.pop_back();
            out += '?';
            i += n;
        } else if (isWordChar(c)) {
            while (i < s.size() && isWordChar((unsigned char)s[i]) && !(doubleByte && isPair932(s.data(), i, s.size())))
                out += s[i++];
        } else {
            out += (char)c;
            ++i;
        }
    }
}

}  // namespace tracereport
