// The JSON writer's values: numbers, texts by the writer's policy, and the
// report's small compound forms (a place, a distribution).
#include "tools/tracereport/base/json_writer.h"

#include <stdio.h>

#include <cmath>

#include "tools/tracereport/base/decimal.h"
#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

const char kHex[] = "0123456789abcdef";

}  // namespace

JsonWriter& JsonWriter::key(const char* k) {
    comma();
    s += jsonQuoted(k);
    s += ':';
    afterKey_ = true;
    return *this;
}

void JsonWriter::count(uint64_t v) {
    comma();
    const bool quoted = policy_.largeAsText && v > kJsonExact;
    if (quoted) s += '"';
    s += std::to_string(v);
    if (quoted) s += '"';
}

void JsonWriter::integer(int64_t v) {
    comma();
    const bool quoted = policy_.largeAsText && (v < -(int64_t)kJsonExact || v > (int64_t)kJsonExact);
    if (quoted) s += '"';
    s += std::to_string(v);
    if (quoted) s += '"';
}

void JsonWriter::real(double v, int decimals) {
    comma();
    if (!std::isfinite(v)) {
        s += "null";
        return;
    }
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    s += b;
}

void JsonWriter::text(const std::string& bytes) {
    if (!policy_.asciiBytes) return utf8(toUtf8(bytes, policy_.codePage));
    comma();
    s += '"';
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            s += '\\', s += (char)c;
        } else if (c < 0x20 || c >= 0x7f) {
            s += "\\u00";
            s += kHex[c >> 4], s += kHex[c & 15];
        } else {
            s += (char)c;
        }
    }
    s += '"';
}

void JsonWriter::utf8(const std::string& text) {
    comma();
    s += jsonQuoted(text);
}

void JsonWriter::place(const Place& p) {
    open('[');
    count(p.file);
    count(p.line);
    close(']');
}

void JsonWriter::histogram(const Histogram& h) {
    // One text of "value:count" pairs from the smallest value, apart by a
    // space: a distribution has hundreds of them, which as arrays would each
    // be three values to read back.
    std::string t;
    for (const auto& kv : h.sorted()) {
        if (!t.empty()) t += ' ';
        appendDecimal(t, kv.first);
        t += ':';
        appendDecimal(t, kv.second);
    }
    text(t);
}

}  // namespace tracereport
