// Stable statement ids: FNV-1a over the UTF-8 bytes of the fingerprint.
#include "tools/tracereport/base/statement_id.h"

#include <stdio.h>

#include "tools/tracereport/base/encoding.h"

namespace tracereport {

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string statementIdOfUtf8(std::string_view utf8Fingerprint) {
    char b[20];
    // The upper 32 bits fit an unsigned long on every platform, and the zero padding keeps the id
    // at eight digits even when the hash starts with zeros. The empty text gives "cbf29ce4".
    snprintf(b, sizeof b, "%08lx", (unsigned long)(fnv1a64(utf8Fingerprint) >> 32));
    return b;
}

std::string statementId(std::string_view fingerprint, int codePage) {
    return statementIdOfUtf8(toUtf8(fingerprint, codePage));
}

}  // namespace tracereport
