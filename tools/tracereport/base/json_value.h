// A small reader of JSON texts, for reading back what tracereport wrote
// (a baseline report): objects, arrays, strings (UTF-8), numbers, true,
// false and null. No exceptions: a text that is not JSON gives false and
// says at which byte it stopped. Nesting is bounded, so that a hostile text
// cannot exhaust the stack.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tracereport {

class JsonValue {
public:
    enum class Type { null, boolean, number, string, array, object };

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::null; }
    bool isNumber() const { return type_ == Type::number; }
    bool isString() const { return type_ == Type::string; }
    bool isArray() const { return type_ == Type::array; }
    bool isObject() const { return type_ == Type::object; }

    double number() const { return number_; }
    // Whether the number is a whole one from 0 to 2^53 (read exactly).
    bool isCount() const;
    uint64_t count() const { return (uint64_t)number_; }
    bool isInteger() const;
    int64_t integer() const { return (int64_t)number_; }
    bool boolean() const { return boolean_; }
    const std::string& text() const { return text_; }
    const std::vector<JsonValue>& items() const { return items_; }
    // The member with this name, or null when there is none (or this is not
    // an object).
    const JsonValue* find(const std::string& name) const;

    // Reads a whole text; false with a message naming the byte it stopped
    // at (counted from base: the text's place in a larger document). An
    // object that names a member twice is refused.
    static bool parse(const std::string& text, JsonValue& value, std::string& error, uint64_t base = 0);

private:
    friend class JsonParser;
    Type type_ = Type::null;
    double number_ = 0;
    bool boolean_ = false;
    std::string text_;
    std::vector<JsonValue> items_;                            // of an array
    std::vector<std::pair<std::string, JsonValue>> members_;  // of an object, in order
};

}  // namespace tracereport
