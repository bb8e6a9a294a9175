// Parsing and printing the application description.
#include "tools/apppack/description.h"

#include <algorithm>
#include <map>

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A fault and its line (kWholeText: the text as a whole), kept to be told in
// the order of the lines.
const size_t kWholeText = size_t(-1);
struct Fault {
    size_t line;
    std::string text;
};

std::string atLine(size_t line) { return "line " + std::to_string(line) + ": "; }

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
    std::string where = atLine(line) + "the " + key + " name " + applib::quoted(value);
    if (value.find(' ') != std::string::npos) warnings->push_back(where + " holds a blank; it is packed with it");
    if (value.find('=') != std::string::npos)
        warnings->push_back(where + " holds \"=\"; it is packed with it (one \"key = value\" a line)");
}

}  // namespace

bool parseDescription(const std::string& text, Description* description, std::vector<std::string>* errors,
                      std::vector<std::string>* warnings) {
    std::vector<std::string> unused;
    if (warnings == nullptr) warnings = &unused;
    errors->clear();
    if (const char* kind = utf16Kind(text)) {
        errors->push_back(std::string("the file is UTF-16 text (") + kind + "); save it as UTF-8 or ASCII");
        return false;
    }
    Description out;
    size_t applicationLine = 0;
    size_t entryLine = 0;
    std::vector<size_t> objectLines;  // the line of each object
    std::vector<Fault> faults;
    std::map<std::string, size_t> firstLine[2];  // where each library, each object was named first
    std::string why;
    size_t lineNumber = 0;
    size_t at = text.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
    while (at < text.size()) {
        std::string line = trim(nextLine(text, &at));
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            faults.push_back({lineNumber, "expected \"key = value\""});
            continue;
        }
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (value.empty()) {
            faults.push_back({lineNumber, applib::quoted(key) + " has no value"});
            continue;
        }
        bool isLibrary = key == "library";
        if (key == "application" || key == "entry") {
            size_t& seen = key == "entry" ? entryLine : applicationLine;
            if (seen != 0) {
                faults.push_back(
                    {lineNumber, "a second " + key + " line (the first is line " + std::to_string(seen) + ")"});
                continue;
            }
            seen = lineNumber;
            bool named =
                key == "entry" ? applib::checkEntryName(value, &why) : applib::checkApplicationName(value, &why);
            if (!named) faults.push_back({lineNumber, why});
            (key == "entry" ? out.entry : out.record.application) = value;
        } else if (isLibrary || key == "object") {
            std::vector<std::string>& names = isLibrary ? out.record.libraries : out.record.objects;
            names.push_back(value);
            if (names.size() == applib::kMaxNames + 1)
                faults.push_back({lineNumber, std::to_string(names.size()) + " " + key +
                                                  " names do not fit the record's 16-bit count (at most " +
                                                  std::to_string(applib::kMaxNames) + ")"});
            if (isLibrary && !applib::checkLibraryName(value, &why)) faults.push_back({lineNumber, why});
            if (!isLibrary) objectLines.push_back(lineNumber);
            auto first = firstLine[isLibrary ? 0 : 1].insert(std::make_pair(value, lineNumber));
            if (!first.second) {
                warnings->push_back(atLine(lineNumber) + "the " + key + " " + applib::quoted(value) +
                                    " was named on line " + std::to_string(first.first->second) +
                                    " already; it is packed twice");
                continue;  // what else is odd about it was said there
            }
        } else {
            faults.push_back(
                {lineNumber, "unknown key " + applib::quoted(key) + " (known: entry, application, library, object)"});
            continue;
        }
        checkLooks(key, value, lineNumber, warnings);
    }
    // The objects once the application is known, since one of kind apl must
    // be the application itself. Without an application line that rule has
    // nothing to compare with: each object is then held to its form alone.
    for (size_t i = 0; i < out.record.objects.size(); ++i) {
        const std::string& name = out.record.objects[i];
        if (!applib::checkObjectName(name, applicationLine != 0 ? out.record.application : name, &why))
            faults.push_back({objectLines[i], why});
    }
    if (applicationLine == 0) faults.push_back({kWholeText, "no application line"});
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.line < b.line; });
    for (const Fault& fault : faults)
        errors->push_back(fault.line == kWholeText ? fault.text : atLine(fault.line) + fault.text);
    if (!errors->empty()) return false;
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
