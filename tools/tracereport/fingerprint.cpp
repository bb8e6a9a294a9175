// Statement fingerprints and anonymized examples: one scanner over the text
// that knows quoted strings, quoted names, comments, numbers and blanks.
#include "tools/tracereport/fingerprint.h"

#include <stdint.h>

namespace tracereport {
namespace {

// Character classes, one table: blank, digit, part of a word.
enum : uint8_t { kBlank = 1, kDigit = 2, kWord = 4 };
struct Classes {
    uint8_t of[256] = {};
    Classes() {
        for (unsigned char c : {' ', '\t', '\r', '\n', '\f', '\v'}) of[c] = kBlank;
        for (int c = '0'; c <= '9'; ++c) of[c] = kDigit | kWord;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = kWord;
        for (unsigned char c : {'_', '$', '#', '@'}) of[c] = kWord;
        for (int c = 0x80; c < 256; ++c) of[c] = kWord;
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

inline bool isNull(std::string_view w) {
    static const char kNull[] = "null";
    for (size_t k = 0; k < 4; ++k)
        if ((w[k] | 0x20) != kNull[k]) return false;
    return true;
}

// Whether a "(" written behind out opens a function's arguments: it
// follows a name directly, and the name is not a keyword that takes a list
// (IN, VALUES, ANY, ALL, SOME).
bool isCall(const std::string& out) {
    size_t k = out.size();
    while (k > 0 && isWordChar((unsigned char)out[k - 1])) --k;
    const std::string_view word(out.data() + k, out.size() - k);
    if (word.empty() || isDigit((unsigned char)word[0])) return false;
    for (const char* keyword : {"in", "values", "any", "all", "some"})
        if (word == keyword) return false;
    return true;
}

// Collapses "(?, ?, ?)" and "(?)" in a fingerprint to "(?+)" where they
// stand alone in their parentheses and are no function's arguments, and a
// run of such lists, as the rows of
// one INSERT, "(?+), (?+)", to one.
std::string collapseLists(const std::string& f) {
    std::string out;
    out.reserve(f.size());
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] == '(') {
            size_t j = i + 1;
            size_t marks = 0;
            bool list = true;
            while (j < f.size() && f[j] != ')') {
                if (f[j] == ' ') {
                    ++j;
                } else if (f[j] == '?') {
                    ++marks;
                    ++j;
                    while (j < f.size() && f[j] == ' ') ++j;
                    if (j < f.size() && f[j] == ',')
                        ++j;
                    else if (j < f.size() && f[j] != ')') {
                        list = false;
                        break;
                    }
                } else {
                    list = false;
                    break;
                }
            }
            if (list && marks > 0 && j < f.size() && isCall(out)) {
                // A function's arguments: one ? each, pg_sleep(?) and f(?, ?).
                out += '(';
                for (size_t k = 0; k < marks; ++k) out += k == 0 ? "?" : ", ?";
                out += ')';
                i = j + 1;
                continue;
            }
            if (list && marks > 0 && j < f.size()) {
                static const char kList[] = "(?+)";
                size_t n = out.size();
                size_t k = n;
                if (k > 0 && out[k - 1] == ' ') --k;
                if (k > 0 && out[k - 1] == ',' && k >= 5 && out.compare(k - 5, 4, kList) == 0) {
                    out.resize(k - 1);  // this list repeats the one before it
                } else {
                    out += kList;
                }
                i = j + 1;
                continue;
            }
        }
        out += f[i++];
    }
    return out;
}

enum class Mode { fingerprint, anonymize };

std::string scan(std::string_view s, bool doubleByte, Mode mode) {
    std::string out;
    out.reserve(s.size());
    const bool fold = mode == Mode::fingerprint;
    bool pendingBlank = false;
    auto emit = [&](std::string_view piece) {
        if (pendingBlank && !out.empty()) out += ' ';
        pendingBlank = false;
        out.append(piece.data(), piece.size());
    };
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        if (isBlank(c)) {
            size_t j = i;
            while (j < s.size() && isBlank((unsigned char)s[j])) ++j;
            if (fold)
                pendingBlank = true;
            else
                out.append(s.data() + i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            size_t j = i;
            while (j < s.size() && s[j] != '\n') ++j;
            if (fold)
                pendingBlank = true;
            else
                out.append(s.data() + i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            size_t j = end == std::string_view::npos ? s.size() : end + 2;
            if (fold)
                pendingBlank = true;
            else
                out.append(s.data() + i, j - i);
            i = j;
        } else if (c == '\'') {
            i = quotedEnd(s, i, '\'', doubleByte);
            emit("?");
        } else if (c == '"' || c == '`' || c == '[') {
            // A quoted name is a name, not a value: kept as written.
            size_t j = c == '[' ? s.find(']', i) : quotedEnd(s, i, (char)c, doubleByte) - 1;
            j = j == std::string_view::npos || j >= s.size() ? s.size() : j + 1;
            emit(s.substr(i, j - i));
            i = j;
        } else if ((isDigit(c) || c == '.') && (i == 0 || !isWordChar((unsigned char)s[i - 1]))) {
            size_t n = numberLength(s, i);
            if (n == 0) {
                emit(s.substr(i, 1));
                ++i;
                continue;
            }
            // A sign directly before a number, after an operator or a bracket,
            // belongs to the literal: "= -5" and "(-5" as "= ?" and "(?".
            if (!out.empty() && (out.back() == '-' || out.back() == '+') && !pendingBlank) {
                size_t k = out.size() - 1;
                char before = k > 0 ? out[k - 1] : '(';
                if (before == '(' || before == ',' || before == '=' || before == '<' || before == '>' || before == ' ')
                    out.pop_back();
            }
            emit("?");
            i += n;
        } else if (doubleByte && isPair932(s.data(), i, s.size())) {
            emit(s.substr(i, 2));
            i += 2;
        } else if (isWordChar(c)) {
            size_t j = i;
            while (j < s.size() && isWordChar((unsigned char)s[j])) {
                if (doubleByte && isPair932(s.data(), j, s.size()))
                    j += 2;
                else
                    ++j;
            }
            // NULL is a value like any literal: "(1, NULL)" and "(2, 'x')"
            // are one statement.
            if (fold && j - i == 4 && isNull(s.substr(i, 4))) {
                emit("?");
                i = j;
                continue;
            }
            if (pendingBlank && !out.empty()) out += ' ';
            pendingBlank = false;
            for (size_t k = i; k < j; ++k) {
                unsigned char w = (unsigned char)s[k];
                if (doubleByte && isPair932(s.data(), k, j)) {
                    out += (char)w;
                    out += s[++k];
                } else {
                    out += fold && w >= 'A' && w <= 'Z' ? (char)(w + 32) : (char)w;
                }
            }
            i = j;
        } else {
            // Punctuation: in a fingerprint no blank is kept inside "( " or " )"
            // or before a comma, so that spacing never splits one statement.
            if (fold && (c == ')' || c == ',')) pendingBlank = false;
            emit(s.substr(i, 1));
            ++i;
            if (fold && c == '(')
                while (i < s.size() && isBlank((unsigned char)s[i])) ++i;
        }
    }
    return fold ? collapseLists(out) : out;
}

}  // namespace

std::string fingerprint(std::string_view text, bool doubleByte) { return scan(text, doubleByte, Mode::fingerprint); }

std::string anonymize(std::string_view text, bool doubleByte) { return scan(text, doubleByte, Mode::anonymize); }

std::string messagePattern(std::string_view s, bool doubleByte) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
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
    return out;
}

}  // namespace tracereport
