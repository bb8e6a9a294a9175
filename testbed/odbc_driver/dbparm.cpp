// Reading DBMS parameters and connect strings: the ConnectString item of a
// connection's DBMS parameters, and the passwords of a connect string.
#include "testbed/odbc_driver/dbparm.h"

#include <string.h>

namespace {

// Kept without its terminator in the comparison: the key's length is checked against strlen first,
// so a longer key that merely starts with this text does not match.
const char kKey[] = "connectstring";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The item's value from p (just behind its '='); p moves past the item.
std::string valueAt(const char*& p) {
    while (isBlank(*p)) ++p;
    std::string value;
    if (*p == '\'' || *p == '"') {
        const char quote = *p++;
        // Without a closing quote the value runs to the end of the text, commas included.
        while (*p != 0) {
            if (*p == quote) {
                if (p[1] != quote) {
                    ++p;
                    break;
                }
                ++p;  // a doubled quote stands for one
            }
            value += *p++;
        }
        while (*p != 0 && *p != ',') ++p;
        // Text between the closing quote and the comma has been dropped; blanks inside the quotes
        // stay, unlike those ending an unquoted value.
        return value;
    }
    while (*p != 0 && *p != ',') value += *p++;
    while (!value.empty() && isBlank(value.back())) value.pop_back();
    return value;
}

}  // namespace

bool connectStringOf(const char* dbParm, std::string* connectString) {
    if (dbParm == nullptr) return false;
    const char* p = dbParm;
    while (*p != 0) {
        while (isBlank(*p) || *p == ',') ++p;
        const char* key = p;
        while (*p != 0 && *p != '=' && *p != ',') ++p;
        size_t keyLength = size_t(p - key);
        while (keyLength > 0 && isBlank(key[keyLength - 1])) --keyLength;
        // No '=' before the comma or the end: p stands on that character, so the outer loop skips
        // the item or stops.
        if (*p != '=') continue;
        ++p;
        // Values of other keys are read too, so that a comma inside their quotes does not start a
        // new item.
        std::string value = valueAt(p);
        if (keyLength == strlen(kKey) && _strnicmp(key, kKey, keyLength) == 0) {
            *connectString = value;
            // The first matching item decides, even when empty; later ones are not looked at.
            return !value.empty();
        }
    }
    return false;
}

std::vector<std::string> passwordsOf(const std::string& connectString) {
    std::vector<std::string> found;
    const size_t size = connectString.size();
    size_t at = 0;
    while (at < size) {
        size_t end = connectString.find(';', at);
        if (end == std::string::npos) end = size;
        size_t equals = connectString.find('=', at);
        // The '=' found may belong to a later item: in "A;PWD=x" end is 1 and equals 5, so the
        // scan resumes at 2.
        if (equals == std::string::npos || equals > end) {
            at = end + 1;  // an item without a value
            continue;
        }
        std::string key = connectString.substr(at, equals - at);
        while (!key.empty() && isBlank(key.front())) key.erase(0, 1);
        while (!key.empty() && isBlank(key.back())) key.pop_back();
        std::string value;
        if (equals + 1 < size && connectString[equals + 1] == '{') {
            size_t i = equals + 2;
            while (i < size) {
                if (connectString[i] == '}') {
                    if (i + 1 >= size || connectString[i + 1] != '}') break;
                    ++i;  // a doubled brace stands for one
                }
                value += connectString[i++];
            }
            // The earlier end may lie inside the braces: for "PWD={a;b};X=1" it was 6, but
            // searching from the closing brace at 8 gives 9.
            end = connectString.find(';', i);
            if (end == std::string::npos) end = size;
        } else {
            value = connectString.substr(equals + 1, end - equals - 1);
            while (!value.empty() && isBlank(value.front())) value.erase(0, 1);
            while (!value.empty() && isBlank(value.back())) value.pop_back();
        }
        if ((_stricmp(key.c_str(), "PWD") == 0 || _stricmp(key.c_str(), "PASSWORD") == 0) && !value.empty())
            found.push_back(value);
        // After the last item this passes size, which ends the loop.
        at = end + 1;
    }
    return found;
}
