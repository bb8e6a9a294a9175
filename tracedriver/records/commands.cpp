// The request code table at run time, made of the request table: one row a
// code with a row there, in increasing code order, found by its code. Every
// lookup gives a constant text, "" where a code has none.
#include "tracedriver/records/commands.h"

#include <algorithm>

namespace {

const RequestCode kRows[] = {
#define DBI_REQUEST_AS(code, id, name, description, levelBit, traceFlags, role, flags) \
    {code, name, description, levelBit, traceFlags, RequestRole::role, flags},
#define DBI_UNNAMED_REQUEST(code, traceFlags) {code, "", "", 0, traceFlags, RequestRole::other, 0},
#include "tracedriver/records/request_table.def"
};

const size_t kRowCount = sizeof kRows / sizeof kRows[0];

}  // namespace

RequestTable requestTable() { return RequestTable{kRows, kRowCount}; }

const RequestCode* requestCode(int32_t code) {
    const RequestCode* end = kRows + kRowCount;
    const RequestCode* row =
        std::lower_bound(kRows, end, code, [](const RequestCode& r, int32_t c) { return r.code < c; });
    return row != end && row->code == code ? row : nullptr;
}

const char* commandName(int32_t code) {
    const RequestCode* command = requestCode(code);
    return command != nullptr ? command->name : "";
}

const char* commandDescription(int32_t level, int32_t code) {
    const RequestCode* command = requestCode(code);
    if (command == nullptr) return "";
    if (command->levelBit != 0 && (level & command->levelBit) == 0) return "";
    return command->description;
}

uint8_t traceFlags(int32_t code) {
    const RequestCode* command = requestCode(code);
    return command != nullptr ? command->traceFlags : 0;
}
