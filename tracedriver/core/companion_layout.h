// The form of the trace file's companion and the bytes of the trace file
// that its writers lock: what every writer of one trace file, of every
// process and every machine, agrees on. Plain types, no platform header.
//
// The companion is one page: a header that says it is a companion (its
// mark, its version, its size, the identity of the trace file it serves)
// and the words that the writers share through their mappings. A writer
// uses a companion only when it is a regular file of exactly this form.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace companion {

// The name beside the trace file: its volume's serial number and its file
// index, so every spelling of the trace file's path finds the same one.
constexpr char kNameFormat[] = "qvtrace-%08lx-%08lx%08lx-2.lck";
// A companion is first written whole under this name, then linked into place.
constexpr char kDraftFormat[] = "qvtrace-%08lx-%08lx%08lx-%lx-%lx.new";

constexpr char kMark[8] = {'Q', 'V', 'T', 'R', 'A', 'C', 'E', 'L'};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kSize = 4096;

struct Header {
    char mark[8];
    uint32_t version;
    uint32_t size;  // kSize
    uint32_t volumeSerial;
    uint32_t indexHigh;
    uint32_t indexLow;
    uint32_t reserved[9];
};
static_assert(sizeof(Header) == 64, "the header fills the companion's first 64 bytes");

// The shared words, each writer's view of the file.
struct Layout {
    Header header;
    // 0 when free, else its holder's id: the holder's live byte in the low
    // 16 bits (see kLiveOffset), a sequence number above them.
    volatile int32_t lock;
    volatile int32_t tickets;  // the last sequence number handed out
    // Non-zero once a write outside this lock was seen at the file's end:
    // every writer then keeps the file lock's order as well.
    volatile int32_t foreign;
    // Written through a mapping and read back from the file: a mapping that
    // does not show in the file is not shared.
    volatile int32_t probe;
    // Where the last append under this lock left the file's end; both words
    // all ones when not known.
    volatile uint32_t endLow;
    volatile uint32_t endHigh;
    uint32_t reserved[10];
};
static_assert(offsetof(Layout, lock) == 64, "the lock word opens the second line");
static_assert(offsetof(Layout, probe) == 76, "the probe word");
static_assert(sizeof(Layout) == 128, "the shared words fill two lines");
static_assert(sizeof(Layout) <= kSize, "the layout fits the companion");

// Bytes of the companion file, far beyond its data, that a writer on its
// lock holds for its session: byte kLiveOffset + n for live number n
// (1 to kLiveCount). The system drops them when the process ends, however
// it ends; that is how a waiter tells a dead holder from a live one.
constexpr uint32_t kLiveOffset = 0x40000000u;
constexpr uint32_t kLiveCount = 0xFFFFu;

}  // namespace companion

// Bytes of the trace file itself, far beyond any data (their high words of
// the 64-bit offset), that every writer of the file locks, on every road.
namespace tracebytes {

// The file lock: an exclusive lock of this byte around each append.
constexpr uint32_t kAppendHigh = 0x7FFFFFFFu, kAppendLow = 0xFFFFFFFEu;
// Held shared by every writer on a companion's lock for its session.
constexpr uint32_t kMemoryRoadHigh = 0x7FFFFFFFu, kMemoryRoadLow = 0xFFFFFFF0u;
// Held shared by every writer on the file lock alone for its session.
constexpr uint32_t kFileRoadHigh = 0x7FFFFFFFu, kFileRoadLow = 0xFFFFFFF1u;
// A connection's tag: the byte at this high word and the block's address as
// the low word, held exclusively while the tag is the plain address.
constexpr uint32_t kTagHigh = 0x7FFFFFFEu;

}  // namespace tracebytes
