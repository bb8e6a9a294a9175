// Parsing and printing the application description.
#include "tools/apppack/description.h"

namespace {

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

}  // namespace

bool parseDescription(const std::string& text, Description* description, std::string* error) {
    Description out;
    bool haveApplication = false;
    bool haveEntry = false;
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) return fail(error, lineNumber, "expected \"key = value\"");
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (value.empty()) return fail(error, lineNumber, applib::quoted(key) + " has no value");
        if (key == "application") {
            if (haveApplication) return fail(error, lineNumber, "a second application line");
            haveApplication = true;
            out.record.application = value;
        } else if (key == "entry") {
            if (haveEntry) return fail(error, lineNumber, "a second entry line");
            haveEntry = true;
            out.entry = value;
        } else if (key == "library") {
            out.record.libraries.push_back(value);
        } else if (key == "object") {
            out.record.objects.push_back(value);
        } else {
            return fail(error, lineNumber,
                        "unknown key " + applib::quoted(key) + " (known: entry, application, library, object)");
        }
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
