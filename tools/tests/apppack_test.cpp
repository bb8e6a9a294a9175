// apppack as a user runs it: help, packing and inspecting back, re-packing,
// and every kind of bad input refused with its message, a non-zero exit and
// no output file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/tests/tool.h"

namespace {

class ApppackTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = scratchFolder("apppack");
        ASSERT_TRUE(readBytes(rawImagePath(), &raw));
        ASSERT_FALSE(raw.empty());
    }
    std::string folder;
    std::vector<uint8_t> raw;
};

TEST_F(ApppackTest, HelpDescribesBothCommandsAndTheDescription) {
    ProcessRun run = runTool("--help");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    for (const char* word :
         {"apppack pack", "apppack inspect", "application = ", "library = ", "object = ", "entry = "})
        EXPECT_NE(std::string::npos, run.out.find(word)) << word;
}

TEST_F(ApppackTest, WrongCommandLinesExitWith2) {
    const char* lines[][2] = {{"", "no command given"},
                              {"frobnicate", "unknown command \"frobnicate\""},
                              {"pack a b", "pack needs LAUNCHER, DESCRIPTION and OUTPUT"},
                              {"pack --color a b c", "unknown option --color"},
                              {"pack a b c --time", "--time needs a number of seconds"},
                              {"inspect", "inspect needs one EXECUTABLE"}};
    for (auto& line : lines) {
        ProcessRun run = runTool(line[0]);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(2u, run.exitCode) << line[0];
        EXPECT_NE(std::string::npos, run.err.find(std::string("apppack: ") + line[1])) << run.err;
    }
}

TEST_F(ApppackTest, InspectGivesBackWhatWasPacked) {
    for (size_t size : {size_t(90), size_t(502), size_t(2838), size_t(20000)}) {
        TestApplication app = applicationOfSize(size, "orders.exe");
        std::string packed = packInto(folder, "round" + std::to_string(size), app);
        ASSERT_FALSE(packed.empty());
        ProcessRun run = runTool("inspect " + quote(packed));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0u, run.exitCode) << run.err;
        EXPECT_EQ(withoutComments(app.description()), withoutComments(run.out)) << size;
        EXPECT_NE(std::string::npos, run.out.find("# time stamp 1234567890 (2009-02-13 23:31:30 UTC)")) << run.out;
    }
}

TEST_F(ApppackTest, ReadsCommentsBlanksTabsAndCrLfAndNamesTheEntryAfterTheOutput) {
    writeText(folder + "loose.txt",
              "# comment\r\n\r\n  application\t=  loose.apl \r\n\tlibrary=loose.qvd\r\n  # another\r\n"
              "object = loose.apl\r\nobject =w 1.win");
    ProcessRun run = runTool("pack --time 5 " + quote(rawImagePath()) + " " + quote(folder + "loose.txt") + " " +
                             quote(folder + "Loose Name.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    run = runTool("inspect " + quote(folder + "Loose Name.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    EXPECT_EQ(
        "entry = Loose Name.exe\napplication = loose.apl\nlibrary = loose.qvd\nobject = loose.apl\nobject = w 1.win\n",
        withoutComments(run.out));
}

TEST_F(ApppackTest, RepackingReplacesTheLibrary) {
    TestApplication first = applicationOfSize(3000, "app.exe");
    TestApplication second = applicationOfSize(200, "app.exe");
    second.application = "other.apl";
    second.objects[0] = "other.apl";
    std::string packed = packInto(folder, "first", first);
    std::string fresh = packInto(folder, "fresh", second);
    ASSERT_FALSE(packed.empty());
    ASSERT_FALSE(fresh.empty());
    writeText(folder + "second.txt", second.description());
    std::vector<uint8_t> expected, got;
    ASSERT_TRUE(readBytes(fresh, &expected));

    // Into a new file, then in place.
    ProcessRun run = runTool("pack --time 1234567890 " + quote(packed) + " " + quote(folder + "second.txt") + " " +
                             quote(folder + "again.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("replacing the library")) << run.out;
    ASSERT_TRUE(readBytes(folder + "again.exe", &got));
    EXPECT_EQ(expected, got);
    run = runTool("pack --time 1234567890 " + quote(packed) + " " + quote(folder + "second.txt") + " " + quote(packed));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    ASSERT_TRUE(readBytes(packed, &got));
    EXPECT_EQ(expected, got);
    EXPECT_FALSE(fileExists(packed + ".apppack-new"));
}

TEST_F(ApppackTest, TimeStampComesFromTheOptionOrSourceDateEpoch) {
    TestApplication app = applicationOfSize(100, "t.exe");
    writeText(folder + "t.txt", app.description());
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", "4294967295");
    ProcessRun run =
        runTool("pack " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " + quote(folder + "t.exe"));
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr);
    ASSERT_EQ(0u, run.exitCode) << run.err;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(readBytes(folder + "t.exe", &packed));
    EXPECT_EQ(4294967295u, get32(packed, raw.size() + 22));
    run = runTool("pack --time 0 " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " +
                  quote(folder + "t.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    ASSERT_TRUE(readBytes(folder + "t.exe", &packed));
    EXPECT_EQ(0u, get32(packed, raw.size() + 22));
}

// A bad input: the launcher image and description it packs, what stderr says.
struct BadInput {
    const char* name;
    std::function<void(std::vector<uint8_t>* image, std::string* description, std::string* options)> make;
    const char* message;
};

std::string manyLines(const char* key, const char* value, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(key) + " = " + value + "\n";
    return text;
}

TEST_F(ApppackTest, RefusesBadInputWithItsMessageAndNoOutput) {
    const std::string good = "application = a.apl\nlibrary = a.qvd\nobject = a.apl\nobject = w.win\n";
    std::vector<BadInput> cases = {
        {"a text file", [](std::vector<uint8_t>* i, std::string*, std::string*) { i->assign(600, 'x'); },
         "not a Windows executable (no MZ header)"},
        {"no PE signature",
         [](std::vector<uint8_t>* i, std::string*, std::string*) { (*i)[fileHeaderAt(*i) - 3] = 'X'; },
         "not a PE image (no PE signature)"},
        {"a 64-bit machine",
         [](std::vector<uint8_t>* i, std::string*, std::string*) { put16(i, fileHeaderAt(*i), 0x8664); },
         "not a 32-bit image (machine 0x8664, not i386)"},
        {"a PE32+ optional header",
         [](std::vector<uint8_t>* i, std::string*, std::string*) { put16(i, fileHeaderAt(*i) + 20, 0x20B); },
         "not a 32-bit image (no PE32 optional header)"},
        {"a DLL",
         [](std::vector<uint8_t>* i, std::string*, std::string*) { readBytes(programFolder() + "QVTRC90.dll", i); },
         "a DLL, not a launcher executable"},
        {"an image cut short", [](std::vector<uint8_t>* i, std::string*, std::string*) { i->resize(i->size() - 512); },
         "the image is cut short"},
        {"last section not at a multiple of 512",
         [](std::vector<uint8_t>* i, std::string*, std::string*) {
             size_t s = lastSectionAt(*i);
             put32(i, s + 16, get32(*i, s + 16) - 16);
             i->resize(i->size() - 16);
         },
         "not at a multiple of 512"},
        {"other data behind the image",
         [](std::vector<uint8_t>* i, std::string*, std::string*) { i->insert(i->end(), 100, 'x'); },
         "100 bytes of other data follow its last section"},
        {"an image that is not stripped",
         [](std::vector<uint8_t>* i, std::string*, std::string*) {
             readBytes(programFolder() + "launcher_tail_test.exe", i);
         },
         "bytes of other data follow its last section"},
        {"non-ASCII library name",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "library = caf\xe9.qvd\n"; },
         "library name \"caf\\xe9.qvd\" is not ASCII"},
        {"non-ASCII object name",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "object = \x83\x41.win\n"; },
         "object name \"\\x83A.win\" is not ASCII"},
        {"non-ASCII entry name",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "entry = \xe9t\xe9.exe\n"; },
         "entry name \"\\xe9t\\xe9.exe\" is not ASCII"},
        {"a control character",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "object = w\x01.win\n"; },
         "holds a control character"},
        {"65536 objects",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += manyLines("object", "w.win", 65534); },
         "65536 object names do not fit the record's 16-bit count (at most 65535)"},
        {"65536 libraries",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += manyLines("library", "l.qvd", 65535); },
         "65536 library names do not fit the record's 16-bit count (at most 65535)"},
        {"an entry name too long for the node",
         [](std::vector<uint8_t>*, std::string* d, std::string*) {
             *d += "entry = " + std::string(3012, 'n') + ".exe\n";
         },
         "the entry list takes 3041 bytes, more than the 3040 that the node block holds"},
        {"entry name not an .exe", [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "entry = a.dll\n"; },
         "entry name \"a.dll\" does not end in .exe"},
        {"library name not a .qvd",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "library = a.dat\n"; },
         "library name \"a.dat\" does not end in .qvd"},
        {"object without a kind",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "object = w_main\n"; },
         "is not a name, a dot and a three-letter kind"},
        {"no application", [](std::vector<uint8_t>*, std::string* d, std::string*) { *d = "library = a.qvd\n"; },
         "no application line"},
        {"a second application",
         [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "application = b.apl\n"; },
         "line 5: a second application line"},
        {"an unknown key", [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "window = w.win\n"; },
         "line 5: unknown key \"window\""},
        {"a line without =", [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "object w.win\n"; },
         "line 5: expected \"key = value\""},
        {"an empty value", [](std::vector<uint8_t>*, std::string* d, std::string*) { *d += "library = \n"; },
         "line 5: \"library\" has no value"},
        {"a time stamp that is no number",
         [](std::vector<uint8_t>*, std::string*, std::string* o) { *o = "--time 12x"; },
         "the time stamp \"12x\" is not a number of seconds from 0 to 4294967295"},
        {"a time stamp past 32 bits",
         [](std::vector<uint8_t>*, std::string*, std::string* o) { *o = "--time 4294967296"; },
         "is not a number of seconds"},
    };
    for (const BadInput& c : cases) {
        std::vector<uint8_t> image = raw;
        std::string description = good;
        std::string options;
        c.make(&image, &description, &options);
        writeBytes(folder + "bad-image.exe", image);
        writeText(folder + "bad.txt", description);
        std::string output = folder + "bad-out.exe";
        ProcessRun run = runTool("pack " + options + " " + quote(folder + "bad-image.exe") + " " +
                                 quote(folder + "bad.txt") + " " + quote(output));
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(1u, run.exitCode) << c.name;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.name << ": " << run.err;
        EXPECT_EQ(0u, run.err.find("apppack: ")) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        EXPECT_FALSE(fileExists(output)) << c.name;
        EXPECT_FALSE(fileExists(output + ".apppack-new")) << c.name;
    }
}

TEST_F(ApppackTest, FailedPackLeavesAnExistingOutputAlone) {
    writeText(folder + "keep.exe", "what was there");
    writeText(folder + "keep.txt", "application = caf\xe9.apl\n");
    ProcessRun run =
        runTool("pack " + quote(rawImagePath()) + " " + quote(folder + "keep.txt") + " " + quote(folder + "keep.exe"));
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ("what was there", readText(folder + "keep.exe"));
}

TEST_F(ApppackTest, MissingFilesAndFoldersAreNamed) {
    writeText(folder + "ok.txt", "application = a.apl\n");
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"pack " + quote(folder + "none.exe") + " " + quote(folder + "ok.txt") + " " + quote(folder + "o.exe"),
         "cannot open " + folder + "none.exe"},
        {"pack " + quote(rawImagePath()) + " " + quote(folder + "none.txt") + " " + quote(folder + "o.exe"),
         "cannot open " + folder + "none.txt"},
        {"pack " + quote(rawImagePath()) + " " + quote(folder + "ok.txt") + " " + quote(folder + "no\\such\\o.exe"),
         "cannot create " + folder + "no\\such\\o.exe"},
        {"inspect " + quote(folder + "none.exe"), "cannot open " + folder + "none.exe"},
    };
    for (const Case& c : cases) {
        ProcessRun run = runTool(c.arguments);
        EXPECT_EQ(1u, run.exitCode) << c.arguments;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    }
    EXPECT_FALSE(fileExists(folder + "o.exe"));
}

}  // namespace
