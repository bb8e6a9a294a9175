// The launcher's tail cutting: the tail starts after the program name and
// exactly one separator. The searches start behind the line's first whole
// character and follow the code page, so a quote or blank that is a trail
// byte separates nothing, and a trail byte is never taken for a lead byte.
#include "launcher/tail.h"

#include <string.h>

#include "mbstring/mbstring.h"

namespace {

// The character behind the one at p: two bytes on for a lead byte with a byte
// after it in a multi-byte code page, one otherwise.
const char* nextChar(const char* p) {
    if (*p == 0) return p;
    return mbIsMultiByte() ? p + mbCharsToBytes(p, 1) : p + 1;
}

}  // namespace

const char* cutTail(const char* commandLine) {
    const char* end = commandLine + strlen(commandLine);
    if (commandLine == end) return end;  // no character to start behind
    const char* from = nextChar(commandLine);
    if (commandLine[0] == '"') {
        const char* quote = mbSearchChar(from, '"');
        if (quote == nullptr) return from;
        // The quote and the whole character behind it, when two bytes follow.
        return strlen(quote) > 2 ? nextChar(quote + 1) : end;
    }
    const char* blank = mbSearchChar(from, ' ');
    return blank != nullptr ? blank + 1 : end;
}
