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
std::string htmlEscaped(const std::string& utf8);
// The text in double quotes, escaped as JSON asks.
std::string jsonQuoted(const std::string& utf8);

}  // namespace tracereport
