// apppack inspect on damaged libraries: each kind of damage is refused with
// a message that says what is wrong.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/tests/tool.h"

namespace {

// The packed fixture: a 2838-byte record in six data blocks.
struct Packed {
    // The packed file before any damage. The cases change copies of it, so one kind of damage
    // cannot leak into the next.
    std::vector<uint8_t> bytes;
    size_t L = 0;  // the library's start
    // The node block starts 1024 bytes into the library, behind the header block at 0 and the
    // free-space block at 512. The cases reach its pointer to a further node at +8, its free count
    // at +16 and its entry count at +18.
    size_t node() const { return L + 1024; }
    // The node's 32-byte head comes before its first entry. In the entry the cases reach the
    // format version at +4, the first data block's pointer at +8, the record's length at +12, the
    // time stamp at +16, the flags at +20 and the name's length at +22.
    size_t entry() const { return L + 1024 + 32; }
    // Data blocks count from 0 behind 4096 bytes of header blocks, so data(2) is L + 5120. In a
    // block the next block's pointer sits at +4, the byte count at +8 and the record's bytes from
    // +10, which leaves 512 - 10 = 502 bytes for them. Pointers are offsets from the start of the
    // file, not of the library.
    size_t data(size_t k) const { return L + 4096 + 512 * k; }
};

struct Damage {
    const char* name;
    // p gives the offsets; b is the copy to change, and it may be resized, which is how the cases
    // that cut the file work.
    std::function<void(const Packed& p, std::vector<uint8_t>* b)> apply;
    // A part of the expected error text. Several stop right after "0x", because the offset printed
    // there depends on the size of the raw image.
    const char* message;
};

TEST(InspectTest, RefusesEachKindOfDamageSayingWhatIsWrong) {
    std::string folder = scratchFolder("inspect");
    // 2838 bytes fill five blocks of 502 and leave 328 for the sixth. The expected messages rest
    // on this: a chain ended after the third block holds 3 * 502 = 1506 bytes, and a length of
    // 2837 leaves 327 for a last block that says 328.
    std::string path = packInto(folder, "good", applicationOfSize(2838, "ab.exe"));
    ASSERT_FALSE(path.empty());
    Packed p;
    ASSERT_TRUE(readBytes(path, &p.bytes));
    std::vector<uint8_t> raw;
    ASSERT_TRUE(readBytes(rawImagePath(), &raw));
    p.L = raw.size();
    // Pins the layout the offsets assume. With another block count the cases would change other
    // bytes than their names say.
    ASSERT_EQ(p.L + 4096 + 6 * 512, p.bytes.size());

    typedef std::vector<uint8_t> Bytes;
    // The numbers sit just past a limit where there is one. The entry takes 31 bytes, 24 and the 7
    // of "ab.exe" with its NUL, so it ends at node byte 63. A free count of 3000 makes 3072 - 3000
    // = 72 bytes used, and the 9 left over are too few for an entry. The library's 14 blocks are
    // 4096 / 512 = 8 and the six of data.
    const std::vector<Damage> cases = {
        {"nothing behind the image", [](const Packed& p, Bytes* b) { b->resize(p.L); },
         "no application library behind the image"},
        {"other data behind the image", [](const Packed& p, Bytes* b) { (*b)[p.L + 5] = 'X'; },
         "is not a library: no \"HDR*Vornakelstap\" header"},
        {"header signature", [](const Packed& p, Bytes* b) { (*b)[p.L + 3] = '#'; }, "is not a library"},
        {"format version", [](const Packed& p, Bytes* b) { (*b)[p.L + 19] = '7'; },
         "the header block's format version is \"0700\", not \"0600\""},
        {"a library cut before its data", [](const Packed& p, Bytes* b) { b->resize(p.L + 3000); },
         "the library is cut short: the file holds 3000 of the 4096 bytes"},
        {"free-space signature", [](const Packed& p, Bytes* b) { (*b)[p.L + 512] = 'f'; },
         "has the signature \"fRE*\", not \"FRE*\""},
        {"free-space chain loops", [](const Packed& p, Bytes* b) { put32(b, p.L + 516, uint32_t(p.L + 512)); },
         "the chain of free-space blocks loops back to 0x"},
        {"free-space count", [](const Packed& p, Bytes* b) { put32(b, p.L + 520, 126); },
         "lists 126 free blocks, more than the 125"},
        {"free block that holds data",
         [](const Packed& p, Bytes* b) {
             // The list needs a count of 1 for its first slot, at +12 of the free-space block, to
             // be read at all; that slot then names a block in the record's chain.
             put32(b, p.L + 520, 1);
             put32(b, p.L + 524, uint32_t(p.data(2)));
         },
         "lists the block at 0x"},
        {"node signature", [](const Packed& p, Bytes* b) { (*b)[p.node() + 1] = 'X'; },
         "the node block's signature is \"NXD*\""},
        {"node pointer", [](const Packed& p, Bytes* b) { put32(b, p.node() + 8, uint32_t(p.data(0))); },
         "points to a further node block"},
        {"node free count too large", [](const Packed& p, Bytes* b) { put16(b, p.node() + 16, 3041); },
         "says 3041 bytes are free, more than the 3040"},
        {"node free count too small", [](const Packed& p, Bytes* b) { put16(b, p.node() + 16, 3000); },
         "the entry at node byte 63 runs past"},
        {"node entry count", [](const Packed& p, Bytes* b) { put16(b, p.node() + 18, 2); },
         "the node block counts 2 entries, but its used bytes hold 1"},
        {"no entry",
         [](const Packed& p, Bytes* b) {
             // Both fields change together so that they agree: all 3040 bytes behind the node's
             // head are free and no entry is counted. The count alone would contradict the used
             // bytes and bring up a different message.
             put16(b, p.node() + 16, 3040);
             put16(b, p.node() + 18, 0);
         },
         "the library holds no entry"},
        {"entry signature", [](const Packed& p, Bytes* b) { (*b)[p.entry()] = 'E' + 1; },
         "the entry at node byte 32 has the signature \"FNT*\""},
        {"entry version", [](const Packed& p, Bytes* b) { (*b)[p.entry() + 4] = '1'; }, "format version \"1600\""},
        {"entry name length", [](const Packed& p, Bytes* b) { put16(b, p.entry() + 22, 6); },
         "does not end with its one NUL at its length 6"},
        {"entry name too long for the node", [](const Packed& p, Bytes* b) { put16(b, p.entry() + 22, 3000); },
         "a name length of 3000, which does not fit"},
        {"entry flags", [](const Packed& p, Bytes* b) { put16(b, p.entry() + 20, 4); }, "has the flags 0x4"},
        {"pointer outside the file",
         [](const Packed& p, Bytes* b) { put32(b, p.entry() + 8, uint32_t(b->size() + 512)); },
         "the data block pointer 0x"},
        {"pointer far outside the file", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 8, 0xFFFFFE00u); },
         "the data block pointer 0xfffffe00 lies outside the file of"},
        {"pointer before the library", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 8, 512); },
         "the data block pointer 0x200 points before the library"},
        {"pointer off a block boundary",
         [](const Packed& p, Bytes* b) { put32(b, p.entry() + 8, uint32_t(p.data(0) + 4)); },
         "is not at a block boundary"},
        {"pointer into the node", [](const Packed& p, Bytes* b) { put32(b, p.data(1) + 4, uint32_t(p.L + 1536)); },
         "runs into the node block at 0x"},
        {"chain loops to itself", [](const Packed& p, Bytes* b) { put32(b, p.data(3) + 4, uint32_t(p.data(3))); },
         "loops: the block at 0x"},
        {"chain loops back", [](const Packed& p, Bytes* b) { put32(b, p.data(4) + 4, uint32_t(p.data(1))); }, "loops"},
        {"chain ends early", [](const Packed& p, Bytes* b) { put32(b, p.data(2) + 4, 0); },
         "ends early: it holds 1506 of the entry's 2838 bytes"},
        {"file cut inside the chain", [](const Packed& p, Bytes* b) { b->resize(p.data(3) + 100); },
         "names a block that the file's end"},
        {"file cut at a block boundary", [](const Packed& p, Bytes* b) { b->resize(p.data(4)); },
         "lies outside the file of"},
        {"data signature", [](const Packed& p, Bytes* b) { (*b)[p.data(2) + 2] = 'X'; },
         "has the signature \"DAX*\", not \"DAT*\""},
        {"data count above 502", [](const Packed& p, Bytes* b) { put16(b, p.data(0) + 8, 503); },
         "says it holds 503 bytes, more than the 502"},
        {"entry length too short", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 12, 2837); },
         "holds 328 bytes, but only 327 of the entry ab.exe's 2837 remain: the length disagrees"},
        {"entry length too long", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 12, 2839); }, "ends early"},
        {"entry length beyond the file", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 12, 0x7FFFFFFF); },
         "more than the library's 14 blocks can hold: the length disagrees"},
        {"the last block points on", [](const Packed& p, Bytes* b) { put32(b, p.data(5) + 4, uint32_t(p.data(0))); },
         "points on to 0x"},
        {"time stamps differ", [](const Packed& p, Bytes* b) { put32(b, p.entry() + 16, 1); },
         "the header's time stamp 1234567890 differs from the entry's time stamp 1"},
        {"record version", [](const Packed& p, Bytes* b) { (*b)[p.data(0) + 10] = 7; },
         "record: it starts with 7, not with the record version 1"},
        {"record's last name unterminated", [](const Packed& p, Bytes* b) { (*b)[p.data(5) + 10 + 327] = 'x'; },
         "has no terminating NUL before the record's end"},
        {"record name not ASCII", [](const Packed& p, Bytes* b) { (*b)[p.data(0) + 11] = 0xC0; }, "is not ASCII"},
    };
    for (const Damage& c : cases) {
        std::vector<uint8_t> damaged = p.bytes;
        c.apply(p, &damaged);
        std::string file = folder + "damaged.exe";
        ASSERT_TRUE(writeBytes(file, damaged));
        ProcessRun run = runTool("inspect " + quote(file));
        // A run that did not finish has no exit code worth comparing, so the test stops here; the
        // checks below let the remaining cases go on.
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(1u, run.exitCode) << c.name;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.name << ": " << run.err;
        // The refusal must come before any part of the description is printed, even for damage
        // found in the record's last byte.
        EXPECT_TRUE(run.out.empty()) << c.name;
    }
}

}  // namespace
