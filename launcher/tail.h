// Cutting the command-line tail that the launcher hands to the runtime: the
// text after the program name and the one separator byte behind it.
#pragma once

// The tail of a full command line, as a pointer into that same text (no copy
// is made); a pointer to its terminating NUL when there is no tail.
//
// The searches start behind the line's first whole character (in a
// multi-byte code page a lead byte with a byte after it is one character of
// two bytes, so its trail byte is never taken for a lead byte), by
// mbSearchChar (the C library's _mbschr in a multi-byte code page, else
// strchr). A line that opens with a double quote: when at least two bytes
// follow the closing quote, the tail starts behind that quote and the one
// whole character after it, whatever it is (one byte, or a lead byte and its
// trail: the tail never starts inside a character); it is empty when fewer
// follow, and everything after the opening quote when no quote closes it.
// Otherwise the tail starts behind the first blank (0x20; a tab does not
// separate), or is empty when there is none. An empty command line has the
// empty tail.
const char* cutTail(const char* commandLine);
