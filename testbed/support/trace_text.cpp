// Pieces of the trace driver's text, for tests' expectations.
#include "testbed/support/trace_text.h"

#include <stdint.h>
#include <stdio.h>

std::string blockTag(const DbiCallBlock* block) {
    char text[32];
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
