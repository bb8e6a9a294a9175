// The one JSON reader of what the report wrote (the state, a baseline):
// figures taken from a parsed JSON value, each checked for its type and
// range, and the first fault said with where it is
// ("inputs[0].figures.statements[3].calls: a count should be here").
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/base/decimal.h"
#include "tools/tracereport/base/histogram.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/base/records.h"

namespace tracereport {

// Reading figures back: each helper says where the fault is and what it is.
// Of a state ("inputs[0].figures.statements[3].calls: a count should be
// here"): texts of bytes, counts also as texts of digits. Of a JSON report
// (reportForm: "statements[3].calls should be a whole number of 0 or
// more"): texts as UTF-8, counts as numbers.
class JsonReader {
public:
    explicit JsonReader(std::string& error, bool reportForm = false) : error_(error), reportForm_(reportForm) {}

    bool fail(const std::string& at, const std::string& what) {
        error_ = at + ": " + what;
        return false;
    }
    const JsonValue* member(const JsonValue& o, const char* name, const std::string& at) {
        const JsonValue* v = o.isObject() ? o.find(name) : nullptr;
        if (v == nullptr && reportForm_)
            error_ = o.isObject() ? path(at, name) + " is missing" : at + " should be an object";
        else if (v == nullptr)
            fail(at, o.isObject() ? std::string("\"") + name + "\" is missing" : "an object should be here");
        return v;
    }
    // A member that is an object.
    const JsonValue* object(const JsonValue& o, const char* name, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v != nullptr && !v->isObject())
            return wrong(path(at, name), "an object", "an object should be here"), nullptr;
        return v;
    }
    // A figure: a whole number from 0 to 2^53 (as a text of digits too, as
    // older states wrote larger ones); beyond it is refused, as no report
    // holds it exactly.
    bool count(const JsonValue& v, uint64_t& out, const std::string& at) {
        if (!count64(v, out, at)) return false;
        if (out > kJsonExact) return fail(at, "a figure beyond 2^53, more than a JSON reader holds exactly");
        return true;
    }
    // A whole number of up to 64 bits (a file's identity, not a figure).
    bool count64(const JsonValue& v, uint64_t& out, const std::string& at) {
        if (v.isCount()) return out = v.count(), true;
        if (v.isString() && !v.text().empty() && v.text().size() <= 20) {
            uint64_t n = 0;
            for (char c : v.text()) {
                if (c < '0' || c > '9') return fail(at, "a count should be here");
                const uint64_t d = (uint64_t)(c - '0');
                if (n > (UINT64_MAX - d) / 10) return fail(at, "a count beyond 64 bits");
                n = n * 10 + d;
            }
            return out = n, true;
        }
        return fail(at, "a count should be here");
    }
    bool count(const JsonValue& o, const char* name, uint64_t& out, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return false;
        if (!reportForm_) return count(*v, out, at + "." + name);
        if (!v->isCount()) return wrong(path(at, name), "a whole number of 0 or more", "");
        return out = v->count(), true;
    }
    // A figure in µs beside its ms: read where the state has it, else the ms'.
    bool microseconds(const JsonValue& o, uint64_t ms, uint64_t& out, const std::string& at, const char* name = "us") {
        if (o.find(name) == nullptr) return out = ms * 1000, true;
        return count(o, name, out, at);
    }
    bool count32(const JsonValue& o, const char* name, uint32_t& out, const std::string& at) {
        uint64_t n = 0;
        if (!count(o, name, n, at)) return false;
        if (n > UINT32_MAX) return fail(at + "." + name, "beyond 32 bits");
        return out = (uint32_t)n, true;
    }
    bool integer(const JsonValue& o, const char* name, int64_t& out, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return false;
        if (v->isInteger()) return out = v->integer(), true;
        if (reportForm_) return wrong(path(at, name), "a whole number", "");
        if (v->isString() && v->text().size() >= 2 && v->text().size() <= 20) {
            const std::string& t = v->text();
            const bool negative = t[0] == '-';
            uint64_t n = 0;
            bool digits = true;
            for (size_t i = negative ? 1 : 0; i < t.size() && digits; ++i) {
                digits = t[i] >= '0' && t[i] <= '9' && n <= (UINT64_MAX - 9) / 10;
                n = n * 10 + (uint64_t)(t[i] - '0');
            }
            if (digits && n <= (negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX))
                return out = negative ? (int64_t)(0 - n) : (int64_t)n, true;
        }
        return fail(at + "." + name, "a whole number should be here");
    }
    // A text of bytes: every character below U+0100, one byte each.
    bool bytes(const JsonValue& v, std::string& out, const std::string& at) {
        if (!v.isString()) return fail(at, "a text should be here");
        const std::string& u = v.text();
        out.clear();
        out.reserve(u.size());
        for (size_t i = 0; i < u.size(); ++i) {
            const unsigned char c = (unsigned char)u[i];
            if (c < 0x80) {
                out += (char)c;
            } else if ((c == 0xC2 || c == 0xC3) && i + 1 < u.size() && ((unsigned char)u[i + 1] & 0xC0) == 0x80) {
                out += (char)(((c & 3) << 6) | ((unsigned char)u[i + 1] & 0x3F));
                ++i;
            } else {
                return fail(at, "a text holds a character that is not one byte (U+0100 or above)");
            }
        }
        return true;
    }
    bool text(const JsonValue& o, const char* name, std::string& out, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return false;
        if (!reportForm_) return bytes(*v, out, at + "." + name);
        if (!v->isString()) return wrong(path(at, name), "a text", "");
        return out = v->text(), true;
    }
    bool flag(const JsonValue& o, const char* name, bool& out, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return false;
        if (v->type() != JsonValue::Type::boolean) return fail(at + "." + name, "true or false should be here");
        return out = v->boolean(), true;
    }
    // An array of at most limit items.
    const std::vector<JsonValue>* list(const JsonValue& o, const char* name, const std::string& at,
                                       size_t limit = SIZE_MAX) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return nullptr;
        if (!v->isArray()) return wrong(path(at, name), "a list", "an array should be here"), nullptr;
        if (v->items().size() > limit)
            return fail(at + "." + name, "more items (" + std::to_string(v->items().size()) +
                                             ") than a report keeps (" + std::to_string(limit) + ")"),
                   nullptr;
        return &v->items();
    }
    // A tuple of n items, [a, b, ...].
    const std::vector<JsonValue>* tuple(const JsonValue& v, size_t n, const std::string& at) {
        if (!v.isArray() || v.items().size() != n)
            return fail(at, "an array of " + std::to_string(n) + " items should be here"), nullptr;
        return &v.items();
    }
    bool place(const JsonValue& o, const char* name, Place& p, const std::string& at) {
        const JsonValue* v = member(o, name, at);
        if (v == nullptr) return false;
        const std::vector<JsonValue>* t = tuple(*v, 2, at + "." + name);
        uint64_t file = 0;
        if (t == nullptr || !count((*t)[0], file, at + "." + name) || !count((*t)[1], p.line, at + "." + name))
            return false;
        if (file >= files)
            return fail(at + "." + name, "names file " + std::to_string(file) + " of " + std::to_string(files));
        p.file = (uint32_t)file;
        return true;
    }
    // A distribution: a text of "value:count" pairs apart by a space, or (as
    // states were written before) a list of [value, count].
    bool histogram(const JsonValue& o, const char* name, Histogram& h, const std::string& at) {
        const JsonValue* v = o.find(name);
        if (v != nullptr && v->isString()) return histogramText(v->text(), h, at + "." + name);
        const std::vector<JsonValue>* items = list(o, name, at);
        if (items == nullptr) return false;
        for (size_t i = 0; i < items->size(); ++i) {
            const std::string here = at + "." + name + "[" + std::to_string(i) + "]";
            const std::vector<JsonValue>* t = tuple((*items)[i], 2, here);
            uint64_t value = 0, times = 0;
            if (t == nullptr || !count((*t)[0], value, here) || !count((*t)[1], times, here)) return false;
            if (Histogram::bucket(value) != value || times == 0) return fail(here, "not a bucket of a distribution");
            h.add(value, times);
        }
        return true;
    }
    bool histogramText(const std::string& t, Histogram& h, const std::string& at) {
        size_t i = 0;
        while (i < t.size()) {
            const std::string here = at + " (at character " + std::to_string(i) + ")";
            uint64_t value = 0, times = 0;
            if (!readDecimal(t, i, value, kJsonExact) || i >= t.size() || t[i++] != ':' ||
                !readDecimal(t, i, times, kJsonExact) || (i < t.size() && (t[i++] != ' ' || i == t.size())))
                return fail(here, "a distribution's \"value:count\" pairs apart by a space should be here");
            if (Histogram::bucket(value) != value || times == 0) return fail(here, "not a bucket of a distribution");
            h.add(value, times);
        }
        return true;
    }
    size_t files = 0;  // of the model being read: places must name one of them

private:
    static std::string path(const std::string& at, const char* name) { return at.empty() ? name : at + "." + name; }
    // A value of the wrong type, said in the form of what is read.
    bool wrong(const std::string& at, const char* reportWords, const char* stateWords) {
        if (reportForm_) return error_ = at + " should be " + reportWords, false;
        return fail(at, stateWords);
    }
    std::string& error_;
    bool reportForm_;
};

}  // namespace tracereport
