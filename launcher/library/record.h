// The application's directory record, the data of the library's entry: the
// application object's name, the library file names and the object names,
// with the naming rules that writer and reader both hold it to.
//
// Encoded: the record version 1 (one byte), the application name, a 16-bit
// count and that many library names, a 16-bit count and that many object
// names; every name NUL-terminated ASCII.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace applib {

const uint8_t kRecordVersion = 1;
const size_t kMaxNames = 0xFFFF;  // what a 16-bit count can say

struct DirectoryRecord {
    std::string application;             // "name.apl"
    std::vector<std::string> libraries;  // "name.qvd"
    std::vector<std::string> objects;    // "name.kkk", a three-letter kind
};

// The naming rules: every name non-empty printable ASCII; the application
// ends in ".apl", each library in ".qvd", each object is a name, a dot and a
// three-letter kind, and an object of kind "apl" is the application itself;
// at most 65535 libraries and 65535 objects.
bool checkRecord(const DirectoryRecord& record, std::string* error);

// The rules for one name, as checkRecord applies them: the application's,
// a library's, and an object's (whose kind apl is only the application
// `application` itself).
bool checkApplicationName(const std::string& name, std::string* error);
bool checkLibraryName(const std::string& name, std::string* error);
bool checkObjectName(const std::string& name, const std::string& application, std::string* error);

// The entry's name: a file name (no folder) ending in ".exe", printable ASCII.
bool checkEntryName(const std::string& name, std::string* error);

// Printable ASCII and not empty; `what` names the text in the message.
bool checkText(const char* what, const std::string& text, std::string* error);

bool encodeRecord(const DirectoryRecord& record, std::vector<uint8_t>* data, std::string* error);
bool decodeRecord(const uint8_t* data, size_t size, DirectoryRecord* record, std::string* error);

// A text as it may appear in a message: in double quotes, bytes outside
// printable ASCII as \xNN; a text longer than kQuoteLimit bytes is cut to its
// first kQuoteHead and last kQuoteTail bytes around "...", followed by its
// length, as in "abc...xyz.exe" (1048576 bytes).
const size_t kQuoteLimit = 64;
const size_t kQuoteHead = 40;
const size_t kQuoteTail = 16;
std::string quoted(const std::string& text);

}  // namespace applib
