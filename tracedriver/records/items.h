// The item of a record: a label and a value, both left out when the value
// is null or empty; and inline texts that may fill their field. Shared by
// the request cycle and the records.
#pragma once
#include <string.h>

#include "tracedriver/records/collector.h"

inline bool hasText(const char* text) { return text != nullptr && text[0] != 0; }

inline void writeItem(TextCollector& out, const char* label, const char* value) {
    if (!hasText(value)) return;
    out.writeText(label);
    out.writeText(value);
}

// An inline text of the block or of one of its records: written in place
// when it ends inside its field, from a terminated copy when it does not.
template <size_t N>
void writeInlineText(TextCollector& out, const char (&text)[N]) {
    if (memchr(text, 0, N) != nullptr) {
        out.writeText(text);
        return;
    }
    char copy[N + 1];
    memcpy(copy, text, N);
    copy[N] = 0;
    out.writeText(copy);
}
