// The names of value types as every record that names a value's type
// prints them, from the one table of the record's fixed texts.
#include "tracedriver/records/types.h"

#include "mbstring/mbstring.h"
#include "tracedriver/records/record_texts.h"

char* typeName(int32_t code, char* buffer) {
    const char* name =
        code >= 0 && code < recordtext::kTypeCount ? recordtext::kTypeNames[code] : recordtext::kUnnamedType;
    mbCopy(buffer, name);
    return buffer;
}
