// Encoding, decoding and checking the directory record.
#include "launcher/library/record.h"

#include <stdio.h>
#include <string.h>

namespace applib {

namespace {

// Holds names to the naming rules and turns a DirectoryRecord into bytes and back. encodeRecord
// checks the record first and then appends its fields; decodeRecord walks the same layout with a
// Cursor and runs the same checkRecord on the result, so both directions hold a record to the same
// rules. The name checks build on checkText, and a failed check puts its message in error and
// returns false. quoted makes a name fit to appear in such a message.
bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Folds only the text to lower case, so the suffix has to be passed in lower case: App.EXE ends in
// .exe.
bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    if (text.size() <= n) return false;  // the suffix alone is no name
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool checkNamed(const char* what, const std::string& name, const char* suffix, std::string* error) {
    if (!checkText(what, name, error)) return false;
    if (!endsWith(name, suffix))
        return fail(error, std::string(what) + " " + quoted(name) + " does not end in " + suffix);
    return true;
}

// The NUL is the only mark between names; checkText refuses control characters, so none can occur
// inside a checked name.
void appendText(std::vector<uint8_t>* data, const std::string& text) {
    data->insert(data->end(), text.begin(), text.end());
    data->push_back(0);
}

// Low byte first, as Cursor::count reads it: 300 (0x012C) becomes 2C 01. Higher bits would be
// lost, which the kMaxNames limit in checkRecord prevents.
void append16(std::vector<uint8_t>* data, size_t value) {
    data->push_back(uint8_t(value));
    data->push_back(uint8_t(value >> 8));
}

// Reads the record's fields in order, refusing to step past its end.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at;

    bool text(const char* what, std::string* out, std::string* error) {
        // at may equal size when the fields have used up the record, and then nothing is left to
        // search. It does not pass size, because a NUL that is found lies below size and at moves
        // just behind it.
        const void* nul = at < size ? memchr(data + at, 0, size - at) : nullptr;
        if (nul == nullptr) {
            char message[128];
            snprintf(message, sizeof message,
                     "record: the %s at byte %u has no terminating NUL before the record's end", what, unsigned(at));
            return fail(error, message);
        }
        size_t end = static_cast<const uint8_t*>(nul) - data;
        out->assign(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
        return true;
    }
    bool count(const char* what, size_t* out, std::string* error) {
        if (size - at < 2) return fail(error, std::string("record: it ends before the count of ") + what);
        *out = size_t(data[at] | (data[at + 1] << 8));
        at += 2;
        // This also limits the resize in decodeRecord, which makes room for all the names before
        // reading one.
        if (*out > size - at) {  // every name takes one byte at least
            char message[128];
            snprintf(message, sizeof message, "record: it counts %u %s, but only %u bytes remain", unsigned(*out), what,
                     unsigned(size - at));
            return fail(error, message);
        }
        return true;
    }
};

}  // namespace

namespace {

void appendQuoted(std::string* out, const std::string& text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        // As a plain char, a byte such as 0xE9 could be negative and come out sign-extended
        // instead of as \xe9. Quotes and backslashes are escaped too, so a text cannot seem to end
        // early.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            *out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            *out += hex;
        }
    }
}

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    if (text.size() <= kQuoteLimit) {
        appendQuoted(&out, text, 0, text.size());
        return out + "\"";
    }
    // Its beginning and its end (where a wrong suffix shows), and its length.
    appendQuoted(&out, text, 0, kQuoteHead);
    out += "...";
    // Head and tail cannot overlap, as 40 + 16 is below the limit of 64. A text of 65 bytes shows
    // bytes 0 to 39 and 49 to 64.
    appendQuoted(&out, text, text.size() - kQuoteTail, text.size());
    return out + "\" (" + std::to_string(text.size()) + " bytes)";
}

bool checkText(const char* what, const std::string& text, std::string* error) {
    if (text.empty()) return fail(error, std::string(what) + " is empty");
    for (unsigned char c : text) {
        if (c >= 0x80) return fail(error, std::string(what) + " " + quoted(text) + " is not ASCII");
        if (c < 0x20 || c == 0x7F)
            return fail(error, std::string(what) + " " + quoted(text) + " holds a control character");
    }
    return true;
}

bool checkEntryName(const std::string& name, std::string* error) {
    if (!checkNamed("entry name", name, ".exe", error)) return false;
    if (name.find_first_of("\\/:") != std::string::npos)
        return fail(error, "entry name " + quoted(name) + " is not a plain file name");
    return true;
}

bool checkApplicationName(const std::string& name, std::string* error) {
    return checkNamed("application name", name, ".apl", error);
}

bool checkLibraryName(const std::string& name, std::string* error) {
    return checkNamed("library name", name, ".qvd", error);
}

bool checkObjectName(const std::string& name, const std::string& application, std::string* error) {
    if (!checkText("object name", name, error)) return false;
    size_t n = name.size();
    // The length test comes first, since n - 4 would wrap for a shorter name. Five is one
    // character, the dot and three letters, as in a.frm.
    if (n < 5 || name[n - 4] != '.' || !isLetter(name[n - 3]) || !isLetter(name[n - 2]) || !isLetter(name[n - 1]))
        return fail(error, "object name " + quoted(name) + " is not a name, a dot and a three-letter kind");
    if (name.compare(n - 3, 3, "apl") == 0 && name != application)
        return fail(error, "object " + quoted(name) + " of kind apl is not the application " + quoted(application));
    return true;
}

// The application name is checked first because checkObjectName compares objects of kind apl with
// it. The counts are limited here because append16 would cut them to 16 bits.
bool checkRecord(const DirectoryRecord& record, std::string* error) {
    if (!checkApplicationName(record.application, error)) return false;
    if (record.libraries.size() > kMaxNames) {
        char message[128];
        snprintf(message, sizeof message, "%u library names do not fit the record's 16-bit count (at most %u)",
                 unsigned(record.libraries.size()), unsigned(kMaxNames));
        return fail(error, message);
    }
    if (record.objects.size() > kMaxNames) {
        char message[128];
        snprintf(message, sizeof message, "%u object names do not fit the record's 16-bit count (at most %u)",
                 unsigned(record.objects.size()), unsigned(kMaxNames));
        return fail(error, message);
    }
    for (const std::string& name : record.libraries)
        if (!checkLibraryName(name, error)) return false;
    for (const std::string& name : record.objects)
        if (!checkObjectName(name, record.application, error)) return false;
    return true;
}

bool encodeRecord(const DirectoryRecord& record, std::vector<uint8_t>* data, std::string* error) {
    if (!checkRecord(record, error)) return false;
    data->clear();
    data->push_back(kRecordVersion);
    appendText(data, record.application);
    append16(data, record.libraries.size());
    for (const std::string& name : record.libraries) appendText(data, name);
    append16(data, record.objects.size());
    for (const std::string& name : record.objects) appendText(data, name);
    return true;
}

bool decodeRecord(const uint8_t* data, size_t size, DirectoryRecord* record, std::string* error) {
    if (size == 0) return fail(error, "record: it is empty");
    if (data[0] != kRecordVersion) {
        char message[96];
        snprintf(message, sizeof message, "record: it starts with %u, not with the record version %u", data[0],
                 kRecordVersion);
        return fail(error, message);
    }
    // Starts at byte 1, behind the version byte tested above.
    Cursor cursor{data, size, 1};
    DirectoryRecord out;
    size_t count = 0;
    if (!cursor.text("application name", &out.application, error)) return false;
    if (!cursor.count("library names", &count, error)) return false;
    out.libraries.resize(count);
    for (std::string& name : out.libraries)
        if (!cursor.text("library name", &name, error)) return false;
    if (!cursor.count("object names", &count, error)) return false;
    out.objects.resize(count);
    for (std::string& name : out.objects)
        if (!cursor.text("object name", &name, error)) return false;
    if (cursor.at != size) {
        char message[128];
        snprintf(message, sizeof message, "record: %u bytes follow its last object name", unsigned(size - cursor.at));
        return fail(error, message);
    }
    // The Cursor only splits the bytes, so an empty or wrongly ended name gets this far;
    // checkRecord refuses it here, before record is written.
    std::string why;
    if (!checkRecord(out, &why)) return fail(error, "record: " + why);
    *record = out;
    return true;
}

}  // namespace applib
