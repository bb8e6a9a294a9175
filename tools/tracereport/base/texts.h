// The small text helpers that the report's outputs share: printf-style
// formatting into a string, a text on one line, and escaping for HTML and
// for JSON (of texts that are UTF-8 already).
#pragma once
#include <stddef.h>

#include <string>

namespace tracereport {

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Line breaks and tabs shown as blanks; cut to width (with "...") when
// width is not 0.
std::string oneLine(std::string s, size_t width = 0);
// Control bytes (from a trace, a state or a baseline) come out as \x1b,
// never raw, in the page as in the text report.
std::string htmlEscaped(const std::string& utf8);
// The text report's lines as a terminal may show them: every control byte
// but the line break and the tab as \x1b.
std::string shownAsText(const std::string& text);
// The text in double quotes, escaped as JSON asks.
std::string jsonQuoted(const std::string& utf8);

}  // namespace tracereport
