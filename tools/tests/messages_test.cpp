// apppack's messages as a newcomer meets them: faults of the output told of
// the output, system errors in words naming the file given, descriptions
// saved with a byte-order mark, UTF-16 or any line end, long texts cut in
// messages, warnings for slips the format allows, and launchers cut short or
// carrying a damaged library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/support/trace_text.h"
#include "tools/tests/tool.h"

namespace {

const char kGood[] = "application = a.apl\nlibrary = a.qvd\nobject = a.apl\nobject = w.win\n";

class MessagesTest : public ::testing::Test {
protected:
    // Runs before each test. If an assertion fails here, GoogleTest skips the test's body, so the
    // tests can rely on raw and good.app being there.
    void SetUp() override {
        folder = scratchFolder("messages");
        ASSERT_TRUE(readBytes(rawImagePath(), &raw));
        ASSERT_TRUE(writeText(folder + "good.app", kGood));
    }
    // The fixed time stamp keeps the clock out of the packed file. The arguments go in the tool's
    // order: launcher, description, output.
    ProcessRun pack(const std::string& launcher, const std::string& description, const std::string& output) {
        return runTool("pack --time 7 " + quote(launcher) + " " + quote(description) + " " + quote(output));
    }
    // A failed run: exit 1, one message line naming no temporary file and no
    // bare error number, and no output left.
    void expectRefused(const ProcessRun& run, const std::string& output, const std::string& message) {
        // A failed assertion in this helper leaves the helper alone; the calling test carries on
        // with its next statement.
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(1u, run.exitCode) << run.err;
        // Position 0 means the text starts with the prefix. This also rules out an empty error
        // text, which the line count below would let through: there both size() - 1 and find()
        // give npos.
        EXPECT_EQ(0u, run.err.find("apppack: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(message)) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("apppack-new")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("(error ")) << run.err;
        // The first line end must be the last character, which makes the text exactly one line.
        EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << run.err;
        // Looks for the temporary file alone. The output itself is left to the callers, since in
        // some cases it is there beforehand, as a folder or as a file held open.
        EXPECT_FALSE(fileExists(output + ".apppack-new"));
    }
    // Ends with a path separator, so file names are appended to it directly.
    std::string folder;
    // The bare launcher image. Its size is also the offset at which a library starts in a file
    // packed from it.
    std::vector<uint8_t> raw;
};

// Without an entry line the entry's name comes from the output's file name, so the fault lies with
// the output argument and not with the description, which is in order.
TEST_F(MessagesTest, AnOutputNameThatCannotNameTheEntryIsBlamedOnTheOutput) {
    ProcessRun run = pack(rawImagePath(), folder + "good.app", folder + "app.bin");
    expectRefused(run, folder + "app.bin", "the output " + folder + "app.bin: ");
    EXPECT_NE(std::string::npos, run.err.find("entry name \"app.bin\" does not end in .exe")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("a name ending in .exe")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("\"entry = NAME.exe\" line in " + folder + "good.app")) << run.err;
    // The description's path may appear later in the message, as the hint checked above needs it;
    // it just must not stand where the blamed file is named.
    EXPECT_NE(0u, run.err.find("apppack: " + folder + "good.app")) << "blamed on the description: " << run.err;
    EXPECT_FALSE(fileExists(folder + "app.bin"));

    // An entry line lets the output have any name.
    ASSERT_TRUE(writeText(folder + "named.app", std::string(kGood) + "entry = orders.exe\n"));
    // The same output name as in the refused run, so the entry line alone makes the difference.
    run = pack(rawImagePath(), folder + "named.app", folder + "app.bin");
    EXPECT_EQ(0u, run.exitCode) << run.err;
    EXPECT_TRUE(fileExists(folder + "app.bin"));
}

TEST_F(MessagesTest, AnOutputThatIsAFolderIsSaidToBeOne) {
    // "out" would also fail as an entry name, while "out.exe" would pass. Both must get the folder
    // message, so the folder has to be noticed before the name is judged.
    for (const char* name : {"out", "out.exe"}) {
        std::string output = folder + name;
        ASSERT_TRUE(CreateDirectoryA(output.c_str(), nullptr)) << name;
        ProcessRun run = pack(rawImagePath(), folder + "good.app", output);
        expectRefused(
            run, output,
            "the output " + output + " is a folder; give the output file's name, such as " + output + "\\app.exe");
    }
}

TEST_F(MessagesTest, SystemErrorsAreToldInWordsOfTheFileGiven) {
    // Serves both as a launcher and as a description that turns out to be a folder.
    CreateDirectoryA((folder + "dir").c_str(), nullptr);
    // One name of 304 characters, more than the 255 that Windows file systems allow for a single
    // path component.
    const std::string longName = folder + std::string(300, 'n') + ".exe";
    struct Case {
        std::string launcher, description, output, message;
    } cases[] = {
        {folder + "none.exe", folder + "good.app", folder + "o.exe", "cannot open " + folder + "none.exe: not found"},
        {folder + "dir", folder + "good.app", folder + "o.exe", "cannot open " + folder + "dir: it is a folder"},
        {rawImagePath(), folder + "none.app", folder + "o.exe", "cannot open " + folder + "none.app: not found"},
        {rawImagePath(), folder + "dir", folder + "o.exe", "cannot open " + folder + "dir: it is a folder"},
        {rawImagePath(), folder + "good.app", folder + "no\\such\\o.exe",
         "cannot create " + folder + "no\\such\\o.exe: its folder does not exist"},
        {rawImagePath(), folder + "good.app", longName, "cannot create " + longName + ": name too long"},
        {rawImagePath(), folder + "good.app", folder + "a<b>.exe",
         "cannot create " + folder + "a<b>.exe: not a valid file name"},
    };
    // The first four cases fail on an input and the last three on the output. In each the message
    // has to give the path as it stood on the command line, not a name the tool made from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectRefused(pack(c.launcher, c.description, c.output), c.output, c.message);
    }
    // The output of the four cases with a bad input: none of them may have created it.
    EXPECT_FALSE(fileExists(folder + "o.exe"));

    // Files another program holds open, sharing nothing.
    ASSERT_TRUE(writeBytes(folder + "held.exe", raw));
    // A share mode of 0 makes other attempts to open the file fail until this handle is closed,
    // even those that just want to read.
    HANDLE held = CreateFileA((folder + "held.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    expectRefused(pack(folder + "held.exe", folder + "good.app", folder + "o.exe"), folder + "o.exe",
                  "cannot open " + folder + "held.exe: in use by another program");
    // The same held file, now as the output. The new bytes go to a temporary file first, so it is
    // the replacing that fails; expectRefused checks that the temporary file is gone.
    expectRefused(pack(rawImagePath(), folder + "good.app", folder + "held.exe"), folder + "held.exe",
                  "cannot replace " + folder + "held.exe: ");
    // Must come before the file is read back, since the handle would keep this program's own
    // second open out as well.
    CloseHandle(held);
    std::vector<uint8_t> after;
    ASSERT_TRUE(readBytes(folder + "held.exe", &after));
    EXPECT_EQ(raw, after);
}

TEST_F(MessagesTest, ReadsAByteOrderMarkAndEveryKindOfLineEnd) {
    // Holds a comment and an empty line besides the four lines of kGood, so each kind of line end
    // also occurs twice in a row. A reader that took CR LF for two ends would still pass here, as
    // empty lines are skipped; the line number checked at the end covers a lone CR.
    const std::string lines[] = {"# made by an editor", "application = a.apl", "",
                                 "library = a.qvd",     "object = a.apl",      "object = w.win"};
    struct Case {
        const char* name;
        const char* start;
        const char* end;
    } cases[] = {{"LF", "", "\n"},
                 {"CR LF", "", "\r\n"},
                 {"CR", "", "\r"},
                 {"mark, LF", "\xEF\xBB\xBF", "\n"},
                 {"mark, CR LF", "\xEF\xBB\xBF", "\r\n"},
                 {"mark, CR", "\xEF\xBB\xBF", "\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.start;
        // The last line gets an end too; the mixed text further down covers a last line without
        // one.
        for (const std::string& line : lines) text += line + c.end;
        ASSERT_TRUE(writeText(folder + "ends.app", text));
        ProcessRun run = pack(rawImagePath(), folder + "ends.app", folder + "ends.exe");
        ASSERT_EQ(0u, run.exitCode) << run.err;
        // A mark or an unusual line end is no slip, so not even a warning is due.
        EXPECT_EQ("", run.err);
        run = runTool("inspect " + quote(folder + "ends.exe"));
        ASSERT_EQ(0u, run.exitCode) << run.err;
        // The entry's name comes from the output, ends.exe. The rest must equal kGood, which shows
        // that no mark or CR stuck to a key or a name.
        EXPECT_EQ("entry = ends.exe\n" + std::string(kGood), withoutComments(run.out));
    }
    // A mark and one line without an end; lines that mix all three ends.
    // clang-format off
    ASSERT_TRUE(writeText(folder + "mixed.app", "\xEF\xBB\xBF" "application = a.apl\rlibrary = a.qvd\r\n\n"
                                                "object = a.apl\nobject = w.win"));
    // clang-format on
    ProcessRun run = pack(rawImagePath(), folder + "mixed.app", folder + "mixed.exe");
    ASSERT_EQ(0u, run.exitCode) << run.err;
    run = runTool("inspect " + quote(folder + "mixed.exe"));
    // The mixed text ends its lines with CR, CR LF, a bare LF for an empty line, LF and nothing at
    // all, and still has to give the same four lines.
    EXPECT_EQ("entry = mixed.exe\n" + std::string(kGood), withoutComments(run.out));
    // A CR ends a line, so a line number counts it.
    ASSERT_TRUE(writeText(folder + "crbad.app", "application = a.apl\rlibrary = a.qvd\rwindow = w.win\r"));
    expectRefused(pack(rawImagePath(), folder + "crbad.app", folder + "crbad.exe"), folder + "crbad.exe",
                  "crbad.app: line 3: unknown key \"window\"");
}

// Widens ASCII to UTF-16 by giving each byte a zero partner: 'a' becomes 61 00 in little-endian
// order and 00 61 in big-endian. Other characters would need a real conversion.
std::string utf16(const std::string& ascii, bool bigEndian, bool mark) {
    std::string out;
    if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // Added as a character, because appending the string "\0" would add nothing: a C string
        // ends at its first zero byte.
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// Without a mark, the side on which the zero bytes stand is what tells the two byte orders apart,
// so the last two cases show that the tool looks at the text itself.
TEST_F(MessagesTest, SaysPlainlyWhenADescriptionIsUtf16) {
    struct Case {
        bool bigEndian, mark;
        const char* message;
    } cases[] = {{false, true, "the file is UTF-16 text (little-endian); save it as UTF-8 or ASCII"},
                 {true, true, "the file is UTF-16 text (big-endian); save it as UTF-8 or ASCII"},
                 {false, false, "the file is UTF-16 text (little-endian)"},
                 {true, false, "the file is UTF-16 text (big-endian)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(writeText(folder + "wide.app", utf16(kGood, c.bigEndian, c.mark)));
        expectRefused(pack(rawImagePath(), folder + "wide.app", folder + "wide.exe"), folder + "wide.exe",
                      "apppack: " + folder + "wide.app: " + c.message);
        EXPECT_FALSE(fileExists(folder + "wide.exe"));
    }
}

TEST_F(MessagesTest, AMessageCutsTheLongTextItQuotes) {
    // 1048576 bytes, the count the messages must show. The value with ".dat" behind it has 4 more,
    // 1048580.
    const std::string mega(1 << 20, 'k');
    // A long text keeps its first 40 and last 16 bytes around "...". For the long value those last
    // 16 are twelve k and ".dat", so the wrong ending stays visible. The 64-byte value, 60 and 4,
    // is quoted whole and without a byte count.
    struct Case {
        const char* name;
        std::string line;
        std::string message;
    } cases[] = {
        {"a long key", mega + " = x",
         "line 5: unknown key \"" + std::string(40, 'k') + "..." + std::string(16, 'k') + "\" (1048576 bytes)"},
        {"a long value", "library = " + mega + ".dat",
         "library name \"" + std::string(40, 'k') + "..." + std::string(12, 'k') +
             ".dat\" (1048580 bytes) does not "
             "end in .qvd"},
        {"a long key without a value", mega + " =", "\" (1048576 bytes) has no value"},
        // Exactly at the limit a text is quoted whole.
        {"a 64-byte value", "library = " + std::string(60, 'v') + ".dat", "\"" + std::string(60, 'v') + ".dat\" does"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeText(folder + "long.app", std::string(kGood) + c.line + "\n"));
        ProcessRun run = pack(rawImagePath(), folder + "long.app", folder + "long.exe");
        expectRefused(run, folder + "long.exe", c.message);
        // Bounds the whole message, paths included, so a long text cannot slip in uncut at some
        // other place in it.
        EXPECT_LT(run.err.size(), 400u);
    }
}

TEST_F(MessagesTest, WarnsOfSlipsTheFormatAllowsAndStillPacks) {
    ASSERT_TRUE(writeText(folder + "slips.app",
                          "application = a.apl\n"  // 1
                          "library = a.qvd\n"      // 2
                          "object = w 1.win\n"     // 3
                          "library = a.qvd\n"      // 4
                          "object = w 1.win\n"     // 5
                          "object = x=y.win\n"     // 6
                          "library = b.qvd\n"));   // 7
    // The numbers at the ends of the lines above are the line numbers the warnings must give.
    ProcessRun run = pack(rawImagePath(), folder + "slips.app", folder + "slips.exe");
    ASSERT_EQ(0u, run.exitCode) << run.err;
    const std::string at = "apppack: warning: " + folder + "slips.app: ";
    EXPECT_EQ(at + "line 3: the object name \"w 1.win\" holds a blank; it is packed with it\n" + at +
                  "line 4: the library \"a.qvd\" was named on line 2 already; it is packed twice\n" + at +
                  "line 5: the object \"w 1.win\" was named on line 3 already; it is packed twice\n" + at +
                  "line 6: the object name \"x=y.win\" holds \"=\"; it is packed with it (one \"key = value\" a "
                  "line)\n",
              run.err);
    EXPECT_EQ(0u, run.out.find("apppack: wrote ")) << run.out;
    run = runTool("inspect " + quote(folder + "slips.exe"));
    EXPECT_EQ("entry = slips.exe\napplication = a.apl\nlibrary = a.qvd\nlibrary = a.qvd\nlibrary = b.qvd\n"
              "object = w 1.win\nobject = w 1.win\nobject = x=y.win\n",
              withoutComments(run.out));

    // A description that fails gives its error alone, without the warnings.
    ASSERT_TRUE(writeText(folder + "slips.app", "application = a.apl\nobject = w 1.win\nobject = w.xx\n"));
    run = pack(rawImagePath(), folder + "slips.app", folder + "slips2.exe");
    expectRefused(run, folder + "slips2.exe", "is not a name, a dot and a three-letter kind");
}

TEST_F(MessagesTest, AnImageCutShortIsSaidToBe) {
    // The DOS header keeps the PE header's offset at 0x3C. The cuts are worked out from the
    // image's own headers, so they hit the intended part in any launcher.
    const size_t peAt = get32(raw, 0x3C);
    // The optional header follows the 4-byte PE signature and the 20-byte file header.
    const size_t optionalAt = peAt + 24;
    // The optional header's size is a little-endian 16-bit field at +20 from the PE signature, and
    // the section table starts where that header ends. With the PE header at 0x80 and a size of
    // 224, the table is at 128 + 24 + 224 = 376.
    const size_t sectionTable = optionalAt + (raw[peAt + 20] | (raw[peAt + 21] << 8));
    struct Case {
        const char* name;
        // The number of bytes left from the start of the image, ordered from the earliest cut to
        // the latest. The cut at sectionTable + 20 falls in the middle of the first 40-byte
        // section header.
        size_t keep;
        const char* message;
    } cases[] = {
        {"within the DOS header's PE pointer", peAt - 8, "the image is cut short: the file ends at"},
        {"within the PE header", peAt + 10, "before its PE header at 0x"},
        {"within the optional header", optionalAt + 40, "within its optional header"},
        {"within the section table", sectionTable + 20, "cut short: its section table runs past the end"},
        {"within the sections", raw.size() - 1000, "cut short: its last section runs past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(raw.begin(), raw.begin() + c.keep);
        ASSERT_TRUE(writeBytes(folder + "cut.exe", image));
        expectRefused(pack(folder + "cut.exe", folder + "good.app", folder + "cut-out.exe"), folder + "cut-out.exe",
                      c.message);
        EXPECT_FALSE(fileExists(folder + "cut-out.exe"));
    }
}

TEST_F(MessagesTest, ALauncherWithADamagedOrTruncatedLibraryIsRefusedAlikeSayingWhy) {
    // A file packed earlier serves as the launcher here, since apppack has to look at the library
    // such a file already carries.
    std::string packed = packInto(folder, "carrier", applicationOfSize(2838, "ab.exe"));
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> carrier;
    ASSERT_TRUE(readBytes(packed, &carrier));
    const size_t L = raw.size();
    // Eight header blocks and six data blocks. The cuts rely on it: 4096 + 700 ends 188 bytes into
    // the second data block, and 4096 + 1024 ends exactly behind it, so the pointer to the third
    // block leads to the end of the file.
    ASSERT_EQ(L + 4096 + 6 * 512, carrier.size());
    typedef std::vector<uint8_t> Bytes;
    struct Case {
        const char* name;
        // A plain function pointer will do because the lambdas capture nothing; that is why L is
        // handed in as an argument.
        void (*damage)(Bytes* b, size_t L);
        const char* why;
    } cases[] = {
        {"cut inside the header blocks", [](Bytes* b, size_t L) { b->resize(L + 3000); },
         "the library is cut short: the file holds 3000 of the 4096 bytes"},
        {"cut inside the data", [](Bytes* b, size_t L) { b->resize(L + 4096 + 700); },
         "names a block that the file's end"},
        {"cut at a block boundary", [](Bytes* b, size_t L) { b->resize(L + 4096 + 1024); }, "lies outside the file"},
        {"header signature", [](Bytes* b, size_t L) { (*b)[L + 2] = 'X'; },
         "the header block's signature is \"HDX*\", not \"HDR*\""},
        {"product name", [](Bytes* b, size_t L) { (*b)[L + 4] = 'X'; }, "does not carry the product name"},
        {"the whole header", [](Bytes* b, size_t L) { std::fill(b->begin() + L, b->begin() + L + 512, 0); },
         "the header block's signature is \"\\x00\\x00\\x00\\x00\""},
        {"node signature", [](Bytes* b, size_t L) { (*b)[L + 1024] = 'X'; }, "the node block's signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, since some cases shorten the file and others overwrite
        // bytes.
        Bytes image = carrier;
        c.damage(&image, L);
        ASSERT_TRUE(writeBytes(folder + "damaged.exe", image));
        ProcessRun run = pack(folder + "damaged.exe", folder + "good.app", folder + "repacked.exe");
        // The opening is the same for every kind of damage; the reason checked below follows it on
        // the same line.
        expectRefused(run, folder + "repacked.exe",
                      "apppack: " + folder +
                          "damaged.exe: the application library it carries is damaged or cut "
                          "short: ");
        EXPECT_NE(std::string::npos, run.err.find(c.why)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("pack the bare launcher image")) << run.err;
        Bytes after;
        ASSERT_TRUE(readBytes(folder + "damaged.exe", &after));
        // The launcher is an input, so a refused run must leave its bytes as they were, damage
        // included.
        EXPECT_EQ(image, after) << "the launcher was changed";
        EXPECT_FALSE(fileExists(folder + "repacked.exe"));
    }
}

TEST_F(MessagesTest, EveryFaultOfADescriptionIsToldWithItsLine) {
    ASSERT_TRUE(writeText(folder + "faults.app",
                          "# a description with a fault on most lines\n"  // 1
                          "object = w_main\n"                             // 2
                          "application = orders\n"                        // 3
                          "library = caf\xe9.qvd\n"                       // 4
                          "library = a.qvd\n"                             // 5
                          "window = w.win\n"                              // 6
                          "object = b.apl\n"                              // 7
                          "entry = orders.dll\n"                          // 8
                          "application = a.apl\n"                         // 9
                          "library =\n"                                   // 10
                          "object w.win\n"                                // 11
                          "entry = o.exe\n"                               // 12
                          "library = a.qvd\n"));                          // 13: a warning only
    ProcessRun run = pack(rawImagePath(), folder + "faults.app", folder + "faults.exe");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1u, run.exitCode);
    const std::string at = "apppack: " + folder + "faults.app: line ";
    EXPECT_EQ(at + "2: object name \"w_main\" is not a name, a dot and a three-letter kind\n" + at +
                  "3: application name \"orders\" does not end in .apl\n" + at +
                  "4: library name \"caf\\xe9.qvd\" is not ASCII\n" + at +
                  "6: unknown key \"window\" (known: entry, application, library, object)\n" + at +
                  "7: object \"b.apl\" of kind apl is not the application \"orders\"\n" + at +
                  "8: entry name \"orders.dll\" does not end in .exe\n" + at +
                  "9: a second application line (the first is line 3)\n" + at + "10: \"library\" has no value\n" + at +
                  "11: expected \"key = value\"\n" + at + "12: a second entry line (the first is line 8)\n",
              run.err);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(fileExists(folder + "faults.exe"));

    // Without an application line that fault comes last, without a line;
    // an object of kind apl has no application to be compared with.
    ASSERT_TRUE(writeText(folder + "faults.app", "object = a.apl\nlibrary = x\n"));
    run = pack(rawImagePath(), folder + "faults.app", folder + "faults.exe");
    EXPECT_EQ(
        at + "2: library name \"x\" does not end in .qvd\napppack: " + folder + "faults.app: no application line\n",
        run.err);

    // A text of many faults (a file that is no description) tells the first
    // hundred and counts the rest.
    std::string many = "application = a.apl\n";
    for (int i = 0; i < 250; ++i) many += "not a description line\n";
    ASSERT_TRUE(writeText(folder + "faults.app", many));
    run = pack(rawImagePath(), folder + "faults.app", folder + "faults.exe");
    EXPECT_EQ(1u, run.exitCode);
    std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(101u, lines.size()) << run.err;
    EXPECT_EQ(at + "2: expected \"key = value\"", lines[0]);
    EXPECT_EQ(at + "101: expected \"key = value\"", lines[99]);
    EXPECT_EQ("apppack: " + folder + "faults.app: 150 more faults not shown (250 in all)", lines[100]);
}

}  // namespace
