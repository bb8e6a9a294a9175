// The item of a record: a label and a value, both left out when the value
// is null or empty. Shared by the request and the value records.
#pragma once
#include "tracedriver/core/session.h"

inline bool hasText(const char* text) { return text != nullptr && text[0] != 0; }

inline void writeItem(TraceSession& s, const char* label, const char* value) {
    if (!hasText(value)) return;
    s.writeText(label);
    s.writeText(value);
}
