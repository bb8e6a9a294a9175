// The launcher's tail cutting rules written out plainly, on a whole line
// held as a string, as the reference that generated and fuzzed command
// lines are checked against. In code page 932 a lead byte takes the next
// byte, when there is one, as its trail; the lead bytes come from a table, so
// the rules do not ask the system.
#pragma once

#include <string>

#include "testbed/support/codepage932.h"

namespace tailrules {

inline bool isLead932(unsigned char c) { return cp932::isLead(c); }

// The offset of the first character c at or after from, in characters of
// the code page; npos when there is none before the end.
inline size_t find(const std::string& line, size_t from, char c, bool doubleByte) {
    size_t i = from;
    while (i < line.size()) {
        if (doubleByte && isLead932((unsigned char)line[i])) {
            i += 2;  // with its trail byte, or past the end when it has none
            continue;
        }
        if (line[i] == c) return i;
        ++i;
    }
    return std::string::npos;
}

// The length of the character at offset at: two bytes for a lead byte
// with a byte after it, one otherwise.
inline size_t charLength(const std::string& line, size_t at, bool doubleByte) {
    return doubleByte && isLead932((unsigned char)line[at]) && at + 1 < line.size() ? 2 : 1;
}

// Where the tail starts. The searches start behind the line's first whole
// character. A line that opens with a quote: after the closing quote and
// the one whole character behind it when at least two bytes follow that
// quote, empty when fewer follow, everything after the opening quote when
// none closes it. Otherwise after the first blank, or empty without one.
inline size_t referenceTail(const std::string& line, bool doubleByte) {
    if (line.empty()) return 0;
    const size_t from = charLength(line, 0, doubleByte);
    if (line[0] == '"') {
        size_t quote = find(line, from, '"', doubleByte);
        if (quote == std::string::npos) return from;
        return line.size() - quote > 2 ? quote + 1 + charLength(line, quote + 1, doubleByte) : line.size();
    }
    size_t blank = find(line, from, ' ', doubleByte);
    return blank == std::string::npos ? line.size() : blank + 1;
}

}  // namespace tailrules
