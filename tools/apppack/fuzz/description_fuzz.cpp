// Fuzz target of the description format: any text. A text that does not
// parse gets a message. A description that parses and keeps to the naming
// rules (what apppack packs) prints in the canonical form, and that form
// parses back to the same description and prints the same again. (The
// parser itself takes any bytes in a value but the line ends, LF and CR; the
// naming rules then refuse them with a message of their own.)
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "testbed/support/host/fuzz_check.h"
#include "tools/apppack/description.h"

namespace {

bool same(const Description& a, const Description& b) {
    return a.entry == b.entry && a.record.application == b.record.application &&
           a.record.libraries == b.record.libraries && a.record.objects == b.record.objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Description parsed;
    std::string error;
    if (!parseDescription(text, &parsed, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (!applib::checkRecord(parsed.record, &error)) return 0;
    if (!parsed.entry.empty() && !applib::checkEntryName(parsed.entry, &error)) return 0;
    const std::string printed = formatDescription(parsed);
    Description again;
    FUZZ_CHECK(parseDescription(printed, &again, &error));
    FUZZ_CHECK(same(parsed, again));
    FUZZ_CHECK(formatDescription(again) == printed);
    return 0;
}
