// The block-format library in process: the directory record's encoding and
// naming rules, the writer's limits, and the reader on what the writer
// wrote (several entries, empty data, exact fits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/library/format.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"
#include "testbed/support/application.h"

namespace {

using applib::DirectoryRecord;

// A record that the encoder accepts, so that altering one field brings out just the refusal a case
// is after. The cases reach in by index: they need two libraries and four objects at least, and
// objects[0] naming the application itself. The kind in capitals, w_other.WIN, is part of what
// must be accepted.
DirectoryRecord sampleRecord() {
    DirectoryRecord r;
    r.application = "demo.apl";
    r.libraries = {"demo.qvd", "base.qvd"};
    r.objects = {"demo.apl", "g_all.grp", "w_main.win", "m_main.men", "f_x.fun", "u_list.udo", "w_other.WIN"};
    return r;
}

// The expected bytes come from the test application's own record(), not from the encoder, so a
// mistake that encodeRecord and decodeRecord share still shows.
TEST(RecordTest, EncodesAsTheIndependentCopyAndDecodesBack) {
    TestApplication app = applicationOfSize(700, "");
    DirectoryRecord record{app.application, app.libraries, app.objects};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(applib::encodeRecord(record, &data, &error)) << error;
    EXPECT_EQ(app.record(), data);
    DirectoryRecord back;
    ASSERT_TRUE(applib::decodeRecord(data.data(), data.size(), &back, &error)) << error;
    EXPECT_EQ(record.application, back.application);
    EXPECT_EQ(record.libraries, back.libraries);
    EXPECT_EQ(record.objects, back.objects);
}

// Each case spoils a valid record in one place and looks for a fragment of the error text, so a
// refusal for some other reason does not pass.
TEST(RecordTest, RefusesNamesThatBreakTheRules) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*change)(DirectoryRecord*);
        const char* message;
    };
    // The first case also fixes how a report shows a foreign byte: E9 appears as the four
    // characters \xe9. The two count cases use 65536, one more than 16 bits can hold.
    const Case cases[] = {
        {"non-ASCII library", [](DirectoryRecord* r) { r->libraries[0] = "caf\xe9.qvd"; },
         "\"caf\\xe9.qvd\" is not ASCII"},
        {"control character", [](DirectoryRecord* r) { r->objects[2] = "w_\tmain.win"; }, "holds a control character"},
        {"empty application", [](DirectoryRecord* r) { r->application = ""; }, "application name is empty"},
        {"application suffix", [](DirectoryRecord* r) { r->application = "demo.exe"; }, "does not end in .apl"},
        {"bare suffix", [](DirectoryRecord* r) { r->libraries[1] = ".qvd"; }, "does not end in .qvd"},
        {"library suffix", [](DirectoryRecord* r) { r->libraries[1] = "base.dll"; }, "does not end in .qvd"},
        {"object without kind", [](DirectoryRecord* r) { r->objects[3] = "m_main"; }, "a dot and a three-letter kind"},
        {"object with a four-letter kind", [](DirectoryRecord* r) { r->objects[3] = "m.menu"; }, "three-letter kind"},
        {"kind of digits", [](DirectoryRecord* r) { r->objects[3] = "m.123"; }, "three-letter kind"},
        {"apl object not the application", [](DirectoryRecord* r) { r->objects[0] = "other.apl"; },
         "of kind apl is not the application"},
        {"too many libraries", [](DirectoryRecord* r) { r->libraries.assign(65536, "x.qvd"); },
         "65536 library names do not fit the record's 16-bit count"},
        {"too many objects", [](DirectoryRecord* r) { r->objects.assign(65536, "x.win"); },
         "65536 object names do not fit the record's 16-bit count"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, or the damage of earlier cases would pile up and hide the
        // message looked for.
        DirectoryRecord record = sampleRecord();
        c.change(&record);
        std::vector<uint8_t> data;
        std::string error;
        EXPECT_FALSE(applib::encodeRecord(record, &data, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.name << ": " << error;
    }
}

// 65535 is 0xFFFF, the largest 16-bit count; one name more is refused above. The list is one name
// repeated and no longer holds demo.apl, so this also shows that duplicates, and a list without
// the application's object, are accepted.
TEST(RecordTest, CountsUpTo65535Fit) {
    DirectoryRecord record = sampleRecord();
    record.objects.assign(65535, "x.win");
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(applib::encodeRecord(record, &data, &error)) << error;
    DirectoryRecord back;
    ASSERT_TRUE(applib::decodeRecord(data.data(), data.size(), &back, &error)) << error;
    EXPECT_EQ(65535u, back.objects.size());
}

// Starts from bytes the encoder wrote and damages one spot per copy, so the decoder's checks are
// met one at a time.
TEST(RecordTest, DecodingRefusesADamagedRecord) {
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(applib::encodeRecord(sampleRecord(), &good, &error));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* message;
    };
    // All five are copies of the good record, taken before any of them is changed.
    std::vector<uint8_t> version = good, unterminated = good, trailing = good, bigCount = good, cut = good;
    version[0] = 2;
    unterminated.back() = 'x';
    trailing.push_back(0);
    // Byte 0 is the version and bytes 1 to 9 the application name with its NUL, so byte 10 is the
    // low half of the count. Its high half stays 0, and the count of 2 becomes 255, far more names
    // than the data holds.
    bigCount[1 + 9] = 0xFF;  // the library count after "demo.apl\0"
    // Keeps 11 bytes, which is one byte of the two-byte library count.
    cut.resize(1 + 9 + 1);
    const Case cases[] = {
        {"empty", {}, "record: it is empty"},
        {"version", version, "not with the record version 1"},
        {"last name unterminated", unterminated, "has no terminating NUL"},
        {"bytes behind", trailing, "1 bytes follow its last object name"},
        {"count beyond the data", bigCount, "record: it counts 255"},
        {"cut in a count", cut, "ends before the count of library names"},
    };
    for (const Case& c : cases) {
        DirectoryRecord out;
        // For the empty case data() may be a null pointer, so the decoder has to go by the size
        // before it looks at a byte.
        EXPECT_FALSE(applib::decodeRecord(c.data.data(), c.data.size(), &out, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.name << ": " << error;
    }
}

// A stand-in for an image: 1024 bytes before the library.
const uint32_t kStart = 1024;

// Puts the library at kStart, the same offset that writer and reader are given. The bytes before
// it are 0xEE, not zero, so an offset that wrongly leads there does not find what looks like empty
// space.
std::vector<uint8_t> fileWith(const std::vector<uint8_t>& library) {
    std::vector<uint8_t> file(kStart + library.size(), 0xEE);
    std::copy(library.begin(), library.end(), file.begin() + kStart);
    return file;
}

TEST(LibraryTest, ReadsBackSeveralEntriesAndEmptyData) {
    std::vector<applib::EntryData> entries(3);
    entries[0].name = "one.exe";
    // A data block holds 502 bytes, 512 less its 10-byte head, and 2 * 502 = 1004.
    entries[0].data.assign(1004, 0x11);  // exactly two full blocks
    entries[1].name = "two.exe";         // no data
    entries[2].name = "three.EXE";
    entries[2].data.assign(503, 0x33);  // one byte into a second block
    std::vector<uint8_t> library;
    std::string error;
    ASSERT_TRUE(applib::writeLibrary(kStart, entries, 77, &library, &error)) << error;
    // 4096 bytes come before the data; then two blocks for the first entry, none for the second
    // and two for the third.
    EXPECT_EQ(size_t(4096 + 4 * 512), library.size());
    std::vector<uint8_t> file = fileWith(library);
    applib::LibraryContents contents;
    ASSERT_TRUE(applib::readLibrary(file.data(), file.size(), kStart, &contents, &error)) << error;
    ASSERT_EQ(3u, contents.entries.size());
    EXPECT_EQ(77u, contents.timeStamp);
    // An entry takes 24 bytes plus its name and NUL: 32, 32 and 34 here, 98 together, which leaves
    // 2942 of the 3040.
    EXPECT_EQ(3040u - (24 + 8) - (24 + 8) - (24 + 10), contents.nodeFree);
    // The end is counted from the file's start, not the library's: 1024 + 4096 + 2048 = 7168.
    EXPECT_EQ(file.size(), contents.end);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].name, contents.entries[i].name);
        EXPECT_EQ(entries[i].data, contents.entries[i].data);
        EXPECT_EQ(77u, contents.entries[i].timeStamp);
    }
    // An entry without data has no block to point to, and its first-block offset reads as 0.
    EXPECT_EQ(0u, contents.entries[1].firstData);
    // 503 bytes are 502 and 1, so the single byte left over costs a whole block.
    EXPECT_EQ(2u, contents.entries[2].dataBlocks);
}

TEST(LibraryTest, EntryListFillsTheNodeExactlyButNoMore) {
    // One entry of 24 + 3016 bytes fills the node's 3040.
    std::vector<applib::EntryData> entries(1);
    // 3011 letters and the suffix make 3015 characters; with the NUL that is 3016, and with the 24
    // fixed bytes 3040.
    entries[0].name = std::string(3015 - 4, 'n') + ".exe";
    entries[0].data.assign(10, 1);
    std::vector<uint8_t> library;
    std::string error;
    ASSERT_TRUE(applib::writeLibrary(kStart, entries, 1, &library, &error)) << error;
    std::vector<uint8_t> file = fileWith(library);
    applib::LibraryContents contents;
    ASSERT_TRUE(applib::readLibrary(file.data(), file.size(), kStart, &contents, &error)) << error;
    EXPECT_EQ(0u, contents.nodeFree);
    EXPECT_EQ(entries[0].name, contents.entries[0].name);

    // One letter more makes 3041 bytes, the smallest list that is too long. The whole message is
    // compared, so both numbers in it count.
    entries[0].name = "n" + entries[0].name;
    EXPECT_FALSE(applib::writeLibrary(kStart, entries, 1, &library, &error));
    EXPECT_EQ("the entry list takes 3041 bytes, more than the 3040 that the node block holds", error);
}

// Each call has one thing wrong and the rest valid, so the message found belongs to that fault.
// 1000 lies between the block boundaries 512 and 1024.
TEST(LibraryTest, WriterRefusesWhatTheFormatCannotHold) {
    std::vector<applib::EntryData> entries(1);
    entries[0].name = "ok.exe";
    std::vector<uint8_t> library;
    std::string error;
    EXPECT_FALSE(applib::writeLibrary(1000, entries, 1, &library, &error));
    EXPECT_NE(std::string::npos, error.find("not a multiple of 512")) << error;
    EXPECT_FALSE(applib::writeLibrary(kStart, {}, 1, &library, &error));
    EXPECT_NE(std::string::npos, error.find("one entry at least")) << error;
    // Pairs of a name and a fragment of its refusal. In the third name 0x41 is a plain ASCII
    // letter; the byte 0x83 before it is what gets it refused.
    const char* badNames[][2] = {{"ok.dll", "does not end in .exe"},
                                 {"dir\\ok.exe", "not a plain file name"},
                                 {"\x83\x41.exe", "is not ASCII"},
                                 {"", "entry name is empty"}};
    for (auto& bad : badNames) {
        entries[0].name = bad[0];
        EXPECT_FALSE(applib::writeLibrary(kStart, entries, 1, &library, &error)) << bad[0];
        EXPECT_NE(std::string::npos, error.find(bad[1])) << error;
    }
    // The loop left an empty name behind, which would be refused in place of the start offset.
    entries[0].name = "ok.exe";
    // This start is a multiple of 512, so it passes that check. It is 4096 below 2^32, and the
    // 4096 bytes before any data already bring the end to 2^32, one more than 32 bits can express.
    EXPECT_FALSE(applib::writeLibrary(0xFFFFF000u, entries, 1, &library, &error));
    EXPECT_NE(std::string::npos, error.find("beyond what its 32-bit pointers can name")) << error;
}

}  // namespace
