// The text helpers of the report's outputs.
#include "tools/tracereport/base/texts.h"

#include <stdarg.h>
#include <stdio.h>

namespace tracereport {

// The result holds at most 511 bytes; vsnprintf cuts off the rest, so this suits short pieces, not
// whole texts from a trace.
std::string format(const char* f, ...) {
    char buffer[512];
    va_list args;
    va_start(args, f);
    vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

std::string oneLine(std::string s, size_t width) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // width counts bytes and includes the dots: at width 10 a longer text keeps 7 bytes. A width
    // other than 0 must be at least 3, as the subtraction is unsigned.
    if (width != 0 && s.size() > width) s = s.substr(0, width - 3) + "...";
    return s;
}

namespace {

// A byte that a terminal or a page would act on rather than show.
bool isControl(unsigned char c, bool breaksToo) {
    // A carriage return sends a terminal back to the start of the line, where later text would
    // overwrite it, so shownAsText() has it escaped while htmlEscaped() lets it through.
    if (c == '\n' || c == '\t' || (c == '\r' && !breaksToo)) return false;
    return c < 0x20 || c == 0x7F;
}

void appendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

// Both kinds of quotes are replaced too, so the result can stand inside an attribute value as well
// as between tags.
std::string htmlEscaped(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (isControl((unsigned char)c, false))
                    appendEscaped(out, (unsigned char)c);
                else
                    out += c;
        }
    }
    return out;
}

std::string shownAsText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (isControl((unsigned char)c, true))
            appendEscaped(out, (unsigned char)c);
        else
            out += c;
    return out;
}

std::string jsonQuoted(const std::string& utf8) {
    std::string q = "\"";
    // Read as unsigned, bytes from 0x80 up are not taken for control bytes and pass unchanged,
    // which keeps UTF-8 sequences whole.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\')
            q += '\\', q += (char)c;
        else if (c == '\n')
            q += "\\n";
        else if (c == '\r')
            q += "\\r";
        else if (c == '\t')
            q += "\\t";
        else if (c < 0x20 || c == 0x7F)
            q += format("\\u%04x", c);
        else
            q += (char)c;
    }
    return q + "\"";
}

}  // namespace tracereport
