// Parsing and printing the application description.
#include "tools/apppack/description.h"

#include <map>

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool fail(std::string* error, size_t line, const std::string& text) {
    *error = "line " + std::to_string(line) + ": " + text;
    return false;
}

// UTF-16 text: a byte-order mark, or an ASCII first character with its zero
// byte beside it.
const char* utf16Kind(const std::string& text) {
    if (text.size() < 2) return nullptr;
    unsigned char a = static_cast<unsigned char>(text[0]), b = static_cast<unsigned char>(text[1]);
    if ((a == 0xFF && b == 0xFE) || (a != 0 && b == 0)) return "little-endian";
    if ((a == 0xFE && b == 0xFF) || (a == 0 && b != 0)) return "big-endian";
    return nullptr;
}

// The next line from `at`, ended by LF, CR LF or CR alone; moves `at` past it.
std::string nextLine(const std::string& text, size_t* at) {
    size_t end = text.find_first_of("\r\n", *at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(*at, end - *at);
    *at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    return line;
}

// Warnings about a name the format allows but a person rarely means.
void checkLooks(const std::string& key, const std::string& value, size_t line, std::vector<std::string>* warnings) {
    std::string where = "line " + std::to_string(line) + ": the " + key + " name " + applib::quoted(value);
    if (value.find(' ') != std::string::npos) warnings->push_back(where + " holds a blank; it is packed with it");
    if (value.find('=') != std::string::npos)
        warnings->push_back(where + " holds \"=\"; it is packed with it (one \"key = value\" a line)");
}

}  // namespace

bool parseDescription(const std::string& text, Description* description, std::string* error,
                      std::vector<std::string>* warnings) {
    std::vector<std::string> unused;
    if (warnings == nullptr) warnings = &unused;
    if (const char* kind = utf16Kind(text)) {
        *error = std::string("the file is UTF-16 text (") + kind + "); save it as UTF-8 or ASCII";
        return false;
    }
    Description out;
    bool haveApplication = false;
    bool haveEntry = false;
    std::map<std::string, size_t> firstLine[2];  // where each library, each object was named first
    size_t lineNumber = 0;
    size_t at = text.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
    while (at < text.size()) {
        std::string line = trim(nextLine(text, &at));
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) return fail(error, lineNumber, "expected \"key = value\"");
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (value.empty()) return fail(error, lineNumber, applib::quoted(key) + " has no value");
        bool isLibrary = key == "library";
        if (key == "application") {
            if (haveApplication) return fail(error, lineNumber, "a second application line");
            haveApplication = true;
            out.record.application = value;
        } else if (key == "entry") {
            if (haveEntry) return fail(error, lineNumber, "a second entry line");
            haveEntry = true;
            out.entry = value;
        } else if (isLibrary || key == "object") {
            (isLibrary ? out.record.libraries : out.record.objects).push_back(value);
            auto first = firstLine[isLibrary ? 0 : 1].insert(std::make_pair(value, lineNumber));
            if (!first.second) {
                warnings->push_back("line " + std::to_string(lineNumber) + ": the " + key + " " +
                                    applib::quoted(value) + " was named on line " +
                                    std::to_string(first.first->second) + " already; it is packed twice");
                continue;  // what else is odd about it was said there
            }
        } else {
            return fail(error, lineNumber,
                        "unknown key " + applib::quoted(key) + " (known: entry, application, library, object)");
        }
        checkLooks(key, value, lineNumber, warnings);
    }
    if (!haveApplication) {
        *error = "no application line";
        return false;
    }
    *description = out;
    return true;
}

std::string formatDescription(const Description& description) {
    std::string text;
    if (!description.entry.empty()) text += "entry = " + description.entry + "\n";
    text += "application = " + description.record.application + "\n";
    for (const std::string& name : description.record.libraries) text += "library = " + name + "\n";
    for (const std::string& name : description.record.objects) text += "object = " + name + "\n";
    return text;
}
