// Fuzz target of the tail cutting: the first byte chooses the code page
// (odd: 932, even: 1252), the rest up to a NUL is the command line, held in
// a block of exactly its size so that a read past its end is caught. The
// tail must be where the plain rules put it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/tail.h"
#include "mbstring/mbstring.h"
#include "testbed/support/host/fuzz_check.h"
#include "testbed/support/host/host_platform.h"
#include "testbed/support/tail_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool doubleByte = (data[0] & 1) != 0;
    hostUseCodePage(doubleByte ? 932 : 1252);
    mbInitFlag();
    const std::string line(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    char* held = static_cast<char*>(malloc(line.size() + 1));
    memcpy(held, line.c_str(), line.size() + 1);
    const char* tail = cutTail(held);
    const size_t expected = tailrules::referenceTail(line, doubleByte);
    FUZZ_CHECK(tail == held + expected);
    free(held);
    return 0;
}
