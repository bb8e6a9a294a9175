// Pieces of the trace driver's text, for tests' expectations; the trace
// with what varies from run to run masked; texts as lines.
#include "testbed/support/trace_text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

std::string blockTag(const DbiCallBlock* block) {
    char text[32];
    // The cast keeps the low 32 bits of the address, and %x writes no leading zeros: 0x0012ab40
    // gives "(12ab40): ".
    snprintf(text, sizeof text, "(%x): ", (unsigned)(uintptr_t)block);
    return text;
}

std::string lineOpener(const DbiCallBlock* block) { return "\r\n" + blockTag(block); }

std::string traceBanner(const std::string& dateTime) {
    const std::string rule = "/*" + std::string(51, '-') + "*/";
    std::string line = "/*" + std::string(17, ' ') + dateTime;
    line.resize(53, ' ');
    return "\r\n" + rule + "\r\n" + line + "*/\r\n" + rule;
}

namespace {

// Lower case only, as blockTag writes it; a tag in capitals would not be recognized.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of characters from `at` that `accept` takes.
template <class Accept>
size_t runOf(const std::string& s, size_t at, Accept accept) {
    size_t n = 0;
    while (at + n < s.size() && accept(s[at + n])) ++n;
    return n;
}

// Near the end of s the compared piece is shorter than text and so unequal. at may equal s.size()
// but not exceed it, or compare throws.
bool startsWith(const std::string& s, size_t at, const char* text) { return s.compare(at, strlen(text), text) == 0; }

// "dd/dd/dddd  dd:dd", the banner's date and time.
bool isDateTime(const std::string& s, size_t at) {
    // A 9 stands for any digit and the rest for itself. Only the shape is checked, so 99/99/9999
    // passes too.
    const char pattern[] = "99/99/9999  99:99";
    for (size_t i = 0; pattern[i] != 0; ++i) {
        if (at + i >= s.size()) return false;
        char c = s[at + i];
        if (pattern[i] == '9' ? !isDigit(c) : c != pattern[i]) return false;
    }
    return true;
}

}  // namespace

// One pass from left to right: at each position the four patterns are tried in turn, and when none
// fits one character is copied. Replacements go straight to the output and are not scanned again.
std::string masked(const std::string& trace, const std::string& varying, const char* label) {
    const std::string bannerStart = "\r\n/*" + std::string(17, ' ');
    std::string out;
    size_t i = 0;
    while (i < trace.size()) {
        if (startsWith(trace, i, "\r\n(")) {
            size_t hex = runOf(trace, i + 3, isHex);
            if (hex > 0 && startsWith(trace, i + 3 + hex, "): ")) {
                out += "\r\n(BLOCK): ";
                // Skips the line break and parenthesis (3), the digits, and "): " (3). On a line
                // with only a time, the second space is left over and opens the " (" that the next
                // pattern needs.
                i += 3 + hex + 3;
                continue;
            }
        }
        if (startsWith(trace, i, " (")) {
            size_t digits = runOf(trace, i + 2, isDigit);
            // Any number of digits becomes one #, so 5 and 1250 milliseconds mask alike.
            if (digits > 0 && startsWith(trace, i + 2 + digits, " MilliSeconds)")) {
                out += " (# MilliSeconds)";
                i += 2 + digits + strlen(" MilliSeconds)");
                continue;
            }
        }
        if (startsWith(trace, i, bannerStart.c_str()) && isDateTime(trace, i + bannerStart.size())) {
            out += bannerStart + "MM/DD/YYYY  hh:mm";
            i += bannerStart.size() + strlen("MM/DD/YYYY  hh:mm");
            continue;
        }
        // An empty text would match everywhere without moving i, and the loop would never end.
        if (!varying.empty() && startsWith(trace, i, varying.c_str())) {
            out += label;
            i += varying.size();
            continue;
        }
        out += trace[i++];
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line feed still counts, while a final line feed adds no empty
        // line: "a\nb\n" gives a and b, "a\n\nb" gives three lines.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

namespace {

// The length of a time line's opener "\r\n(tag): " at `at`, when a time
// " (N MilliSeconds)" follows it and ends its line; 0 otherwise.
size_t timeLineOpener(const std::string& s, size_t at) {
    if (!startsWith(s, at, "\r\n(")) return 0;
    size_t i = at + 3;
    while (i < s.size() && isHex(s[i])) ++i;
    // Two spaces: the first ends the tag, the second begins the time. In "\r\n(1f):  (12
    // MilliSeconds)" i is 5 here, so the opener is 8 long and the digits start at 10.
    if (i == at + 3 || !startsWith(s, i, "):  (")) return 0;
    const size_t opener = i + 3 - at;
    i += 5;
    const size_t digits = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == digits || !startsWith(s, i, " MilliSeconds)")) return 0;
    i += strlen(" MilliSeconds)");
    // Text behind the time on the same line makes it an ordinary record line, which keeps its
    // opener.
    return i == s.size() || startsWith(s, i, "\r\n") ? opener : 0;
}

}  // namespace

std::string foldTimeLines(const std::string& trace) {
    std::string folded;
    folded.reserve(trace.size());
    for (size_t at = 0; at < trace.size();) {
        const size_t opener = timeLineOpener(trace, at);
        if (opener != 0) {
            // Only the opener is skipped; the time after it is copied by the following rounds,
            // starting with its space.
            at += opener;
            continue;
        }
        folded += trace[at++];
    }
    return folded;
}

size_t timeLines(const std::string& trace) {
    size_t n = 0;
    for (size_t at = trace.find("\r\n("); at != std::string::npos; at = trace.find("\r\n(", at + 1))
        if (timeLineOpener(trace, at) != 0) ++n;
    return n;
}

std::vector<std::string> connectionLines(const std::string& trace, const std::string& tag) {
    std::vector<std::string> lines;
    const std::string opener = "\r\n" + tag;
    for (size_t at = trace.find(opener); at != std::string::npos; at = trace.find(opener, at + 1)) {
        // The search starts behind the line's own opening break, which it would otherwise find
        // again.
        size_t end = trace.find("\r\n", at + 2);
        if (end == std::string::npos) end = trace.size();
        // With the tag "(1f): ", a line "(1f): COMMIT" followed by "(1f):  (12 MilliSeconds)"
        // gives "(1f): COMMIT (12 MilliSeconds)", even when other tags' lines stand between them.
        // A time with no earlier line of this tag is kept as a line of its own.
        if (timeLineOpener(trace, at) != 0 && !lines.empty())
            lines.back() += trace.substr(at + opener.size(), end - at - opener.size());
        else
            lines.push_back(trace.substr(at + 2, end - at - 2));
    }
    return lines;
}
