// Reads and checks the application library. Every block that the library
// uses is marked once, so a chain that comes back to a block, or runs into
// the header, free-space or node blocks, is found at once and no input can
// make the reader go round in circles.
#include <stdarg.h>
#include <stdio.h>

#include "launcher/library/format.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"

namespace applib {

namespace {

// Turns the raw bytes of a file into LibraryContents, or into one message that says what is wrong.
// readLibrary runs a Reader, whose read() sizes the block map, marks the fixed blocks, goes
// through header, free-space chain and node, and then follows each entry's data chain. These steps
// share use_, so their order matters: the free list is taken in before data blocks are claimed,
// and the two are compared at the end. A pointer from the file goes through locate before the
// block it names is read. The first failed check ends the reading through fail.
enum BlockUse : uint8_t { kUnused = 0, kHeaderUse, kFreeSpaceUse, kNodeUse, kDataUse, kListedFree };

const char* useName(uint8_t use) {
    switch (use) {
        case kHeaderUse: return "header";
        case kFreeSpaceUse: return "free-space";
        case kNodeUse: return "node";
        case kDataUse: return "data";
        default: return "unused";
    }
}

std::string signatureText(const uint8_t* p) { return quoted(std::string(reinterpret_cast<const char*>(p), 4)); }

// Holds the state of one pass over one library. It borrows the file bytes and the error string, so
// both must outlive it, and error must not be null because fail writes through it.
class Reader {
public:
    Reader(const uint8_t* file, size_t size, uint32_t start, std::string* error)
        : file_(file), size_(size), start_(start), error_(error) {}

    bool read(LibraryContents* contents);

private:
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool locate(const char* what, uint32_t pointer, size_t* index);
    bool readHeader(LibraryContents* contents);
    bool readFreeSpace();
    bool readNode(LibraryContents* contents);
    bool readEntry(const uint8_t* node, uint32_t at, uint32_t end, LibraryEntry* entry, uint32_t* next);
    bool readData(LibraryEntry* entry);
    // Claims a block and moves endBlock_ up if the block lies beyond those claimed so far. Blocks
    // on the free list are set in use_ directly instead, so free blocks at the tail do not count
    // towards the library's end.
    void mark(size_t index, uint8_t use) {
        use_[index] = use;
        if (index + 1 > endBlock_) endBlock_ = index + 1;
    }

    const uint8_t* file_;
    size_t size_;
    uint32_t start_;
    std::string* error_;
    size_t blocks_ = 0;
    // One past the highest block claimed, not a count of claimed blocks: marking blocks 0 to 5 and
    // then 9 gives 10.
    size_t endBlock_ = 0;
    std::vector<uint8_t> use_;        // what each block of the library holds
    std::vector<size_t> listedFree_;  // blocks the free-space record lists
};

// Formats the message into the caller's error string and returns false, so that a check can report
// and leave in one statement. Text beyond 319 characters is cut.
bool Reader::fail(const char* format, ...) {
    char text[320];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *error_ = text;
    return false;
}

// A pointer names a whole block of the library, at a block boundary.
bool Reader::locate(const char* what, uint32_t pointer, size_t* index) {
    // Must come first: the subtractions below are unsigned and would wrap for a pointer in front
    // of the library.
    if (pointer < start_)
        return fail("the %s 0x%x points before the library, which starts at 0x%x", what, unsigned(pointer),
                    unsigned(start_));
    if (pointer >= size_)
        return fail("the %s 0x%x lies outside the file of %u bytes", what, unsigned(pointer), unsigned(size_));
    if ((pointer - start_) % kBlockSize != 0)
        return fail("the %s 0x%x is not at a block boundary of the library", what, unsigned(pointer));
    // Added in 64 bits, since a pointer near 4 GiB plus a block would wrap in 32. Passing this
    // check also puts the index below blocks_, so callers can use it on use_ directly. With
    // 512-byte blocks and start_ 0x400, pointer 0x800 gives index 2.
    if (uint64_t(pointer) + kBlockSize > size_)
        return fail("the %s 0x%x names a block that the file's end (at %u bytes) cuts short", what, unsigned(pointer),
                    unsigned(size_));
    *index = (pointer - start_) / kBlockSize;
    return true;
}

bool Reader::read(LibraryContents* contents) {
    if (start_ % kBlockSize != 0) return fail("the library starts at 0x%x, not at a multiple of 512", unsigned(start_));
    // A start beyond the file is tested first, because size_ - start_ would wrap to a huge number
    // and pass. The fixed blocks can be read without further bounds checks after this.
    if (start_ > size_ || size_ - start_ < kFirstDataAt)
        return fail("the library is cut short: the file holds %u of the %u bytes of its header, free-space and "
                    "node blocks",
                    unsigned(start_ > size_ ? 0 : size_ - start_), unsigned(kFirstDataAt));
    blocks_ = (size_ - start_) / kBlockSize;
    use_.assign(blocks_, kUnused);
    mark(kHeaderAt / kBlockSize, kHeaderUse);
    mark(kFreeSpaceAt / kBlockSize, kFreeSpaceUse);
    for (uint32_t at = kNodeAt; at < kFirstDataAt; at += kBlockSize) mark(at / kBlockSize, kNodeUse);

    contents->start = start_;
    // readNode supplies the entries for the loop below. readFreeSpace has to be done by then as
    // well, so that the data chains meet a map in which every free-space block is marked.
    if (!readHeader(contents) || !readFreeSpace() || !readNode(contents)) return false;
    // The header must carry the newest time stamp among the entries: entries stamped 100 and 250
    // need a header of 250.
    uint32_t latest = 0;
    for (LibraryEntry& entry : contents->entries) {
        if (!readData(&entry)) return false;
        if (entry.timeStamp > latest) latest = entry.timeStamp;
    }
    // A data chain may claim a block on the free list, since readData lets kListedFree pass and
    // mark overwrites it. The contradiction can be seen only here, once all chains have been
    // walked.
    for (size_t index : listedFree_)
        if (use_[index] == kDataUse)
            return fail("the free-space record lists the block at 0x%x, which holds an entry's data",
                        unsigned(start_ + index * kBlockSize));
    if (contents->timeStamp != latest) {
        if (contents->entries.size() == 1)
            return fail("the header's time stamp %u differs from the entry's time stamp %u",
                        unsigned(contents->timeStamp), unsigned(latest));
        return fail("the header's time stamp %u differs from the latest entry's time stamp %u",
                    unsigned(contents->timeStamp), unsigned(latest));
    }
    // Bytes of the file behind the last claimed block are left out. With start_ 0x400 and
    // endBlock_ 10 the end is 0x400 + 0x1400 = 0x1800.
    contents->end = uint32_t(start_ + endBlock_ * kBlockSize);
    return true;
}

bool Reader::readHeader(LibraryContents* contents) {
    const uint8_t* header = file_ + start_ + kHeaderAt;
    if (!hasBytes(header, kHeaderSignature, kSignatureSize))
        return fail("the header block's signature is %s, not \"%s\"", signatureText(header).c_str(), kHeaderSignature);
    if (!hasBytes(header + kHeaderProduct, kProductName, kProductNameSize))
        return fail("the header block does not carry the product name \"%s\"", kProductName);
    if (!hasBytes(header + kHeaderVersion, kFormatVersion, kVersionSize))
        return fail("the header block's format version is %s, not \"%s\"",
                    signatureText(header + kHeaderVersion).c_str(), kFormatVersion);
    contents->timeStamp = get32(header + kHeaderTime);
    return true;
}

// Follows the chain from the fixed first block until a next pointer of 0. Each further block is
// marked before it is read and a marked one is refused, so the loop takes at most one turn per
// block of the library.
bool Reader::readFreeSpace() {
    uint32_t at = start_ + kFreeSpaceAt;
    for (;;) {
        const uint8_t* block = file_ + at;
        if (!hasBytes(block, kFreeSpaceSignature, kSignatureSize))
            return fail("the free-space block at 0x%x has the signature %s, not \"%s\"", unsigned(at),
                        signatureText(block).c_str(), kFreeSpaceSignature);
        uint32_t count = get32(block + kFreeCount);
        if (count > kFreeListMax)
            return fail("the free-space block at 0x%x lists %u free blocks, more than the %u it has room for",
                        unsigned(at), unsigned(count), unsigned(kFreeListMax));
        for (uint32_t i = 0; i < count; ++i) {
            size_t index = 0;
            if (!locate("free block pointer", get32(block + kFreeList + 4 * i), &index)) return false;
            // A block listed twice passes, as kListedFree is accepted here; a header, free-space
            // or node block does not.
            if (use_[index] != kUnused && use_[index] != kListedFree)
                return fail("the free-space record lists the %s block at 0x%x as free", useName(use_[index]),
                            unsigned(start_ + index * kBlockSize));
            use_[index] = kListedFree;
            listedFree_.push_back(index);
        }
        uint32_t next = get32(block + kFreeNext);
        if (next == 0) return true;
        size_t index = 0;
        if (!locate("free-space block pointer", next, &index)) return false;
        if (use_[index] == kFreeSpaceUse)
            return fail("the chain of free-space blocks loops back to 0x%x", unsigned(next));
        if (use_[index] != kUnused)
            return fail("the free-space block pointer 0x%x names the %s block", unsigned(next), useName(use_[index]));
        mark(index, kFreeSpaceUse);
        at = next;
    }
}

bool Reader::readNode(LibraryContents* contents) {
    const uint8_t* node = file_ + start_ + kNodeAt;
    if (!hasBytes(node, kNodeSignature, kSignatureSize))
        return fail("the node block's signature is %s, not \"%s\"", signatureText(node).c_str(), kNodeSignature);
    const uint32_t pointers[] = {get32(node + kNodePointer1), get32(node + kNodePointer2), get32(node + kNodePointer3)};
    for (uint32_t pointer : pointers)
        if (pointer != 0)
            return fail("the node block points to a further node block at 0x%x; a library of one node block is "
                        "expected",
                        unsigned(pointer));
    uint32_t free = get16(node + kNodeFree);
    if (free > kNodeEntrySpace)
        return fail("the node block says %u bytes are free, more than the %u it has for entries", unsigned(free),
                    unsigned(kNodeEntrySpace));
    // Entries are packed from kNodeEntries on, with the free bytes behind them: if 100 bytes are
    // free, end lies 100 bytes before the end of the entry space. The check above keeps this
    // subtraction from wrapping.
    uint32_t end = kNodeEntries + (kNodeEntrySpace - free);
    // readEntry moves at forward by an entry head and at least one name byte, and not beyond end,
    // so the loop stops exactly at end.
    for (uint32_t at = kNodeEntries; at < end;) {
        LibraryEntry entry;
        if (!readEntry(node, at, end, &entry, &at)) return false;
        contents->entries.push_back(entry);
    }
    uint32_t count = get16(node + kNodeEntryCount);
    if (count != contents->entries.size())
        return fail("the node block counts %u entries, but its used bytes hold %u", unsigned(count),
                    unsigned(contents->entries.size()));
    if (contents->entries.empty()) return fail("the library holds no entry");
    contents->nodeFree = free;
    return true;
}

bool Reader::readEntry(const uint8_t* node, uint32_t at, uint32_t end, LibraryEntry* entry, uint32_t* next) {
    const uint8_t* e = node + at;
    if (end - at < kEntryHeadSize)
        return fail("the entry at node byte %u runs past the node block's used bytes (%u)", unsigned(at),
                    unsigned(end));
    if (!hasBytes(e, kEntrySignature, kSignatureSize))
        return fail("the entry at node byte %u has the signature %s, not \"%s\"", unsigned(at),
                    signatureText(e).c_str(), kEntrySignature);
    if (!hasBytes(e + kEntryVersion, kFormatVersion, kVersionSize))
        return fail("the entry at node byte %u has the format version %s, not \"%s\"", unsigned(at),
                    signatureText(e + kEntryVersion).c_str(), kFormatVersion);
    uint32_t nameLength = get16(e + kEntryNameLength);
    // At least kEntryHeadSize bytes remain here, so the subtraction cannot wrap. Zero is refused
    // because the length counts the terminating NUL, and nameLength - 1 serves as an index next.
    if (nameLength == 0 || nameLength > end - at - kEntryHeadSize)
        return fail("the entry at node byte %u has a name length of %u, which does not fit the node block's used "
                    "bytes",
                    unsigned(at), unsigned(nameLength));
    const char* name = reinterpret_cast<const char*>(e + kEntryName);
    // The last byte must be the NUL and no earlier byte may be one. For app.exe the stored length
    // is 8: byte 7 is 0, and the seven before it become the name.
    if (name[nameLength - 1] != 0 || memchr(name, 0, nameLength - 1) != nullptr)
        return fail("the name of the entry at node byte %u does not end with its one NUL at its length %u",
                    unsigned(at), unsigned(nameLength));
    entry->name.assign(name, nameLength - 1);
    std::string why;
    if (!checkEntryName(entry->name, &why)) return fail("the entry at node byte %u: %s", unsigned(at), why.c_str());
    uint32_t flags = get16(e + kEntryFlags);
    if (flags != 0)
        return fail("the entry %s has the flags 0x%x; none is defined", entry->name.c_str(), unsigned(flags));
    entry->firstData = get32(e + kEntryFirstData);
    entry->length = get32(e + kEntryLength);
    entry->timeStamp = get32(e + kEntryTime);
    *next = at + kEntryHeadSize + nameLength;
    return true;
}

bool Reader::readData(LibraryEntry* entry) {
    const char* name = entry->name.c_str();
    if (entry->length == 0) {
        if (entry->firstData != 0)
            return fail("the entry %s has no data, but a data pointer 0x%x", name, unsigned(entry->firstData));
        return true;
    }
    // Bounds the length by what the whole library could hold before reserve uses it, so a wrong
    // length in a small file cannot ask for gigabytes.
    if (uint64_t(entry->length) > uint64_t(blocks_) * kDataBytesPerBlock)
        return fail("the entry %s says its data is %u bytes long, more than the library's %u blocks can hold: the "
                    "length disagrees with the file",
                    name, unsigned(entry->length), unsigned(blocks_));
    entry->data.reserve(entry->length);
    uint32_t pointer = entry->firstData;
    uint32_t last = 0;
    while (entry->data.size() < entry->length) {
        if (pointer == 0)
            return fail("the data chain of the entry %s ends early: it holds %u of the entry's %u bytes", name,
                        unsigned(entry->data.size()), unsigned(entry->length));
        size_t index = 0;
        if (!locate("data block pointer", pointer, &index)) return false;
        // The mark may come from this chain or from an earlier entry's, so two entries cannot
        // share a block either.
        if (use_[index] == kDataUse)
            return fail("the data chain of the entry %s loops: the block at 0x%x comes again", name, unsigned(pointer));
        if (use_[index] != kUnused && use_[index] != kListedFree)
            return fail("the data chain of the entry %s runs into the %s block at 0x%x", name, useName(use_[index]),
                        unsigned(pointer));
        const uint8_t* block = file_ + pointer;
        if (!hasBytes(block, kDataSignature, kSignatureSize))
            return fail("the data block at 0x%x has the signature %s, not \"%s\"", unsigned(pointer),
                        signatureText(block).c_str(), kDataSignature);
        uint32_t count = get16(block + kDataCount);
        uint32_t remaining = entry->length - uint32_t(entry->data.size());
        if (count > kDataBytesPerBlock)
            return fail("the data block at 0x%x says it holds %u bytes, more than the %u a block has room for",
                        unsigned(pointer), unsigned(count), unsigned(kDataBytesPerBlock));
        if (count > remaining)
            return fail("the data block at 0x%x holds %u bytes, but only %u of the entry %s's %u remain: the length "
                        "disagrees",
                        unsigned(pointer), unsigned(count), unsigned(remaining), name, unsigned(entry->length));
        entry->data.insert(entry->data.end(), block + kDataBytes, block + kDataBytes + count);
        // Needed even when count is 0: such a block adds nothing to the data, so only the mark
        // keeps a ring of them from going round forever.
        mark(index, kDataUse);
        ++entry->dataBlocks;
        last = pointer;
        pointer = get32(block + kDataNext);
    }
    if (pointer != 0)
        return fail("the last data block of the entry %s (at 0x%x) points on to 0x%x instead of ending the chain "
                    "with 0",
                    name, unsigned(last), unsigned(pointer));
    return true;
}

}  // namespace

// Reads into a local object and copies it over on success only, so a failed call leaves contents
// as it was and sets just the error.
bool readLibrary(const uint8_t* file, size_t size, uint32_t start, LibraryContents* contents, std::string* error) {
    LibraryContents out;
    Reader reader(file, size, start, error);
    if (!reader.read(&out)) return false;
    *contents = out;
    return true;
}

}  // namespace applib
