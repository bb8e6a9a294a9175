// Fuzz target of the description format: any text. A text that does not
// parse gets messages, each naming its line but for the faults of the whole
// text. A description that parses keeps to the naming rules (what apppack
// packs), prints in the canonical form, and that form parses back to the
// same description and prints the same again.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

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
    std::vector<std::string> errors;
    if (!parseDescription(text, &parsed, &errors)) {
        FUZZ_CHECK(!errors.empty());
        for (const std::string& e : errors)
            FUZZ_CHECK(e.compare(0, 5, "line ") == 0 || e == "no application line" ||
                       e.compare(0, 23, "the file is UTF-16 text") == 0);
        return 0;
    }
    std::string error;
    FUZZ_CHECK(applib::checkRecord(parsed.record, &error));
    FUZZ_CHECK(parsed.entry.empty() || applib::checkEntryName(parsed.entry, &error));
    const std::string printed = formatDescription(parsed);
    Description again;
    FUZZ_CHECK(parseDescription(printed, &again, &errors));
    FUZZ_CHECK(same(parsed, again));
    FUZZ_CHECK(formatDescription(again) == printed);
    return 0;
}
