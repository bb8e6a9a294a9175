// Reads just enough of a 32-bit PE file's headers to find where its last
// section ends; every offset is checked against the file's size first.
#include "launcher/library/image.h"

#include <stdio.h>

#include "launcher/library/format.h"

namespace applib {

namespace {

// The 64 bytes include the four-byte PE offset at 0x3C (60 + 4 = 64), so one check against this
// size covers reading that field too.
const uint32_t kDosHeaderSize = 64;
const uint32_t kPeOffsetField = 0x3C;
const uint32_t kFileHeaderSize = 20;
const uint32_t kSectionHeaderSize = 40;
const uint16_t kMachineI386 = 0x14C;
const uint16_t kOptionalMagic32 = 0x10B;
const uint16_t kFileDll = 0x2000;
const uint16_t kFileExecutable = 0x0002;

// Returns false so that a check can report and leave in one statement. The text is copied into the
// string, which lets callers pass a local buffer; error must not be null.
bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

}  // namespace

// The checks follow the order of the headers, each proving that the bytes read next lie inside the
// file, so they can't be reordered freely. The layout is written only on success.
bool readImageLayout(const uint8_t* file, size_t size, ImageLayout* layout, std::string* error) {
    if (size < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z')
        return fail(error, "not a Windows executable (no MZ header)");
    // Held in 64 bits so that the sum below can't wrap: an offset of 0xFFFFFFFF plus 24 would
    // become 23 in 32 bits and pass the check.
    uint64_t pe = get32(file + kPeOffsetField);
    if (pe + 4 + kFileHeaderSize > size) {
        char text[128];
        snprintf(text, sizeof text, "the image is cut short: the file ends at %u bytes, before its PE header at 0x%x",
                 unsigned(size), unsigned(pe));
        return fail(error, text);
    }
    if (!hasBytes(file + pe, "PE\0\0", 4)) return fail(error, "not a PE image (no PE signature)");
    const uint8_t* header = file + pe + 4;
    uint16_t machine = get16(header);
    uint16_t sections = get16(header + 2);
    uint16_t optionalSize = get16(header + 16);
    uint16_t characteristics = get16(header + 18);
    if (machine != kMachineI386) {
        char text[96];
        snprintf(text, sizeof text, "not a 32-bit image (machine 0x%04x, not i386)", machine);
        return fail(error, text);
    }
    uint64_t optional = pe + 4 + kFileHeaderSize;
    // A declared size below 2 skips this check and is refused by the next one before the magic is
    // read. Past both, the magic's two bytes are known to be in the file.
    if (optionalSize >= 2 && optional + optionalSize > size) {
        char text[128];
        snprintf(text, sizeof text, "the image is cut short: the file ends at %u bytes, within its optional header",
                 unsigned(size));
        return fail(error, text);
    }
    if (optionalSize < 2 || get16(file + optional) != kOptionalMagic32)
        return fail(error, "not a 32-bit image (no PE32 optional header)");
    if ((characteristics & kFileExecutable) == 0) return fail(error, "not an executable image");
    if (sections == 0) return fail(error, "the image has no sections");
    // The section table starts after the optional header's declared size, not after a fixed one.
    uint64_t table = optional + optionalSize;
    if (table + uint64_t(sections) * kSectionHeaderSize > size)
        return fail(error, "the image is cut short: its section table runs past the end of the file");
    uint64_t end = 0;
    // Takes the furthest end instead of the last table row's, as rows need not follow file order.
    // Raw data at 0x400 of size 0x200 and at 0x600 of size 0x400 give 0xA00. Sections without raw
    // data are skipped, so their offset can't push the end out.
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* s = file + table + uint64_t(i) * kSectionHeaderSize;
        uint64_t rawSize = get32(s + 16);
        uint64_t rawAt = get32(s + 20);
        if (rawSize == 0) continue;
        if (rawAt + rawSize > end) end = rawAt + rawSize;
    }
    if (end == 0) return fail(error, "the image's sections hold no data");
    if (end > size) return fail(error, "the image is cut short: its last section runs past the end of the file");
    layout->imageEnd = uint32_t(end);
    layout->isDll = (characteristics & kFileDll) != 0;
    return true;
}

// Needs 4 + 12 = 16 bytes from the position on. Testing the position first keeps the subtraction
// from wrapping.
bool startsLibrary(const uint8_t* file, size_t size, size_t at) {
    if (at > size || size - at < kSignatureSize + kProductNameSize) return false;
    return hasBytes(file + at, kHeaderSignature, kSignatureSize) &&
           hasBytes(file + at + kHeaderProduct, kProductName, kProductNameSize);
}

// One mark is enough, and each is tested only if the remaining bytes reach it: the free-space
// signature needs 516, the node's 1028. A position at the very end of the file gives false.
bool looksLikeLibrary(const uint8_t* file, size_t size, size_t at) {
    if (at > size) return false;
    size_t left = size - at;
    const uint8_t* p = file + at;
    return (left >= kSignatureSize && hasBytes(p, kHeaderSignature, kSignatureSize)) ||
           (left >= kHeaderProduct + kProductNameSize &&
            hasBytes(p + kHeaderProduct, kProductName, kProductNameSize)) ||
           (left >= kFreeSpaceAt + kSignatureSize && hasBytes(p + kFreeSpaceAt, kFreeSpaceSignature, kSignatureSize)) ||
           (left >= kNodeAt + kSignatureSize && hasBytes(p + kNodeAt, kNodeSignature, kSignatureSize));
}

// Sets start only on success; each refusal leaves its reason in error.
bool findLibrary(const uint8_t* file, size_t size, uint32_t* start, std::string* error) {
    ImageLayout layout;
    if (!readImageLayout(file, size, &layout, error)) return false;
    // An end at 0xA00 is five blocks and passes, while 0xA10 is refused.
    if (layout.imageEnd % kBlockSize != 0) {
        char text[128];
        snprintf(text, sizeof text, "the image ends at 0x%x, not at a multiple of 512, so no library can follow it",
                 unsigned(layout.imageEnd));
        return fail(error, text);
    }
    // readImageLayout has ensured that the end is not beyond the file, so equality means nothing
    // follows. It gets its own message, apart from foreign data or a tail under 16 bytes, which
    // the next check refuses.
    if (layout.imageEnd == size) return fail(error, "no application library behind the image");
    if (!startsLibrary(file, size, layout.imageEnd)) {
        char text[128];
        snprintf(text, sizeof text, "the data behind the image (at 0x%x) is not a library: no \"HDR*%s\" header",
                 unsigned(layout.imageEnd), kProductName);
        return fail(error, text);
    }
    *start = layout.imageEnd;
    return true;
}

}  // namespace applib
