// The JSON reader: a recursive descent over the text, strictly by the
// grammar (no comments, no trailing commas), \u escapes turned into UTF-8.
#include "tools/tracereport/base/json_value.h"

#include <stdlib.h>

#include <set>

#include "tools/tracereport/base/texts.h"

namespace tracereport {

// Reads a JSON text in one pass, keeping a single position, at_, that every step moves forward.
// document() calls value(), which picks a reader by the first byte; object() and array() call
// value() again for what they hold, one depth further down. A reader that succeeds leaves at_ just
// behind what it took. One that fails returns false up through all its callers, and document()
// makes the message from why_ and at_. Results go straight into the private fields of the
// JsonValue, which has to be fresh because the readers append.
class JsonParser {
public:
    JsonParser(const std::string& text, uint64_t base) : s_(text), scratch_(kDepth + 1), base_(base) {}

    bool document(JsonValue& v, std::string& error) {
        blanks();
        if (!value(v, 0)) {
            // A failure with at_ at the end is told as a text cut short, whatever why_ says.
            // Otherwise base_ shifts the place: at_ 7 in a piece with base 100 is byte 107.
            error = at_ >= s_.size() ? "it ends before the JSON is complete (cut short?)"
                                     : why_ + " at byte " + std::to_string(base_ + at_);
            return false;
        }
        blanks();
        if (at_ != s_.size()) {
            error = "text after the end of the JSON value at byte " + std::to_string(base_ + at_);
            return false;
        }
        return true;
    }

private:
    // The outermost value has depth 0, so 64 arrays or objects may stand inside each other and the
    // 65th is refused; plain values may still stand at depth 64.
    static constexpr int kDepth = 64;

    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool word(const char* w) {
        size_t n = 0;
        while (w[n] != 0) ++n;
        // compare() stops at the end of the text, so a word cut short is merely unequal. What
        // follows the word is left to the caller, which refuses "truex" at the x.
        if (s_.compare(at_, n, w) != 0) return fail("not a JSON value");
        at_ += n;
        return true;
    }

    bool value(JsonValue& v, int depth) {
        if (at_ >= s_.size()) return fail("the text ends where a value should be");
        switch (s_[at_]) {
            case '{': return object(v, depth);
            case '[': return array(v, depth);
            case '"': v.type_ = JsonValue::Type::string; return string(v.text_);
            case 't': v.type_ = JsonValue::Type::boolean, v.boolean_ = true; return word("true");
            case 'f': v.type_ = JsonValue::Type::boolean, v.boolean_ = false; return word("false");
            case 'n': v.type_ = JsonValue::Type::null; return word("null");
            // Any other byte lands here, so number() is also what refuses a byte that starts no
            // value.
            default: return number(v);
        }
    }

    bool object(JsonValue& v, int depth) {
        if (depth >= kDepth) return fail("nested too deep");
        v.type_ = JsonValue::Type::object;
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        std::set<std::string> names;  // once there are many members
        for (;;) {
            blanks();
            // After a comma the loop comes back here, so {"a":1,} fails at the closing brace.
            if (at_ >= s_.size() || s_[at_] != '"') return fail("a member's name should be here");
            const size_t nameAt = at_;
            std::string name;
            if (!string(name)) return false;
            if (twice(v, names, name)) {
                // Back to the name's opening quote, so that the message gives the place of the
                // second name and not the byte behind it.
                at_ = nameAt;
                why_ = "the member " + jsonQuoted(name) + " is given twice in one object";
                return false;
            }
            blanks();
            if (at_ >= s_.size() || s_[at_] != ':') return fail("':' should be here");
            ++at_;
            blanks();
            // The member is added before its value is read, so that the value is built in place.
            // Nested values grow their own lists, hence the reference from back() holds during the
            // call.
            v.members_.emplace_back(std::move(name), JsonValue());
            if (!value(v.members_.back().second, depth + 1)) return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return fail("',' or '}' should be here");
        }
    }

    // Whether an object already has a member of this name.
    static bool twice(const JsonValue& v, std::set<std::string>& names, const std::string& name) {
        // Up to 16 members are compared one by one, which needs no set. The 17th name finds 16
        // members and an empty set, fills it from them, and from then on each new name is checked
        // and added by the one insert.
        const size_t kFew = 16;
        if (v.members_.size() < kFew) {
            for (const auto& m : v.members_)
                if (m.first == name) return true;
            return false;
        }
        if (names.empty())
            for (const auto& m : v.members_) names.insert(m.first);
        return !names.insert(name).second;
    }

    bool array(JsonValue& v, int depth) {
        if (depth >= kDepth) return fail("nested too deep");
        v.type_ = JsonValue::Type::array;
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        // The items gather in a list kept for this depth, then move once
        // into an array of their number (a state has many small arrays).
        std::vector<JsonValue>& items = scratch_[(size_t)depth];
        items.clear();
        for (;;) {
            blanks();
            items.emplace_back();
            // A nested array gathers in the list of a greater depth, so this one doesn't grow and
            // items.back() stays valid while the item is read.
            if (!value(items.back(), depth + 1)) return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                v.items_.reserve(items.size());
                for (JsonValue& item : items) v.items_.push_back(std::move(item));
                // Drops the moved-from items but keeps the list's memory for the next array at
                // this depth.
                items.clear();
                return true;
            }
            return fail("',' or ']' should be here");
        }
    }

    bool number(JsonValue& v) {
        const size_t start = at_;
        auto digits = [&] {
            size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        // A leading 0 stands alone: of "012" only the 0 is taken, and the caller then refuses the
        // 1.
        if (at_ < s_.size() && s_[at_] == '0')
            ++at_;
        else if (!digits())
            return fail("not a JSON value");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return fail("a digit should follow the decimal point");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return fail("a digit should follow the exponent");
        }
        v.type_ = JsonValue::Type::number;
        // A whole number of up to 15 digits (most of a state) is exact as it is read.
        const bool negative = s_[start] == '-';
        const size_t first = start + (negative ? 1 : 0);
        // 15 digits stay below 2^53, so both the sum and its double are exact. The search must
        // find no other byte before at_: "1.5" has its point there and goes to strtod, while a
        // number that ends the text gives npos, which passes.
        if (at_ - first <= 15 && s_.find_first_not_of("0123456789", first) >= at_) {
            int64_t n = 0;
            for (size_t i = first; i < at_; ++i) n = n * 10 + (s_[i] - '0');
            // The sign is put on the double, not on the integer, so that "-0" stays a negative
            // zero.
            v.number_ = negative ? -(double)n : (double)n;
            return true;
        }
        v.number_ = strtod(s_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }

    // Reads four hex digits, the highest first: "00e9" gives 0xE9. The length is checked once
    // ahead, so the loop needs no check of its own.
    bool hex4(uint32_t& u) {
        if (at_ + 4 > s_.size()) return fail("a \\u escape is cut short");
        u = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[at_++];
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= (uint32_t)(c - '0');
            else if (c >= 'a' && c <= 'f')
                u |= (uint32_t)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                u |= (uint32_t)(c - 'A' + 10);
            else
                return fail("a \\u escape needs four hex digits");
        }
        return true;
    }

    // Writes one code point in one to four bytes: 0xE9 becomes C3 A9. string() passes no
    // surrogates and at most 0x10FFFF, which four bytes can hold.
    static void utf8(uint32_t u, std::string& out) {
        if (u < 0x80) {
            out += (char)u;
        } else if (u < 0x800) {
            out += (char)(0xC0 | (u >> 6)), out += (char)(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += (char)(0xE0 | (u >> 12)), out += (char)(0x80 | ((u >> 6) & 0x3F)), out += (char)(0x80 | (u & 0x3F));
        } else {
            out += (char)(0xF0 | (u >> 18)), out += (char)(0x80 | ((u >> 12) & 0x3F));
            out += (char)(0x80 | ((u >> 6) & 0x3F)), out += (char)(0x80 | (u & 0x3F));
        }
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= s_.size()) return fail("a string is not closed");
            // Unsigned, so that bytes from 0x80 on don't come out negative and count as control
            // characters.
            unsigned char c = (unsigned char)s_[at_++];
            if (c == '"') return true;
            if (c < 0x20) return fail("a control character stands in a string");
            if (c != '\\') {
                // The plain bytes up to the next quote, escape or control byte, at once.
                size_t end = at_;
                while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' && (unsigned char)s_[end] >= 0x20) ++end;
                out += (char)c;
                out.append(s_, at_, end - at_);
                at_ = end;
                continue;
            }
            if (at_ >= s_.size()) return fail("a string is not closed");
            char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t u;
                    if (!hex4(u)) return false;
                    if (u >= 0xD800 && u < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
                        size_t back = at_;
                        at_ += 2;
                        uint32_t low;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low < 0xE000)
                            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        else
                            at_ = back, u = 0xFFFD;
                    } else if (u >= 0xD800 && u < 0xE000) {
                        // A surrogate without its partner has no UTF-8 form, so the replacement
                        // character takes its place and the reading goes on.
                        u = 0xFFFD;
                    }
                    utf8(u, out);
                    break;
                }
                default: return fail("an unknown escape stands in a string");
            }
        }
    }

    // Held by reference: the text must outlive the parser.
    const std::string& s_;
    std::vector<std::vector<JsonValue>> scratch_;  // by depth, made once: never moves
    uint64_t base_;
    size_t at_ = 0;
    std::string why_;
};

// The range is tested before the cast, because casting a double that uint64_t cannot hold is
// undefined. The cast drops a fraction, so 3.5 becomes 3 and differs.
bool JsonValue::isCount() const {
    return type_ == Type::number && number_ >= 0 && number_ <= 9007199254740992.0 &&
           number_ == (double)(uint64_t)number_;
}

bool JsonValue::isInteger() const {
    return type_ == Type::number && number_ >= -9007199254740992.0 && number_ <= 9007199254740992.0 &&
           number_ == (double)(int64_t)number_;
}

// Looks through the members in order. The pointer leads into this value and holds only while its
// members stay unchanged.
const JsonValue* JsonValue::find(const std::string& name) const {
    for (const auto& m : members_)
        if (m.first == name) return &m.second;
    return nullptr;
}

// The value is emptied first because the readers append to it. After a false it may hold the part
// read before the failure, so use it only after true.
bool JsonValue::parse(const std::string& text, JsonValue& value, std::string& error, uint64_t base) {
    value = JsonValue();
    JsonParser parser(text, base);
    return parser.document(value, error);
}

}  // namespace tracereport
