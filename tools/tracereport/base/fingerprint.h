// Statement fingerprints: the shape of a statement without its values, so
// that runs of one statement with different literals are counted together.
#pragma once
#include <string>
#include <string_view>

namespace tracereport {

// The fingerprint of a statement text: string and number literals become ?,
// a parenthesized list of them collapses to (?+) (a function's arguments
// keep one ? each: f(?, ?)), comments are dropped,
// blanks collapse to one, letters are folded to lower case. With
// doubleByte, the second byte of a code page 932 character is never folded.
std::string fingerprint(std::string_view text, bool doubleByte);
// The same into out (its old content replaced), which keeps its room for
// the next: text must not be out's own.
void fingerprint(std::string_view text, bool doubleByte, std::string& out);

// The statement with its literals replaced by ? and everything else kept:
// an example that shows no data.
std::string anonymize(std::string_view text, bool doubleByte);

// The SQLSTATE an error message begins with, as ODBC drivers put it there
// ("42P01 ERROR: relation ...", "23505: ..."): five digits or capitals
// followed by a blank, a colon or the end; else empty.
std::string_view leadingSqlState(std::string_view message);

// The pattern of an error message: numbers and quoted strings become ?, and
// so do the values of "Key (a, b)=(1, x)"; names in double quotes, a leading
// SQLSTATE (a name, though it may be all digits), case and blanks are kept. Messages that differ only in their values meet in one.
std::string messagePattern(std::string_view message, bool doubleByte);
void messagePattern(std::string_view message, bool doubleByte, std::string& out);

// Whether a byte leads a double-byte character in code page 932.
inline bool isLeadByte932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool isTrailByte932(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
// Whether s[i] and s[i + 1] are one double-byte character.
inline bool isPair932(const char* s, size_t i, size_t size) {
    return i + 1 < size && isLeadByte932((unsigned char)s[i]) && isTrailByte932((unsigned char)s[i + 1]);
}

}  // namespace tracereport
