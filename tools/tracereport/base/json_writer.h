// The one JSON writer of the report: the report's JSON, the state file, the
// comparison, the time series and the exports all write through it. It puts
// the commas where they belong; how a text of bytes comes out is its
// policy: turned into UTF-8 from the traces' code page (the report, the
// exports), or escaped byte for byte into ASCII (the state, which reads
// them back as they were).
#pragma once
#include <stdint.h>

#include <string>

#include "tools/tracereport/base/histogram.h"
#include "tools/tracereport/base/records.h"

namespace tracereport {

const uint64_t kJsonExact = 9007199254740992ull;  // 2^53: whole numbers up to it are exact in any JSON reader

struct JsonPolicy {
    bool asciiBytes = false;   // texts escaped byte for byte (\u00e9), else UTF-8 from codePage
    int codePage = 1252;       // of the texts of bytes, when they are turned into UTF-8
    bool largeAsText = false;  // counts beyond 2^53 as texts of digits, so that they are read back exactly
    static JsonPolicy report(int codePage) { return {false, codePage, false}; }
    static JsonPolicy state() { return {true, 1252, true}; }
};

class JsonWriter {
public:
    explicit JsonWriter(const JsonPolicy& policy = JsonPolicy()) : policy_(policy) {}
    std::string s;  // the text written so far

    JsonWriter& key(const char* k);
    JsonWriter& key(const std::string& k) { return key(k.c_str()); }
    void open(char c) {
        comma();
        s += c;
        first_ = true;
    }
    void close(char c) {
        s += c;
        first_ = false;
    }
    void count(uint64_t v);
    void integer(int64_t v);
    // A number with this many decimals ("%.4f"); null when it is not finite.
    void real(double v, int decimals = 4);
    // A text of bytes, as the policy has it.
    void text(const std::string& bytes);
    // A text that is UTF-8 already.
    void utf8(const std::string& text);
    void boolean(bool v) { comma(), s += v ? "true" : "false"; }
    void null() { comma(), s += "null"; }
    // A value written elsewhere, whole.
    void raw(const std::string& json) { comma(), s += json; }
    // [file, line]
    void place(const Place& p);
    // [[value, times], ...] in the order of the values.
    void histogram(const Histogram& h);

private:
    void comma() {
        if (afterKey_) {
            afterKey_ = false;
            first_ = false;
            return;
        }
        if (!first_) s += ',';
        first_ = false;
    }
    JsonPolicy policy_;
    bool first_ = true;
    bool afterKey_ = false;
};

}  // namespace tracereport
