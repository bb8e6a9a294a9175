// Reads the directory record behind a module's image for the runtime
// stand-in.
#include "testbed/qvvm90/app_record.h"

#include <vector>

#include "launcher/library/image.h"
#include "launcher/library/library.h"

namespace {

// Loads the module's whole file into memory; readApplicationRecord then locates the library in
// those bytes and decodes the record from it. The first step to fail ends the chain with false.
bool readModuleFile(HINSTANCE module, std::vector<uint8_t>* bytes, std::string* error) {
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A name that does not fit is cut and the call returns the buffer size, 261 here, so equality
    // already means failure.
    if (n == 0 || n >= sizeof path) {
        *error = "cannot name the module's file";
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    DWORD size = GetFileSize(file, nullptr);
    // Checked before the resize, so a failed size query or a file of 1 GiB or more allocates
    // nothing.
    bool ok = size != INVALID_FILE_SIZE && size < 0x40000000;
    if (ok) {
        bytes->resize(size);
        DWORD got = 0;
        // A short read counts as failure too.
        ok = ReadFile(file, bytes->data(), size, &got, nullptr) && got == size;
    }
    CloseHandle(file);
    if (!ok) *error = std::string("cannot read ") + path;
    return ok;
}

}  // namespace

bool readApplicationRecord(HINSTANCE module, ApplicationRecord* found, std::string* error) {
    std::vector<uint8_t> file;
    if (!readModuleFile(module, &file, error)) return false;
    uint32_t start = 0;
    applib::LibraryContents contents;
    if (!applib::findLibrary(file.data(), file.size(), &start, error) ||
        !applib::readLibrary(file.data(), file.size(), start, &contents, error))
        return false;
    // Only the first entry is used.
    const applib::LibraryEntry& entry = contents.entries[0];
    if (!applib::decodeRecord(entry.data.data(), entry.data.size(), &found->record, error)) return false;
    // Set last, so a failure leaves the caller's entry name unchanged.
    found->entry = entry.name;
    return true;
}
