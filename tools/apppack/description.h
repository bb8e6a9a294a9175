// The application description that apppack packs: a plain text file of
// "key = value" lines.
//
//   # a comment (a line whose first non-blank byte is '#'); blank lines are skipped
//   entry = sample.exe         optional, at most once: the library entry's name
//                              (default: the output file's name)
//   application = sample.apl   exactly once: the application object's name
//   library = sample.qvd       any number, in order: the library file names
//   object = w_main.win        any number, in order: the object names
//
// Keys are lower case; blanks and tabs around keys and values are dropped, so
// a value can neither begin nor end with one. Lines end in LF, CR LF or CR;
// a UTF-8 byte-order mark is skipped, UTF-16 text is refused as such.
// The inspector prints a library's record in this same form.
#pragma once

#include <string>
#include <vector>

#include "launcher/library/record.h"

struct Description {
    std::string entry;  // empty when the file names none
    applib::DirectoryRecord record;
};

// Parses a description and checks every name against the record's naming
// rules. Fails with every fault it finds, in the order of the lines, each
// message naming its line ("line 3: ..."); only a fault of the whole text
// (UTF-16, no application line) names none. What the format allows but is
// likely a slip (a library or object named twice, a blank or "=" in a name)
// is added to `warnings` when given, one message a slip.
bool parseDescription(const std::string& text, Description* description, std::vector<std::string>* errors,
                      std::vector<std::string>* warnings = nullptr);

// The description's text, in the canonical order entry, application,
// libraries, objects.
std::string formatDescription(const Description& description);
