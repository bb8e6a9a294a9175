// The block format of the application library that the launcher executable
// carries behind its image: block sizes, signatures and field offsets, and
// the little-endian field access that writer and reader share.
#pragma once

#include <stdint.h>
#include <string.h>

namespace applib {

const uint32_t kBlockSize = 512;

// Where the blocks lie, counted from the library's start.
const uint32_t kHeaderAt = 0;
const uint32_t kFreeSpaceAt = 512;
const uint32_t kNodeAt = 1024;
const uint32_t kNodeSize = 3072;  // six blocks
const uint32_t kFirstDataAt = kNodeAt + kNodeSize;

// Signatures, product name and format version (stored without a NUL).
const char kHeaderSignature[] = "HDR*";
const char kFreeSpaceSignature[] = "FRE*";
const char kNodeSignature[] = "NOD*";
const char kEntrySignature[] = "ENT*";
const char kDataSignature[] = "DAT*";
const char kProductName[] = "Vornakelstap";
const char kFormatVersion[] = "0600";
const uint32_t kSignatureSize = 4;
const uint32_t kProductNameSize = 12;
const uint32_t kVersionSize = 4;

// Header block.
const uint32_t kHeaderProduct = 4;
const uint32_t kHeaderReserved = 16;  // 2 bytes, written as 0, not read
const uint32_t kHeaderVersion = 18;
const uint32_t kHeaderTime = 22;

// Free-space block: the next free-space block, then the free-space record,
// a count of the free blocks it lists and up to 125 absolute pointers.
const uint32_t kFreeNext = 4;
const uint32_t kFreeCount = 8;
const uint32_t kFreeList = 12;
const uint32_t kFreeListMax = (kBlockSize - kFreeList) / 4;  // 125

// Node block.
const uint32_t kNodePointer1 = 4;
const uint32_t kNodePointer2 = 8;
const uint32_t kNodePointer3 = 12;
const uint32_t kNodeFree = 16;                              // 16 bits: bytes still free
const uint32_t kNodeEntryCount = 18;                        // 16 bits: entries in the node
const uint32_t kNodeEntries = 32;                           // bytes 20 to 31 are zero
const uint32_t kNodeEntrySpace = kNodeSize - kNodeEntries;  // 3040

// Entry.
const uint32_t kEntryVersion = 4;
const uint32_t kEntryFirstData = 8;
const uint32_t kEntryLength = 12;
const uint32_t kEntryTime = 16;
const uint32_t kEntryFlags = 20;  // 16 bits; no flag is defined, always 0
const uint32_t kEntryNameLength = 22;
const uint32_t kEntryName = 24;
const uint32_t kEntryHeadSize = 24;

// Data block; the last block of a chain has the next pointer 0.
const uint32_t kDataNext = 4;
const uint32_t kDataCount = 8;
const uint32_t kDataBytes = 10;
const uint32_t kDataBytesPerBlock = kBlockSize - kDataBytes;  // 502

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline bool hasBytes(const uint8_t* p, const char* text, uint32_t size) { return memcmp(p, text, size) == 0; }

}  // namespace applib
