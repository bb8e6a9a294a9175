// Code page 932's byte classes as tables: the bytes that start a double-byte
// character and those that may follow one. For what must know the code page
// without asking the system (the host build's stand-ins, reference rules).
#pragma once

namespace cp932 {

struct ByteRange {
    unsigned char first;
    unsigned char last;
};

const ByteRange kLeadBytes[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
const ByteRange kTrailBytes[] = {{0x40, 0x7E}, {0x80, 0xFC}};

template <unsigned N>
bool inRanges(const ByteRange (&ranges)[N], unsigned byte) {
    for (const ByteRange& r : ranges)
        if (byte >= r.first && byte <= r.last) return true;
    return false;
}

inline bool isLead(unsigned byte) { return inRanges(kLeadBytes, byte); }
inline bool isTrail(unsigned byte) { return inRanges(kTrailBytes, byte); }

}  // namespace cp932
