// The one table of type names shared by every record that names a value's
// type; codes 5 and 22 are both the signed 32-bit LONG.
#include "tracedriver/records/types.h"

#include "mbstring/mbstring.h"

namespace {

const char* const kUnnamed = "????";

// Indexed by the type code.
const char* const kTypeNames[] = {
    kUnnamed,      // 0
    "CHAR",        // 1
    "VCHAR",       // 2
    "FLOAT",       // 3
    "DECIMAL",     // 4
    "LONG",        // 5
    "INT",         // 6
    "DATE",        // 7
    "TIME",        // 8
    "DATETIME",    // 9
    kUnnamed,      // 10
    "TINYINT",     // 11
    kUnnamed,      // 12
    kUnnamed,      // 13
    "LONGSTRING",  // 14
    "BLOB",        // 15
    "BIT",         // 16
    "MONEY",       // 17
    kUnnamed,      // 18
    "UINT",        // 19
    "ULONG",       // 20
    "FLOAT4",      // 21
    "LONG",        // 22
};

const int32_t kTypeCount = (int32_t)(sizeof kTypeNames / sizeof kTypeNames[0]);

}  // namespace

char* typeName(int32_t code, char* buffer) {
    const char* name = code >= 0 && code < kTypeCount ? kTypeNames[code] : kUnnamed;
    mbCopy(buffer, name);
    return buffer;
}
