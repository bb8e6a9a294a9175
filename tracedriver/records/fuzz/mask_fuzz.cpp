// Fuzz target of the password masking. The first byte chooses the code page
// (bit 0 set: 932, else 1252) and what the rest is (bit 1 set: a recipe that
// builds DBMS parameters with passwords in them, else the parameter text
// itself, up to a NUL); the text is held in a block of exactly its size.
//
// The oracle is a reader of its own, written plainly: it takes the text's
// parameters as the ODBC driver's reader does (quoted values with doubled
// quotes), reads every value as a connect string, and finds the bytes of
// each password value, braced values read byte by byte and, in code page
// 932, character by character as well. The masked copy must be the text with
// runs of bytes (maybe empty) each written as the mask, and no byte of a
// password may lie outside such a run. A built text also holds each of its
// passwords as a run of bytes 0x01-0x07 that nothing else in it holds: the
// reader must find exactly the passwords placed, and none of those bytes may
// reach the masked copy.
//
// Besides: a text without a password key comes back unchanged, every copy
// goes back to the heap, and the text itself is never changed. (A copy
// masked again need not stay as it is: a mask can swallow the ; between two
// passwords, PWD='a;PWD={b}, and the copy then reads differently.)
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mbstring/mbstring.h"
#include "testbed/support/codepage932.h"
#include "testbed/support/host/fuzz_check.h"
#include "testbed/support/host/host_platform.h"
#include "tracedriver/core/heap_library.h"
#include "tracedriver/records/mask.h"

namespace {

// ---- the reader -----------------------------------------------------------

// A byte of a value as the reader takes it, and the bytes of the text it
// comes from (two for a doubled quote).
struct ValueByte {
    char byte;
    size_t from;
    size_t to;
};
typedef std::vector<ValueByte> Value;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of every parameter of the text: parameters are separated by
// commas, a value follows its name's first '=' and any blanks; one in ' or
// " ends at the next single quote of that kind, a doubled one standing for
// one quote; any other runs to the next comma, without its trailing blanks.
std::vector<Value> parameterValues(const std::string& text) {
    std::vector<Value> values;
    const size_t n = text.size();
    size_t p = 0;
    while (p < n) {
        while (p < n && (blank(text[p]) || text[p] == ',')) ++p;
        while (p < n && text[p] != '=' && text[p] != ',') ++p;
        if (p >= n || text[p] != '=') continue;
        ++p;
        while (p < n && blank(text[p])) ++p;
        Value value;
        if (p < n && (text[p] == '\'' || text[p] == '"')) {
            const char quote = text[p++];
            while (p < n) {
                if (text[p] == quote) {
                    if (p + 1 < n && text[p + 1] == quote) {
                        value.push_back({quote, p, p + 2});
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value.push_back({text[p], p, p + 1});
                ++p;
            }
            while (p < n && text[p] != ',') ++p;
        } else {
            while (p < n && text[p] != ',') {
                value.push_back({text[p], p, p + 1});
                ++p;
            }
            while (!value.empty() && blank(value.back().byte)) value.pop_back();
        }
        values.push_back(value);
    }
    return values;
}

std::string upperBytes(const Value& v, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += (char)(v[i].byte >= 'a' && v[i].byte <= 'z' ? v[i].byte - 32 : v[i].byte);
    return s;
}

// The passwords of a connect string: items separated by ';', the key before
// an item's first '=' without blanks around it; the value of PWD or
// PASSWORD runs to the next ';' without blanks around it, or, opening with
// '{' right behind the '=', to its first '}' that is not doubled ("}}" is
// one brace of the value), read character by character when asked.
std::vector<Value> passwordsIn(const Value& cs, bool byCharacter) {
    std::vector<Value> found;
    const size_t n = cs.size();
    size_t i = 0;
    while (i < n) {
        size_t equals = i;
        while (equals < n && cs[equals].byte != '=' && cs[equals].byte != ';') ++equals;
        if (equals >= n) break;
        if (cs[equals].byte == ';') {
            i = equals + 1;
            continue;
        }
        size_t keyFrom = i, keyTo = equals;
        while (keyFrom < keyTo && blank(cs[keyFrom].byte)) ++keyFrom;
        while (keyTo > keyFrom && blank(cs[keyTo - 1].byte)) --keyTo;
        const std::string key = upperBytes(cs, keyFrom, keyTo);
        Value value;
        size_t end;
        if (equals + 1 < n && cs[equals + 1].byte == '{') {
            size_t j = equals + 2;
            while (j < n) {
                if (cs[j].byte == '}') {
                    if (j + 1 < n && cs[j + 1].byte == '}') {
                        value.push_back({'}', cs[j].from, cs[j + 1].to});
                        j += 2;
                        continue;
                    }
                    break;
                }
                const size_t length = byCharacter && cp932::isLead((unsigned char)cs[j].byte) && j + 1 < n ? 2 : 1;
                for (size_t k = 0; k < length; ++k) value.push_back(cs[j + k]);
                j += length;
            }
            end = j;
            while (end < n && cs[end].byte != ';') ++end;
        } else {
            end = equals + 1;
            while (end < n && cs[end].byte != ';') ++end;
            size_t from = equals + 1, to = end;
            while (from < to && blank(cs[from].byte)) ++from;
            while (to > from && blank(cs[to - 1].byte)) --to;
            value.assign(cs.begin() + from, cs.begin() + to);
        }
        if ((key == "PWD" || key == "PASSWORD") && !value.empty()) found.push_back(value);
        i = end + 1;
    }
    return found;
}

std::vector<Value> passwordsOfText(const std::string& text, bool byCharacter) {
    std::vector<Value> found;
    for (const Value& v : parameterValues(text))
        for (const Value& password : passwordsIn(v, byCharacter)) found.push_back(password);
    return found;
}

// ---- the oracle ---------------------------------------------------------------

// Whether masked is the text with runs of bytes (maybe empty) each written
// as the mask, with every byte marked secret inside such a run. The text
// holds no '*', so the masks split the copy into the parts that were kept;
// each kept part is placed leftmost where it fits after the one before,
// which leaves the most room for the rest, the first at the start and the
// last at the end.
bool keptPartsAvoidSecrets(const std::string& text, const std::string& masked, const std::vector<bool>& secret) {
    const std::string mask = kMaskedValue;
    std::vector<std::string> kept(1);
    for (size_t j = 0; j < masked.size();) {
        if (masked.compare(j, mask.size(), mask) == 0) {
            kept.push_back(std::string());
            j += mask.size();
        } else if (masked[j] == '*') {
            return false;  // part of a mask only
        } else {
            kept.back() += masked[j++];
        }
    }
    auto fitsAt = [&](const std::string& part, size_t at) {
        if (at + part.size() > text.size() || text.compare(at, part.size(), part) != 0) return false;
        for (size_t i = at; i < at + part.size(); ++i)
            if (secret[i]) return false;
        return true;
    };
    if (kept.size() == 1) return fitsAt(kept[0], 0) && kept[0].size() == text.size();
    if (!fitsAt(kept[0], 0)) return false;
    size_t at = kept[0].size();
    for (size_t k = 1; k + 1 < kept.size(); ++k) {
        size_t place = at;
        while (place + kept[k].size() <= text.size() && !fitsAt(kept[k], place)) ++place;
        if (place + kept[k].size() > text.size()) return false;
        at = place + kept[k].size();
    }
    const std::string& last = kept.back();
    return last.size() <= text.size() - at && fitsAt(last, text.size() - last.size());
}

// ---- built texts ----------------------------------------------------------------

class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    unsigned next(unsigned below) {
        if (size_ == 0) return 0;
        --size_;
        return *data_++ % below;
    }
    bool done() const { return size_ == 0; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Bytes that only the built passwords hold.
bool isSecretByte(char c) { return c >= 0x01 && c <= 0x07; }

// Parameters with connect strings, written as a careful writer writes them:
// a password that the reader would not take whole as it stands is braced
// ('}' doubled inside), a connect string in a quoted value has that quote
// doubled, an unquoted one is only what needs no quotes.
class Builder {
public:
    explicit Builder(Recipe& recipe) : r_(recipe) {}

    std::string parameters() {
        std::string text;
        const unsigned count = 1 + r_.next(4);
        for (unsigned i = 0; i < count; ++i) {
            if (i != 0) text += r_.next(3) == 0 ? ", " : ",";
            text += parameter();
        }
        return text;
    }
    const std::vector<std::string>& placed() const { return placed_; }

private:
    std::string password() {
        static const char kSpecial[] = ";}{'\" ,=";
        std::string v;
        const unsigned pieces = 1 + r_.next(5);
        for (unsigned i = 0; i < pieces; ++i) {
            if (r_.next(2) == 0) {
                const unsigned length = 1 + r_.next(4);
                for (unsigned k = 0; k < length; ++k) v += (char)(1 + r_.next(7));
            } else {
                v += kSpecial[r_.next(sizeof kSpecial - 1)];
            }
        }
        return v;
    }

    std::string connectItem() {
        static const char* const kOthers[] = {"DRIVER={SQLite3}", "UID=ann",    "DSN=x y",
                                              "Server={a;b}}c}",  "Name=\x83}", "X={\x83}}y}"};
        static const char* const kKeys[] = {"PWD", "pwd", "Password", "PASSWORD", " PWD ", "PassWord "};
        if (r_.next(3) == 0) return kOthers[r_.next(sizeof kOthers / sizeof kOthers[0])];
        const std::string v = password();
        placed_.push_back(v);
        std::string item = std::string(kKeys[r_.next(sizeof kKeys / sizeof kKeys[0])]) + "=";
        const bool plainWillDo = v.find(';') == std::string::npos && v[0] != '{' && v[0] != ' ' && v.back() != ' ';
        if (plainWillDo && r_.next(2) == 0) return item + v;
        item += '{';
        for (char c : v) item += c == '}' ? std::string("}}") : std::string(1, c);
        return item + '}';
    }

    std::string parameter() {
        switch (r_.next(6)) {
            case 0: return "Timeout=5";
            case 1: return "Other='a,b'";
            default: break;
        }
        std::string cs;
        const unsigned items = 1 + r_.next(4);
        for (unsigned i = 0; i < items; ++i) {
            if (i != 0) cs += ';';
            cs += connectItem();
        }
        const std::string name = r_.next(2) == 0 ? "ConnectString" : "connectstring ";
        const bool plainWillDo =
            cs.find(',') == std::string::npos && cs[0] != '\'' && cs[0] != '"' && cs[0] != ' ' && cs.back() != ' ';
        const unsigned form = r_.next(3);
        if (plainWillDo && form == 0) return name + "=" + cs;
        const char quote = form == 1 ? '"' : '\'';
        std::string text = name + (r_.next(2) == 0 ? "= " : "=") + quote;
        for (char c : cs) text += c == quote ? std::string(2, c) : std::string(1, c);
        return text + quote;
    }

    Recipe& r_;
    std::vector<std::string> placed_;
};

std::string plain(const Value& v) {
    std::string s;
    for (const ValueByte& b : v) s += b.byte;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool doubleByte = (data[0] & 1) != 0;
    const bool built = (data[0] & 2) != 0;
    hostUseCodePage(doubleByte ? 932 : 1252);
    mbInitFlag();
    std::string text;
    std::vector<std::string> placed;
    if (built) {
        Recipe recipe(data + 1, size - 1);
        Builder builder(recipe);
        text = builder.parameters();
        placed = builder.placed();
    } else {
        text.assign(reinterpret_cast<const char*>(data + 1),
                    strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
        // The mask's own byte: a '*' of the copy is then always part of a mask.
        for (char& c : text)
            if (c == '*') c = '+';
    }
    char* held = static_cast<char*>(malloc(text.size() + 1));
    memcpy(held, text.c_str(), text.size() + 1);

    const long before = hostHeapOutstanding();
    const int hasKey = hasPasswordKey(held);
    char* masked = maskPasswords(held);
    FUZZ_CHECK(masked != nullptr);
    if (hasKey == 0)
        FUZZ_CHECK(text == masked);
    else
        FUZZ_CHECK(strstr(masked, kMaskedValue) != nullptr);

    // No byte of a password, as the reader finds them, is kept.
    std::vector<bool> secret(text.size(), false);
    std::vector<Value> found = passwordsOfText(text, false);
    for (const Value& password : found)
        for (const ValueByte& b : password)
            for (size_t i = b.from; i < b.to; ++i) secret[i] = true;
    if (doubleByte)
        for (const Value& password : passwordsOfText(text, true))
            for (const ValueByte& b : password)
                for (size_t i = b.from; i < b.to; ++i) secret[i] = true;
    FUZZ_CHECK(keptPartsAvoidSecrets(text, masked, secret));

    if (built) {
        // The reader finds the passwords placed, and none of their bytes
        // reach the copy.
        FUZZ_CHECK(found.size() == placed.size());
        for (size_t i = 0; i < found.size() && i < placed.size(); ++i) FUZZ_CHECK(plain(found[i]) == placed[i]);
        for (const char* p = masked; *p != 0; ++p) FUZZ_CHECK(!isSecretByte(*p));
    }

    jkFree(masked);
    FUZZ_CHECK(hostHeapOutstanding() == before);
    FUZZ_CHECK(text == held);  // the text itself is never changed
    free(held);
    return 0;
}
