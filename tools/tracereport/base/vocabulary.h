// What the report knows of the trace's words, made from the driver's own
// request code table: for each description that heads a request record its
// flags and role, and for each interface name "(DBI_NAME)" the description
// of its request.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "tracedriver/records/commands.h"

namespace tracereport {

using Role = RequestRole;

// What the reader knows of a request kind: its flags (RequestFlag) and role.
struct KindInfo {
    uint8_t flags = 0;
    Role role = Role::other;
};

struct Vocabulary {
    std::unordered_map<std::string_view, KindInfo> descriptions;
    std::unordered_map<std::string_view, std::string_view> names;  // interface name -> description
    std::string uniqueKeyHeader;  // " UNIQUE KEY CHECK:", a header with a blank before it
    Vocabulary();
    KindInfo info(std::string_view kind) const {
        auto it = descriptions.find(kind);
        return it == descriptions.end() ? KindInfo() : it->second;
    }
    // A value type's name as the value records print it.
    static bool isTypeName(std::string_view s);
};

// The one vocabulary, made on first use. Its texts are the table's own
// constants: a string_view of it stays valid for the whole run.
const Vocabulary& vocabulary();

}  // namespace tracereport
