// The launcher's tail cutting.
#include "launcher/tail.h"

#include <string.h>

#include "mbstring/mbtext.h"

namespace {

// A double-byte search that meets a lead byte just before the terminating
// NUL may take the NUL for its trail byte and look on behind the text; a hit
// there is no hit in the command line.
const char* searchFrom(const char* from, const char* end, char ch) {
    const char* found = mbSearchChar(from, ch);
    return found != nullptr && found < end ? found : nullptr;
}

}  // namespace

const char* cutTail(const char* commandLine) {
    size_t length = strlen(commandLine);
    const char* end = commandLine + length;
    if (length == 0) return end;  // no second byte to start from
    const char* from = commandLine + 1;
    if (commandLine[0] == '"') {
        const char* quote = searchFrom(from, end, '"');
        if (quote == nullptr) return from;
        return strlen(quote) > 2 ? quote + 2 : end;
    }
    const char* blank = searchFrom(from, end, ' ');
    return blank != nullptr ? blank + 1 : end;
}
