// Fuzz target of the password masking: the first byte chooses the code page
// (odd: 932, even: 1252), the rest up to a NUL is the parameter text, held
// in a block of exactly its size. The masked copy is measured and filled by
// the same scan, so a copy that outgrows its block is caught here; a text
// without a password key comes back unchanged, one with a key shows the
// mask, and every copy goes back to the heap.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mbstring/mbstring.h"
#include "testbed/support/host/fuzz_check.h"
#include "testbed/support/host/host_platform.h"
#include "tracedriver/core/heap_library.h"
#include "tracedriver/records/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    hostUseCodePage((data[0] & 1) != 0 ? 932 : 1252);
    mbInitFlag();
    const std::string text(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    char* held = static_cast<char*>(malloc(text.size() + 1));
    memcpy(held, text.c_str(), text.size() + 1);

    const long before = hostHeapOutstanding();
    const int hasKey = hasPasswordKey(held);
    char* masked = maskPasswords(held);
    FUZZ_CHECK(masked != nullptr);
    if (hasKey == 0)
        FUZZ_CHECK(text == masked);
    else
        FUZZ_CHECK(strstr(masked, kMaskedValue) != nullptr);
    char* twice = maskPasswords(masked);
    FUZZ_CHECK(strcmp(twice, masked) == 0);
    jkFree(twice);
    jkFree(masked);
    FUZZ_CHECK(hostHeapOutstanding() == before);
    FUZZ_CHECK(text == held);  // the text itself is never changed
    free(held);
    return 0;
}
