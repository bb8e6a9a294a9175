// Fuzz target of the application library reader: the input is a file as
// apppack inspect and the runtime read it. The library is looked for behind
// an image (an input that is one) and read at the file's start (so that
// inputs need no image in front). What the reader accepts must hold up: the
// entries' data lie inside the file, a record that decodes keeps to the
// naming rules, encodes back to the same bytes, and prints as a description
// that parses back to it.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "launcher/library/image.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"
#include "tools/apppack/description.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

void readAt(const uint8_t* data, size_t size, uint32_t start) {
    applib::LibraryContents contents;
    std::string error;
    if (!applib::readLibrary(data, size, start, &contents, &error)) {
        check(!error.empty());
        return;
    }
    check(contents.end <= size);
    for (const applib::LibraryEntry& entry : contents.entries) {
        check(entry.data.size() == entry.length);
        check(applib::checkEntryName(entry.name, &error));
        applib::DirectoryRecord record;
        if (!applib::decodeRecord(entry.data.data(), entry.data.size(), &record, &error)) continue;
        check(applib::checkRecord(record, &error));
        std::vector<uint8_t> again;
        check(applib::encodeRecord(record, &again, &error) && again == entry.data);
        Description printed{entry.name, record};
        Description parsed;
        check(parseDescription(formatDescription(printed), &parsed, &error));
        check(parsed.entry == entry.name && parsed.record.application == record.application &&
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
