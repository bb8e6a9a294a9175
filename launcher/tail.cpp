// The launcher's tail cutting: the tail starts after the program name and
// exactly one separator byte. The searches start at the second byte and
// follow the code page, so a quote or blank that is a trail byte separates
// nothing.
#include "launcher/tail.h"

#include <string.h>

#include "mbstring/mbstring.h"

const char* cutTail(const char* commandLine) {
    const char* end = commandLine + strlen(commandLine);
    if (commandLine == end) return end;  // no second byte to start from
    const char* from = commandLine + 1;
    if (commandLine[0] == '"') {
        const char* quote = mbSearchChar(from, '"');
        if (quote == nullptr) return from;
        return strlen(quote) > 2 ? quote + 2 : end;
    }
    const char* blank = mbSearchChar(from, ' ');
    return blank != nullptr ? blank + 1 : end;
}
