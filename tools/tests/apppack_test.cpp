// apppack as a user runs it: help, packing and inspecting back, re-packing,
// standard input and output for files, an output that is an input refused
// however it is named, and every kind of bad input refused with its
// message, a non-zero exit and no output file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/tests/tool.h"

namespace {

// googletest builds a new fixture object for each test, so the tests share no members and can run
// in any order or alone. What they do share is the process itself: a test that changes the
// environment or the current directory has to put it right before it ends.
class ApppackTest : public ::testing::Test {
protected:
    // A fatal failure here keeps googletest from running the test body. The bodies therefore rely
    // on raw being the complete, non-empty launcher image.
    void SetUp() override {
        folder = scratchFolder("apppack");
        ASSERT_TRUE(readBytes(rawImagePath(), &raw));
        ASSERT_FALSE(raw.empty());
    }
    // Paths are made by plain concatenation, as in folder + "t.exe", so the string has to end with
    // a path separator.
    std::string folder;
    // The launcher image as it is before a library is added. Its size doubles as the offset at
    // which the library starts in a packed executable, which is how the time stamp tests find
    // their field.
    std::vector<uint8_t> raw;
};

TEST_F(ApppackTest, HelpDescribesBothCommandsAndTheDescription) {
    ProcessRun run = runTool("--help");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    // Fragments rather than the whole text, so the help can be reworded around them. The word
    // streamed after the check tells which fragment is missing.
    for (const char* word :
         {"apppack pack", "apppack inspect", "application = ", "library = ", "object = ", "entry = ", "--time SECONDS",
          "1970-01-01 00:00 UTC", "another file than LAUNCHER and", "A - reads standard input",
          "writes standard output", "Every fault of a description is told with its line"})
        EXPECT_NE(std::string::npos, run.out.find(word)) << word;
}

// Exit code 2 is kept for command lines that cannot be understood. A run that starts properly and
// then fails gives 1, as the tests of bad input expect.
TEST_F(ApppackTest, WrongCommandLinesExitWith2) {
    // Each pair holds the arguments and the text that has to follow "apppack: " on standard error.
    // The largest time stamp accepted is 4294967295, the top of an unsigned 32-bit field, so
    // 4294967296 is the first number too large. "12x" checks that a number with something behind
    // it is refused instead of being read as 12.
    const char* lines[][2] = {{"", "no command given"},
                              {"frobnicate", "unknown command \"frobnicate\""},
                              {"pack a b", "pack needs LAUNCHER, DESCRIPTION and OUTPUT"},
                              {"pack --color a b c", "unknown option --color"},
                              {"pack a b c --time", "--time needs a number of seconds"},
                              {"pack --time abc a b c", "--time \"abc\": the time stamp is a whole number of seconds"},
                              {"pack --time 12x a b c", "--time \"12x\": the time stamp is"},
                              {"pack --time -5 a b c", "--time \"-5\": the time stamp is"},
                              {"pack --time 4294967296 a b c", "--time \"4294967296\": the time stamp is"},
                              {"pack - - c", "LAUNCHER and DESCRIPTION cannot both be - (standard input)"},
                              {"inspect", "inspect needs one EXECUTABLE"}};
    for (auto& line : lines) {
        ProcessRun run = runTool(line[0]);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(2u, run.exitCode) << line[0];
        EXPECT_NE(std::string::npos, run.err.find(std::string("apppack: ") + line[1])) << run.err;
    }
}

// A round trip: the description that was packed has to come back from inspect. It covers the
// reader and the writer together, for small and large applications.
TEST_F(ApppackTest, InspectGivesBackWhatWasPacked) {
    for (size_t size : {size_t(90), size_t(502), size_t(2838), size_t(20000)}) {
        TestApplication app = applicationOfSize(size, "orders.exe");
        std::string packed = packInto(folder, "round" + std::to_string(size), app);
        ASSERT_FALSE(packed.empty());
        ProcessRun run = runTool("inspect " + quote(packed));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0u, run.exitCode) << run.err;
        // inspect adds comment lines of its own, such as the time stamp, so comments are dropped
        // on both sides. The remaining lines must agree in content and in order.
        EXPECT_EQ(withoutComments(app.description()), withoutComments(run.out)) << size;
        // No --time is given in this test, so the stamp is the one packInto uses. 1234567890
        // seconds after the start of 1970 is the moment shown in brackets; other tests pass the
        // same number when they compare bytes with a file from packInto.
        EXPECT_NE(std::string::npos, run.out.find("# time stamp 1234567890 (2009-02-13 23:31:30 UTC)")) << run.out;
    }
}

TEST_F(ApppackTest, ReadsCommentsBlanksTabsAndCrLfAndNamesTheEntryAfterTheOutput) {
    // One text holds many liberties of the format: a blank line, indented lines, a tab before the
    // equals sign, no blanks around it, CR LF and LF endings, and a last line without an ending.
    // The blank inside "w 1.win" belongs to the name and has to survive. There is no entry line,
    // so the name must come from the output file.
    writeText(folder + "loose.txt",
              "# comment\r\n\r\n  application\t=  loose.apl \r\n\tlibrary=loose.qvd\r\n  # another\r\n"
              "object = loose.apl\r\nobject =w 1.win");
    ProcessRun run = runTool("pack --time 5 " + quote(rawImagePath()) + " " + quote(folder + "loose.txt") + " " +
                             quote(folder + "Loose Name.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    run = runTool("inspect " + quote(folder + "Loose Name.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    // inspect writes in a fixed order whatever the input looked like: entry first, then
    // application, libraries and objects. The entry has the output's file name without its folder,
    // blank included.
    EXPECT_EQ(
        "entry = Loose Name.exe\napplication = loose.apl\nlibrary = loose.qvd\nobject = loose.apl\nobject = w 1.win\n",
        withoutComments(run.out));
}

// The launcher given to pack may itself be a packed application. Its old library has to go
// completely, so the result must equal, byte for byte, what packing the second application into a
// plain launcher gives.
TEST_F(ApppackTest, RepackingReplacesTheLibrary) {
    // The first application is the larger one, 3000 against 200, so remains of the old library
    // behind the new one would make the files differ.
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

    // The stamp has to be the one packInto used for the expected file, or the two executables
    // would differ in that field alone.
    ProcessRun run = runTool("pack --time 1234567890 " + quote(packed) + " " + quote(folder + "second.txt") + " " +
                             quote(folder + "again.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("replacing the library")) << run.out;
    ASSERT_TRUE(readBytes(folder + "again.exe", &got));
    EXPECT_EQ(expected, got);
}

TEST_F(ApppackTest, TimeStampComesFromTheOptionOrSourceDateEpoch) {
    TestApplication app = applicationOfSize(100, "t.exe");
    writeText(folder + "t.txt", app.description());
    // The started tool inherits the environment of this process, so setting the variable here is
    // enough to pass it on.
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", "4294967295");
    ProcessRun run =
        runTool("pack " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " + quote(folder + "t.exe"));
    // A null value deletes the variable. This comes before the assertion because a failed ASSERT
    // returns at once and would leave the variable set for the tests that follow.
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr);
    ASSERT_EQ(0u, run.exitCode) << run.err;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(readBytes(folder + "t.exe", &packed));
    // The stamp is a 32-bit field 22 bytes into the library, and the library starts where the raw
    // image ends. The largest value checks that it is not treated as a signed number on the way.
    EXPECT_EQ(4294967295u, get32(packed, raw.size() + 22));
    // Zero is a time stamp like others and must not be taken for an option that was not given. The
    // run also writes over the t.exe of the run before, which is allowed because that file is not
    // one of its inputs.
    run = runTool("pack --time 0 " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " +
                  quote(folder + "t.exe"));
    ASSERT_EQ(0u, run.exitCode) << run.err;
    ASSERT_TRUE(readBytes(folder + "t.exe", &packed));
    EXPECT_EQ(0u, get32(packed, raw.size() + 22));

    // A SOURCE_DATE_EPOCH that is no time stamp is an error of the run, not
    // of its command line; --time needs none.
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", "abc");
    run = runTool("pack " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " + quote(folder + "u.exe"));
    // Both runs happen while the variable holds "abc", and the results are checked only after it
    // is deleted. This one shows that --time wins without the variable being judged at all.
    ProcessRun given = runTool("pack --time 9 " + quote(rawImagePath()) + " " + quote(folder + "t.txt") + " " +
                               quote(folder + "v.exe"));
    SetEnvironmentVariableA("SOURCE_DATE_EPOCH", nullptr);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ("apppack: SOURCE_DATE_EPOCH is \"abc\", not a number of seconds from 0 to 4294967295\n", run.err);
    EXPECT_FALSE(fileExists(folder + "u.exe"));
    EXPECT_EQ(0u, given.exitCode) << given.err;
    ASSERT_TRUE(readBytes(folder + "v.exe", &packed));
    EXPECT_EQ(9u, get32(packed, raw.size() + 22));
}

// The output named as one of the inputs, in every spelling that reaches the
// same file: refused with a message naming both, exit 1, and the input as it
// was. Standard input and output are files too when they are redirected.
TEST_F(ApppackTest, AnOutputThatIsAnInputIsRefusedHoweverItIsNamed) {
    TestApplication app = applicationOfSize(100, "my.exe");
    const std::string description = folder + "my.app";
    const std::string launcher = folder + "launcher.exe";
    ASSERT_TRUE(writeText(description, app.description()));
    ASSERT_TRUE(writeBytes(launcher, raw));
    // A hard link gives the same file a second, unrelated name. Comparing path texts, however
    // normalised, cannot find this; the identity of the file has to be compared. The description
    // must exist before the link can be made.
    ASSERT_TRUE(CreateHardLinkA((folder + "linked.app").c_str(), description.c_str(), nullptr));
    std::string upper = description;
    // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    std::string forward = description;
    for (char& c : forward)
        if (c == '\\') c = '/';
    // Starts out empty, so a call that stores nothing leaves an empty output name, by which the
    // loop knows to skip the case.
    char shortName[MAX_PATH] = "";
    GetShortPathNameA(description.c_str(), shortName, sizeof shortName);

    // launcher, description and output are the arguments as typed, "-" included. inputFile and
    // outputFile are what the streams are redirected to, and are empty where a case redirects
    // nothing.
    struct Case {
        const char* name;
        std::string launcher, description, output;
        std::string inputFile, outputFile;  // standard input and output
        std::string message;
    } cases[] = {
        {"the same name", launcher, description, description, "", "",
         "the output " + description + " is the same file as the description " + description +
             ": the description would be replaced by an executable; nothing was written"},
        {"other case", launcher, description, upper, "", "", "the output " + upper + " is the same file as"},
        {"a relative name", launcher, description, "my.app", "", "", "the output my.app is the same file as"},
        {"forward slashes", launcher, description, forward, "", "", "is the same file as the description"},
        {"a short name", launcher, description, shortName, "", "", "is the same file as the description"},
        {"another link", launcher, description, folder + "linked.app", "", "",
         "the output " + folder + "linked.app is the same file as the description " + description},
        {"the launcher", launcher, description, folder + "LAUNCHER.EXE", "", "",
         "the output " + folder + "LAUNCHER.EXE is the same file as the launcher " + launcher +
             ": the launcher would be replaced by the packed application"},
        {"the description on standard input", launcher, "-", description, description, "",
         "the output " + description + " is the same file as the description on standard input"},
        {"the launcher on standard input", "-", description, launcher, launcher, "",
         "is the same file as the launcher on standard input"},
        {"standard output appending to the description", launcher, description, "-", "", description,
         "standard output is the same file as the description " + description},
    };
    SetCurrentDirectoryA(folder.c_str());  // the started tool's, for the relative name
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output.empty()) continue;  // no short name on this system
        ProcessOptions options;
        options.timeoutMs = 30000;
        options.inputFile = c.inputFile;
        options.outputFile = c.outputFile;
        // runProcess is called directly because these cases need redirected streams. Its second
        // argument is the whole command line, so it begins with the program's name.
        ProcessRun run = runProcess(
            programFolder() + "apppack.exe",
            "apppack pack " + quote(c.launcher) + " " + quote(c.description) + " " + quote(c.output), options);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(1u, run.exitCode) << run.err;
        EXPECT_EQ(0u, run.err.find("apppack: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // Both inputs are compared in every case, whichever of them the output names. In the last
        // case standard output is the description itself, so it has to be opened for appending:
        // truncating it would empty the description before the tool could refuse anything.
        EXPECT_EQ(app.description(), readText(description));
        std::vector<uint8_t> after;
        ASSERT_TRUE(readBytes(launcher, &after));
        EXPECT_EQ(raw, after);
        // For the relative name this path is resolved against the current directory, which is
        // still the scratch folder at this point.
        EXPECT_FALSE(fileExists(c.output + ".apppack-new"));
    }
    // Leaves the scratch folder, since Windows does not remove a directory that is the current one
    // of a running process.
    SetCurrentDirectoryA(programFolder().c_str());

    // Another file of the same folder is packed as ever.
    ProcessRun run =
        runTool("pack --time 1 " + quote(launcher) + " " + quote(description) + " " + quote(folder + "my.exe"));
    EXPECT_EQ(0u, run.exitCode) << run.err;
}

// "-" for the description, the launcher and the output of pack, and for the
// executable of inspect: the same bytes as through files, so that inspect's
// output packs again into the same executable.
TEST_F(ApppackTest, StandardInputAndOutputStandForFiles) {
    TestApplication app = applicationOfSize(600, "orders.exe");
    std::string packed = packInto(folder, "orders", app);
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(readBytes(packed, &expected));
    const std::string description = folder + "orders.txt";  // written by packInto
    ProcessOptions options;
    options.timeoutMs = 30000;
    // Both redirections are set anew on each call, so an empty argument clears what the call
    // before had set. options is captured by reference and keeps its time limit throughout.
    auto run = [&](const std::string& arguments, const std::string& input, const std::string& output) {
        options.inputFile = input;
        options.outputFile = output;
        return runProcess(programFolder() + "apppack.exe", "apppack " + arguments, options);
    };
    // The same stamp as packInto uses; the byte comparisons with expected depend on it.
    const std::string time = "pack --time 1234567890 ";

    // inspect to a file, then that file packed from standard input.
    ProcessRun inspected = run("inspect " + quote(packed), "", folder + "inspected.txt");
    ASSERT_EQ(0u, inspected.exitCode) << inspected.err;
    // The comments inspect wrote must be accepted as input too. The text also carries the entry
    // line, so the entry stays orders.exe although the output is called again.exe; a name taken
    // from the output would break the comparison below.
    ProcessRun packedAgain =
        run(time + quote(rawImagePath()) + " - " + quote(folder + "again.exe"), folder + "inspected.txt", "");
    ASSERT_EQ(0u, packedAgain.exitCode) << packedAgain.err;
    // The whole of standard output is compared, not a part of it. The library's size is counted in
    // blocks of 512 bytes, so 5120 bytes behind the raw image would be reported as 10 blocks.
    EXPECT_EQ("apppack: wrote " + folder + "again.exe: image of " + std::to_string(raw.size()) + " bytes, library of " +
                  std::to_string((expected.size() - raw.size()) / 512) + " blocks\n",
              packedAgain.out);
    std::vector<uint8_t> got;
    ASSERT_TRUE(readBytes(folder + "again.exe", &got));
    EXPECT_EQ(expected, got);

    // pack to standard output; the summary then goes to standard error.
    ProcessRun toOutput =
        run(time + quote(rawImagePath()) + " " + quote(description) + " -", "", folder + "streamed.exe");
    ASSERT_EQ(0u, toOutput.exitCode) << toOutput.err;
    EXPECT_EQ(0u, toOutput.err.find("apppack: wrote standard output: image of ")) << toOutput.err;
    ASSERT_TRUE(readBytes(folder + "streamed.exe", &got));
    EXPECT_EQ(expected, got);

    // The launcher from standard input; inspect reading standard input.
    ProcessRun fromInput = run(time + "- " + quote(description) + " " + quote(folder + "fed.exe"), rawImagePath(), "");
    ASSERT_EQ(0u, fromInput.exitCode) << fromInput.err;
    ASSERT_TRUE(readBytes(folder + "fed.exe", &got));
    EXPECT_EQ(expected, got);
    ProcessRun read = run("inspect -", packed, "");
    ASSERT_EQ(0u, read.exitCode) << read.err;
    EXPECT_EQ(0u, read.out.find("# standard input\n")) << read.out;
    EXPECT_EQ(withoutComments(app.description()), withoutComments(read.out));

    // Standard output gives the entry no name: the description must.
    writeText(folder + "unnamed.txt", "application = a.apl\n");
    // With a file as output the entry would take the file's name. The redirection target does have
    // a name, but the tool is only given "-", so it must ask for an entry line.
    ProcessRun unnamed =
        run("pack " + quote(rawImagePath()) + " " + quote(folder + "unnamed.txt") + " -", "", folder + "unnamed.exe");
    EXPECT_EQ(1u, unnamed.exitCode);
    EXPECT_EQ("apppack: the output is standard output, which has no file name for the library's entry to take; "
              "name the entry with an \"entry = NAME.exe\" line in " +
                  folder + "unnamed.txt\n",
              unnamed.err);
    // Redirecting can create the file before the tool starts, so the check is that nothing was
    // written to it, not that it is absent.
    EXPECT_EQ("", readText(folder + "unnamed.exe"));

    // A description on standard input is named so in its messages.
    writeText(folder + "bad.txt", "application = a.apl\nwindow = w.win\n");
    ProcessRun bad = run("pack " + quote(rawImagePath()) + " - " + quote(folder + "bad.exe"), folder + "bad.txt", "");
    EXPECT_EQ(1u, bad.exitCode);
    EXPECT_EQ("apppack: standard input: line 2: unknown key \"window\" (known: entry, application, library, object)\n",
              bad.err);
    EXPECT_FALSE(fileExists(folder + "bad.exe"));
}

// A bad input: the launcher image and description it packs, what stderr says.
struct BadInput {
    const char* name;
    std::function<void(std::vector<uint8_t>* image, std::string* description, std::string* options)> make;
    const char* message;
};

// Gives count copies of one line, and an empty text for 0. For example, "library", "l.qvd" and 2
// give "library = l.qvd" twice, each with its line end. The names are all alike, so the cases
// using it also rely on repeated names being counted one by one.
std::string manyLines(const char* key, const char* value, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(key) + " = " + value + "\n";
    return text;
}

TEST_F(ApppackTest, RefusesBadInputWithItsMessageAndNoOutput) {
    const std::string good = "application = a.apl\nlibrary = a.qvd\nobject = a.apl\nobject = w.win\n";
    // A case spoils either the image or the description, never both, so the message belongs to one
    // fault. In the PE format the signature is the four bytes before the file header, so minus 3
    // hits its "E"; the optional header's magic number follows the 20-byte file header, and 0x20B
    // there means PE32+. The long entry name has 3012 + 4 = 3016 characters, making a list of 3041
    // bytes, one more than fits. Bytes outside ASCII are shown escaped, while 0x41 appears as the
    // letter A.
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
             // Offset 16 of a section header is the size of its raw data. Lowering it by 16 and
             // cutting the same 16 bytes off the file keeps header and file in agreement, so the
             // image is neither cut short nor followed by other data. What remains wrong is its
             // end, 16 bytes before a multiple of 512.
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
             // Replaces the image entirely by a real program that has data behind its last
             // section. The number of those bytes depends on the build, so the expected message
             // leaves it out.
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
    };
    for (const BadInput& c : cases) {
        // Each case starts from fresh copies, so damage done by one cannot reach the next.
        std::vector<uint8_t> image = raw;
        std::string description = good;
        std::string options;
        c.make(&image, &description, &options);
        writeBytes(folder + "bad-image.exe", image);
        writeText(folder + "bad.txt", description);
        std::string output = folder + "bad-out.exe";
        // With empty options two blanks follow "pack", which splitting the command line treats as
        // one separator.
        ProcessRun run = runTool("pack " + options + " " + quote(folder + "bad-image.exe") + " " +
                                 quote(folder + "bad.txt") + " " + quote(output));
        ASSERT_TRUE(run.finished) << c.name;
        // The command line is well formed in these cases, so the exit code is 1 and not 2.
        EXPECT_EQ(1u, run.exitCode) << c.name;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.name << ": " << run.err;
        EXPECT_EQ(0u, run.err.find("apppack: ")) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        // All cases share one output name, so a file wrongly left by one of them would make the
        // later ones fail here as well. The first failure reported is the one to look at.
        EXPECT_FALSE(fileExists(output)) << c.name;
        EXPECT_FALSE(fileExists(output + ".apppack-new")) << c.name;
    }
}

TEST_F(ApppackTest, FailedPackLeavesAnExistingOutputAlone) {
    writeText(folder + "keep.exe", "what was there");
    // The byte 0xE9 is not ASCII, so the description is refused although both inputs can be read.
    writeText(folder + "keep.txt", "application = caf\xe9.apl\n");
    ProcessRun run =
        runTool("pack " + quote(rawImagePath()) + " " + quote(folder + "keep.txt") + " " + quote(folder + "keep.exe"));
    EXPECT_EQ(1u, run.exitCode);
    // An existing output must keep its content until packing has succeeded, so it cannot be opened
    // for writing before the description has been checked.
    EXPECT_EQ("what was there", readText(folder + "keep.exe"));
}

TEST_F(ApppackTest, MissingFilesAndFoldersAreNamed) {
    writeText(folder + "ok.txt", "application = a.apl\n");
    // Each command has one path that cannot be opened or created, and the message has to give that
    // path in full. In the third the folders are missing, which the tool is expected to report and
    // not to create.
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
    // Checked once after the loop, because the two pack commands with a missing input name the
    // same output.
    EXPECT_FALSE(fileExists(folder + "o.exe"));
}

}  // namespace
