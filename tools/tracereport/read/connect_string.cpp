// Reading the connect string out of the DBMS parameters: its key is found
// in any case, its value quoted or not, and its items split at ';'.
#include "tools/tracereport/read/connect_string.h"

#include "tools/tracereport/base/text_scan.h"

namespace tracereport {
namespace {

// Changes only a to z ('d', 100, becomes 'D', 68) and leaves other bytes alone, whatever the
// locale.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }
bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}
// Takes off blanks only, not tabs. The result is a view into the caller's text, and empty if that
// was all blanks.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

void readConnectString(std::string_view parameters, std::string& driver, std::string& database) {
    size_t at = 0;
    std::string_view value;
    while ((at = parameters.find('=', at)) != std::string_view::npos) {
        // The key is what stands between the last comma before this '=' and the '=' itself, or
        // from the start where there is no comma: in "Timeout=5, ConnectString=..." the second try
        // gives "ConnectString".
        size_t start = parameters.find_last_of(",", at);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (sameWord(trimmed(parameters.substr(start, at - start)), "ConnectString")) {
            value = trimmed(parameters.substr(at + 1));
            break;
        }
        // Without this step the search would find the same '=' again and never end.
        ++at;
    }
    if (value.empty()) return;
    if (value.front() == '\'' || value.front() == '"') {
        const char quote = value.front();
        value.remove_prefix(1);
        size_t end = value.find(quote);
        // Where the closing quote is missing, the rest of the parameters is taken as the value.
        if (end != std::string_view::npos) value = value.substr(0, end);
    } else {
        value = value.substr(0, value.find(','));
    }
    while (!value.empty()) {
        size_t end = value.find(';');
        std::string_view item = value.substr(0, end);
        // The last item has no ';' after it; the empty view then ends the loop.
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trimmed(item.substr(0, eq)), v = trimmed(item.substr(eq + 1));
        // The size test keeps a lone brace from being taken as a pair.
        if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = v.substr(1, v.size() - 2);
        if (v.empty() || v.find("********") != std::string_view::npos) continue;
        if (sameWord(key, "DRIVER")) driver = bounded(v);
        // Either key sets the database, and a later item replaces an earlier one.
        if (sameWord(key, "Database") || sameWord(key, "DBQ")) database = bounded(v);
    }
}

}  // namespace tracereport
