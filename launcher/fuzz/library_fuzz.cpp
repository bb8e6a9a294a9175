// Fuzz target of the application library reader: the input is a file as
// apppack inspect and the runtime read it. The library is looked for behind
// an image (an input that is one) and read at the file's start (so that
// inputs need no image in front). What the reader accepts must hold up: the
// entries' data lie inside the file, a record that decodes keeps to the
// naming rules, encodes back to the same bytes, and prints as a description
// that parses back to it -- when the description format can hold its names:
// it drops blanks around a value, and the naming rules let a name begin
// with one (a library that apppack itself cannot make).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "launcher/library/image.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"
#include "testbed/support/host/fuzz_check.h"
#include "tools/apppack/description.h"

namespace {

bool blankAtAnEnd(const std::string& name) { return name.front() == ' ' || name.back() == ' '; }

// True when no name of the entry begins or ends with a blank.
bool describable(const std::string& entry, const applib::DirectoryRecord& record) {
    if (blankAtAnEnd(entry) || blankAtAnEnd(record.application)) return false;
    for (const std::string& name : record.libraries)
        if (blankAtAnEnd(name)) return false;
    for (const std::string& name : record.objects)
        if (blankAtAnEnd(name)) return false;
    return true;
}

void readAt(const uint8_t* data, size_t size, uint32_t start) {
    applib::LibraryContents contents;
    std::string error;
    if (!applib::readLibrary(data, size, start, &contents, &error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(contents.end <= size);
    for (const applib::LibraryEntry& entry : contents.entries) {
        FUZZ_CHECK(entry.data.size() == entry.length);
        FUZZ_CHECK(applib::checkEntryName(entry.name, &error));
        applib::DirectoryRecord record;
        if (!applib::decodeRecord(entry.data.data(), entry.data.size(), &record, &error)) continue;
        FUZZ_CHECK(applib::checkRecord(record, &error));
        std::vector<uint8_t> again;
        FUZZ_CHECK(applib::encodeRecord(record, &again, &error) && again == entry.data);
        if (!describable(entry.name, record)) continue;
        Description printed{entry.name, record};
        Description parsed;
        std::vector<std::string> errors;
        FUZZ_CHECK(parseDescription(formatDescription(printed), &parsed, &errors));
        FUZZ_CHECK(parsed.entry == entry.name && parsed.record.application == record.application &&
                   parsed.record.libraries == record.libraries && parsed.record.objects == record.objects);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t start = 0;
    std::string error;
    if (applib::findLibrary(data, size, &start, &error)) readAt(data, size, start);
    readAt(data, size, 0);
    return 0;
}
