// Writes the application library's blocks for a given start offset.
#include <stdio.h>

#include "launcher/library/format.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"

namespace applib {

namespace {

// Lays a whole library out in memory: header, empty free-space block, one node, then each entry's
// data blocks back to back. writeLibrary first runs its checks and adds up the sizes, and touches
// the output only after the last check has passed, so a refused call leaves library unchanged.
bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Rounds up: one byte more than a block holds gives 2 blocks, and no data gives 0.
uint64_t blocksFor(size_t length) { return (uint64_t(length) + kDataBytesPerBlock - 1) / kDataBytesPerBlock; }

}  // namespace

bool writeLibrary(uint32_t start, const std::vector<EntryData>& entries, uint32_t timeStamp,
                  std::vector<uint8_t>* library, std::string* error) {
    char message[160];
    if (start % kBlockSize != 0) {
        snprintf(message, sizeof message, "the library cannot start at 0x%x, which is not a multiple of 512",
                 unsigned(start));
        return fail(error, message);
    }
    if (entries.empty()) return fail(error, "a library holds one entry at least");
    uint64_t listSize = 0;
    uint64_t blocks = kFirstDataAt / kBlockSize;
    for (const EntryData& entry : entries) {
        if (!checkEntryName(entry.name, error)) return false;
        // The extra byte is the name's NUL, which the stored name length counts as well.
        listSize += kEntryHeadSize + entry.name.size() + 1;
        blocks += blocksFor(entry.data.size());
    }
    if (listSize > kNodeEntrySpace) {
        snprintf(message, sizeof message, "the entry list takes %u bytes, more than the %u that the node block holds",
                 unsigned(listSize), unsigned(kNodeEntrySpace));
        return fail(error, message);
    }
    // Summed in 64 bits before anything is allocated. This limit is what keeps the 32-bit casts of
    // lengths and offsets below from losing bits.
    if (uint64_t(start) + blocks * kBlockSize > 0xFFFFFFFFu)
        return fail(error, "the library would reach past 4 GiB, beyond what its 32-bit pointers can name");

    // The zeros are part of the result: the node's pointers, the free-space block's count and next
    // pointer, and the NUL behind each name are not written again.
    library->assign(size_t(blocks * kBlockSize), 0);
    uint8_t* out = library->data();

    uint8_t* header = out + kHeaderAt;
    memcpy(header, kHeaderSignature, kSignatureSize);
    memcpy(header + kHeaderProduct, kProductName, kProductNameSize);
    memcpy(header + kHeaderVersion, kFormatVersion, kVersionSize);
    put32(header + kHeaderTime, timeStamp);

    uint8_t* freeSpace = out + kFreeSpaceAt;
    memcpy(freeSpace, kFreeSpaceSignature, kSignatureSize);  // no further block, no free block listed

    uint8_t* node = out + kNodeAt;
    memcpy(node, kNodeSignature, kSignatureSize);  // the only node: its three pointers stay 0
    put16(node + kNodeFree, uint32_t(kNodeEntrySpace - listSize));
    put16(node + kNodeEntryCount, uint32_t(entries.size()));

    uint32_t entryAt = kNodeEntries;
    uint32_t blockAt = kFirstDataAt;  // from the library's start
    for (const EntryData& entry : entries) {
        uint8_t* e = node + entryAt;
        uint32_t length = uint32_t(entry.data.size());
        memcpy(e, kEntrySignature, kSignatureSize);
        memcpy(e + kEntryVersion, kFormatVersion, kVersionSize);
        put32(e + kEntryFirstData, length == 0 ? 0 : start + blockAt);
        put32(e + kEntryLength, length);
        // Every entry gets the header's own stamp, which meets the reader's rule that the header
        // equals the latest entry.
        put32(e + kEntryTime, timeStamp);
        put16(e + kEntryFlags, 0);
        put16(e + kEntryNameLength, uint32_t(entry.name.size() + 1));
        memcpy(e + kEntryName, entry.name.data(), entry.name.size());
        entryAt += uint32_t(kEntryHeadSize + entry.name.size() + 1);

        for (uint32_t taken = 0; taken < length;) {
            uint32_t count = length - taken < kDataBytesPerBlock ? length - taken : kDataBytesPerBlock;
            uint8_t* block = out + blockAt;
            bool last = taken + count == length;
            memcpy(block, kDataSignature, kSignatureSize);
            // Pointers count from the file's start, blockAt from the library's. With start 0x2000
            // and blockAt 0xC00, this block lies at file offset 0x2C00 and points on to 0x2E00.
            put32(block + kDataNext, last ? 0 : start + blockAt + kBlockSize);
            put16(block + kDataCount, count);
            memcpy(block + kDataBytes, entry.data.data() + taken, count);
            taken += count;
            blockAt += kBlockSize;
        }
    }
    return true;
}

}  // namespace applib
