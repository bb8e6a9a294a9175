// The report's vocabulary, from the request code table at the highest trace
// level (every description that any level writes) and the type names of
// the record's fixed texts.
#include "tools/tracereport/base/vocabulary.h"

#include "tracedriver/records/record_texts.h"

namespace tracereport {

Vocabulary::Vocabulary() {
    for (const RequestCode& c : requestTable()) {
        const std::string_view d = commandDescription(7, c.code);
        if (!d.empty()) descriptions[d] = KindInfo{c.flags, c.role};
        const std::string_view n = c.name;
        if (!n.empty()) names[n] = d;
    }
    uniqueKeyHeader = std::string(recordtext::kUniqueKeyLead) + requestCode(DBI_UNIQUE_KEY)->description +
                      recordtext::kDescriptionEnd;
}

bool Vocabulary::isTypeName(std::string_view s) {
    for (const char* t : recordtext::kTypeNames)
        if (s == t) return true;
    return false;
}

const Vocabulary& vocabulary() {
    static const Vocabulary v;
    return v;
}

}  // namespace tracereport
