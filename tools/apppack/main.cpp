// apppack: packs an application into a launcher executable, and inspects
// the application library that an executable carries.
//
//   apppack pack [--time SECONDS] LAUNCHER DESCRIPTION OUTPUT
//   apppack inspect EXECUTABLE
//
// pack writes OUTPUT: LAUNCHER's image up to the end of its last section,
// then the library holding the description's directory record. A launcher
// that already carries a sound library has it replaced; one whose library is
// damaged or cut short is refused. An OUTPUT that is the same file as an
// input is refused before anything is read or written. inspect checks the
// library and prints its record as a description. "-" reads the standard
// input (DESCRIPTION, LAUNCHER or EXECUTABLE) or writes the standard output
// (OUTPUT). Errors go to stderr and end with exit code 1 (2 for a wrong
// command line); a failed pack leaves no output file behind.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "launcher/library/format.h"
#include "launcher/library/image.h"
#include "launcher/library/library.h"
#include "launcher/library/record.h"
#include "tools/apppack/description.h"
#include "tools/apppack/files.h"

namespace {

// Both helpers below return these codes instead of ending the process, so a caller writes "return
// error(...)" and its locals are released normally.
const int kExitError = 1;
const int kExitUsage = 2;

// The text repeats limits that the code holds elsewhere: 512 for applib::kBlockSize, 100 for
// kFaultsTold, 4294967295 for parseTime. A change to one of them has to be made here as well.
const char kUsage[] = "usage: apppack pack [--time SECONDS] LAUNCHER DESCRIPTION OUTPUT\n"
                      "       apppack inspect EXECUTABLE\n"
                      "       apppack --help\n"
                      "\n"
                      "pack     writes OUTPUT: the 32-bit launcher image LAUNCHER, up to the end of its last\n"
                      "         section (which must lie at a multiple of 512), followed by the application\n"
                      "         library that holds the directory record of DESCRIPTION. When LAUNCHER already\n"
                      "         carries a library, it is replaced; other data behind the image, or a\n"
                      "         damaged library, is refused. OUTPUT must be another file than LAUNCHER and\n"
                      "         DESCRIPTION, however it is named (other case, a relative path, a link):\n"
                      "         the same file is refused before anything is written. An existing OUTPUT is\n"
                      "         replaced only by a whole new file.\n"
                      "         --time SECONDS sets the library's time stamp: a whole number of seconds since\n"
                      "         1970-01-01 00:00 UTC, from 0 to 4294967295. Without it SOURCE_DATE_EPOCH is\n"
                      "         used when set, else the current time.\n"
                      "inspect  checks the library behind EXECUTABLE's image and prints its directory\n"
                      "         record in the description format (with # comments on the library), which\n"
                      "         pack reads back.\n"
                      "\n"
                      "A - reads standard input in place of DESCRIPTION, LAUNCHER (one of the two) or\n"
                      "EXECUTABLE, and writes standard output in place of OUTPUT:\n"
                      "  apppack inspect old.exe | apppack pack appstub.exe - new.exe\n"
                      "  apppack pack appstub.exe app.app - | apppack inspect -\n"
                      "\n"
                      "DESCRIPTION is a text file of \"key = value\" lines; '#' starts a comment line:\n"
                      "  entry = NAME.exe        optional, once: the entry's name (default: OUTPUT's file name;\n"
                      "                          needed when OUTPUT is -)\n"
                      "  application = NAME.apl  once: the application object\n"
                      "  library = NAME.qvd      any number, in order: the application library files\n"
                      "  object = NAME.kkk       any number, in order: the object names (kind: three letters)\n"
                      "Names are printable ASCII. A UTF-8 byte-order mark is skipped (UTF-16 is refused);\n"
                      "lines end in LF, CR LF or CR. Every fault of a description is told with its line\n"
                      "(the first 100 of them). A library or object named twice, or a name with a blank\n"
                      "or '=', is packed as written, with a warning.\n"
                      "\n"
                      "Exit code 0 on success, 1 on an error, 2 on a wrong command line. Errors and\n"
                      "warnings go to standard error.\n";

// A description's faults told at most; the rest are counted.
const size_t kFaultsTold = 100;

int usageError(const char* text) {
    fprintf(stderr, "apppack: %s\n(apppack --help shows how to use it)\n", text);
    return kExitUsage;
}

int error(const std::string& text) {
    fprintf(stderr, "apppack: %s\n", text.c_str());
    return kExitError;
}

// Leaves the exit code alone: a pack with warnings still ends with 0. Standard error keeps the
// text out of an executable that goes to standard output.
void warn(const std::string& text) { fprintf(stderr, "apppack: warning: %s\n", text.c_str()); }

// Reads plain decimal digits into 32 bits. `value` is written only on success, so a caller's
// default survives a refused text.
bool parseTime(const char* text, uint32_t* value) {
    // Ten digits are enough for 4294967295, and any ten fit 64 bits, so the sum below cannot
    // overflow. The length counts leading zeros: "00000000001" is refused.
    if (text == nullptr || *text == 0 || strlen(text) > 10) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        // Signs, blanks, points and hexadecimal letters all end here, so "-1" and "1e9" are no
        // times.
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    // "4294967295" passes, while "4294967296", just as long, is caught only by this test.
    if (v > 0xFFFFFFFFu) return false;
    *value = uint32_t(v);
    return true;
}

// The colon counts as a separator for drive-relative paths: "C:app.exe" and "C:\out\app.exe" both
// give "app.exe". A path that ends in a separator gives an empty name.
std::string baseName(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Refuses an output that is the same file as one of the inputs, however the
// two are named: packing would put the executable in place of what it reads.
bool outputIsNoInput(const std::string& launcherPath, const std::string& descriptionPath, const std::string& outputPath,
                     std::string* why) {
    FileIdentity output;
    // True means that nothing stands against packing. Without an identity for the output there is
    // nothing an input could be equal to.
    if (!fileIdentity(outputPath, true, &output)) return true;  // no file there yet, or a pipe
    // Holds references to the caller's paths, not copies, so it must not outlive this call.
    struct Input {
        const char* what;
        const std::string& path;
        const char* harm;
    } inputs[] = {
        {"launcher", launcherPath, "the launcher would be replaced by the packed application"},
        {"description", descriptionPath, "the description would be replaced by an executable"},
    };
    for (const Input& input : inputs) {
        FileIdentity identity;
        // An input without an identity, such as a pipe or a missing file, is passed over; a
        // missing one is reported when it is read. Since "-" is resolved to the file behind the
        // stream, a standard output redirected onto the launcher is found too.
        if (!fileIdentity(input.path, false, &identity) || !sameFile(identity, output)) continue;
        std::string named = isStandardStream(outputPath) ? "standard output" : "the output " + outputPath;
        std::string from = isStandardStream(input.path) ? " on standard input" : " " + input.path;
        *why = named + " is the same file as the " + input.what + from + ": " + input.harm +
               "; nothing was written: give the output another file name";
        return false;
    }
    return true;
}

// Returns the exit code; a null `timeOption` means that no --time was given. All reading, checking
// and encoding comes before the single write near the end, so a fault in either input leaves an
// existing output untouched.
int pack(const uint32_t* timeOption, const std::string& launcherPath, const std::string& descriptionPath,
         const std::string& outputPath) {
    uint32_t timeStamp = 0;
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    // --time goes first, then the environment, then the clock. A malformed SOURCE_DATE_EPOCH is
    // therefore an error only when --time is absent.
    if (timeOption != nullptr) {
        timeStamp = *timeOption;
    } else if (epoch != nullptr) {
        if (!parseTime(epoch, &timeStamp))
            return error(std::string("SOURCE_DATE_EPOCH is ") + applib::quoted(epoch) +
                         ", not a number of seconds from 0 to 4294967295");
    } else {
        time_t now = time(nullptr);
        // time() returns -1 when it has no time to give; that becomes 0 instead of wrapping to
        // 4294967295.
        timeStamp = now < 0 ? 0 : uint32_t(uint64_t(now));
    }

    std::vector<uint8_t> image;
    std::string why;
    const bool toStandardOutput = isStandardStream(outputPath);
    // Asked here although writeFileReplacing asks again, so that a wrong output is told before any
    // input is read. For "-" it is left out, because it would look for a folder of that name.
    if (!toStandardOutput && !checkOutputPath(outputPath, &why)) return error(why);
    // Has to precede the reads: a refusal then takes nothing from standard input.
    if (!outputIsNoInput(launcherPath, descriptionPath, outputPath, &why)) return error(why);
    const std::string launcher = inputName(launcherPath);
    const std::string descriptionName = inputName(descriptionPath);
    if (!readWholeFile(launcherPath, &image, &why)) return error(why);
    applib::ImageLayout layout;
    // layout.imageEnd carries the rest of this function: it is where a carried library must begin,
    // where the image is cut and where the new library is put.
    if (!applib::readImageLayout(image.data(), image.size(), &layout, &why)) return error(launcher + ": " + why);
    if (layout.isDll) return error(launcher + ": a DLL, not a launcher executable");
    // Holds only the fixed part of a message and its numbers. Paths have no fixed length and are
    // joined on as strings outside it.
    char text[200];
    // The library goes directly behind the image, without padding, so the image must end on a
    // block boundary. An end of 0x1400 passes; 0x1450 leaves a remainder of 0x50 and is refused.
    if (layout.imageEnd % applib::kBlockSize != 0) {
        snprintf(text, sizeof text, ": its last section ends at 0x%x, not at a multiple of 512",
                 unsigned(layout.imageEnd));
        return error(launcher + text);
    }
    bool replacing = false;
    // A bare launcher ends exactly at imageEnd and skips all of this. For anything longer the two
    // tests choose the message: data that is no library at all, or a library that does not read
    // whole.
    if (image.size() > layout.imageEnd) {
        if (!applib::looksLikeLibrary(image.data(), image.size(), layout.imageEnd)) {
            snprintf(text, sizeof text,
                     ": %u bytes of other data follow its last section (a symbol table, a signature, ...); give a "
                     "stripped launcher image",
                     unsigned(image.size() - layout.imageEnd));
            return error(launcher + text);
        }
        // A library is replaced only when it reads whole: what cannot be read
        // might be something else, and is refused the same way however it is
        // damaged, saying how.
        applib::LibraryContents carried;
        // Only the verdict counts; the contents in `carried` are not used afterwards.
        if (!applib::readLibrary(image.data(), image.size(), layout.imageEnd, &carried, &why))
            return error(launcher + ": the application library it carries is damaged or cut short: " + why +
                         "; it is not replaced: pack the bare launcher image (build/lib/appstub.exe) instead");
        // Only changes the wording of the summary: the old library is cut off below in any case.
        replacing = true;
    }

    std::vector<uint8_t> descriptionBytes;
    if (!readWholeFile(descriptionPath, &descriptionBytes, &why)) return error(why);
    Description description;
    std::vector<std::string> faults;
    std::vector<std::string> warnings;
    // Built from the byte range, not from a C string, so zero bytes survive; the parser needs them
    // to recognise UTF-16 text.
    if (!parseDescription(std::string(descriptionBytes.begin(), descriptionBytes.end()), &description, &faults,
                          &warnings)) {
        // The faults arrive in line order, so the first ones of the file are shown. With 130 of
        // them, 100 are printed and the next message counts 30 more, 130 in all. The warnings are
        // not printed on this path.
        for (size_t i = 0; i < faults.size() && i < kFaultsTold; ++i)
            fprintf(stderr, "apppack: %s: %s\n", descriptionName.c_str(), faults[i].c_str());
        if (faults.size() > kFaultsTold)
            fprintf(stderr, "apppack: %s: %u more faults not shown (%u in all)\n", descriptionName.c_str(),
                    unsigned(faults.size() - kFaultsTold), unsigned(faults.size()));
        return kExitError;
    }
    // Empty means that there was no entry line, as the parser refuses a key without a value.
    if (description.entry.empty()) {
        // The entry takes the output's name; a fault there is the output's.
        if (toStandardOutput)
            return error("the output is standard output, which has no file name for the library's entry to take; "
                         "name the entry with an \"entry = NAME.exe\" line in " +
                         descriptionName);
        // "out\app.exe" gives the entry "app.exe". The parser checked only names written in the
        // description, so this one still needs its own check.
        description.entry = baseName(outputPath);
        if (!applib::checkEntryName(description.entry, &why))
            return error("the output " + outputPath + ": the library's entry takes the output's file name, and the " +
                         why +
                         "; give the output a name ending in .exe, or name the entry with an "
                         "\"entry = NAME.exe\" line in " +
                         descriptionName);
    }

    // The library gets a single entry, whose data is the encoded directory record.
    std::vector<applib::EntryData> entries(1);
    entries[0].name = description.entry;
    if (!applib::encodeRecord(description.record, &entries[0].data, &why)) return error(descriptionName + ": " + why);
    std::vector<uint8_t> library;
    // The start passed here must be the offset at which the library is appended below, which is
    // why both use layout.imageEnd.
    if (!applib::writeLibrary(layout.imageEnd, entries, timeStamp, &library, &why))
        return error(descriptionName + ": " + why);

    // Held back until the library is built, so that a description refused up to this point shows
    // its errors alone.
    for (const std::string& warning : warnings) warn(descriptionName + ": " + warning);
    // Drops a carried library and whatever follows it; a bare launcher keeps its length. Only
    // after this cut does appending put the new library at imageEnd.
    image.resize(layout.imageEnd);
    image.insert(image.end(), library.begin(), library.end());
    // With a named output this either puts the whole file in place or leaves the old one, so the
    // summary below is printed only for a finished file.
    if (!writeFileReplacing(outputPath, image, &why)) return error(why);
    // On standard output the executable is the output: the summary goes to stderr.
    fprintf(toStandardOutput ? stderr : stdout, "apppack: wrote %s: image of %u bytes, library of %u blocks%s\n",
            outputName(outputPath).c_str(), unsigned(layout.imageEnd), unsigned(library.size() / applib::kBlockSize),
            replacing ? " (replacing the library the launcher carried)" : "");
    return 0;
}

// 946684800 gives "2000-01-01 00:00:00 UTC". The "?" stays when gmtime cannot convert the value.
// Returning a string copies the text out of the local buffer.
std::string timeText(uint32_t timeStamp) {
    time_t t = time_t(timeStamp);
    struct tm* utc = gmtime(&t);
    char text[40] = "?";
    if (utc != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
    return text;
}

int inspect(const std::string& givenPath) {
    std::vector<uint8_t> file;
    std::string why;
    if (!readWholeFile(givenPath, &file, &why)) return error(why);
    const std::string path = inputName(givenPath);
    uint32_t start = 0;
    // Yields the offset that readLibrary needs, so it must come first. Its failure is reported as
    // it stands, while a failure after it is called a damaged library.
    if (!applib::findLibrary(file.data(), file.size(), &start, &why)) return error(path + ": " + why);
    applib::LibraryContents contents;
    if (!applib::readLibrary(file.data(), file.size(), start, &contents, &why))
        return error(path + ": damaged library: " + why);
    // All entries are decoded before the first line is printed. A damaged record therefore ends in
    // an error with nothing on standard output, not in half a description that a pipe would pass
    // on to pack.
    std::vector<Description> descriptions(contents.entries.size());
    for (size_t i = 0; i < contents.entries.size(); ++i) {
        const applib::LibraryEntry& entry = contents.entries[i];
        if (!applib::decodeRecord(entry.data.data(), entry.data.size(), &descriptions[i].record, &why))
            return error(path + ": damaged library: the entry " + entry.name + ": " + why);
        // The record does not carry the entry's name; it comes from the library's own entry, and
        // formatDescription prints it as the "entry" line.
        descriptions[i].entry = entry.name;
    }

    // Everything that is not part of the description is printed behind "#", which the parser skips
    // as a comment.
    printf("# %s\n", path.c_str());
    printf("# library from 0x%x to 0x%x (%u blocks), node free count %u\n", unsigned(contents.start),
           unsigned(contents.end), unsigned((contents.end - contents.start) / applib::kBlockSize),
           unsigned(contents.nodeFree));
    // Bytes behind the library are mentioned, not refused.
    if (file.size() > contents.end) printf("# %u bytes follow the library\n", unsigned(file.size() - contents.end));
    printf("# time stamp %u (%s)\n", unsigned(contents.timeStamp), timeText(contents.timeStamp).c_str());
    for (size_t i = 0; i < contents.entries.size(); ++i) {
        const applib::LibraryEntry& entry = contents.entries[i];
        printf("# entry %s: %u bytes of data in %u blocks from 0x%x\n", entry.name.c_str(), unsigned(entry.length),
               unsigned(entry.dataBlocks), unsigned(entry.firstData));
        fputs(formatDescription(descriptions[i]).c_str(), stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in LF alone, as the description files that inspect's output
    // may become; an executable read or written through "-" keeps its bytes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Leaves out the program's name, so args[0] is the command and its arguments begin at 1.
    std::vector<const char*> args(argv + 1, argv + argc);
    if (args.empty()) return usageError("no command given");
    std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (command == "pack") {
        uint32_t timeStamp = 0;
        bool timeGiven = false;
        std::vector<std::string> operands;
        // Options may stand before, between or after the operands. When --time is repeated, the
        // last one counts.
        for (size_t i = 1; i < args.size(); ++i) {
            if (strcmp(args[i], "--time") == 0) {
                if (i + 1 == args.size()) return usageError("--time needs a number of seconds");
                // Steps over the value as well, so that the loop does not take it for an operand.
                const char* value = args[++i];
                if (!parseTime(value, &timeStamp))
                    return usageError((std::string("--time ") + applib::quoted(value) +
                                       ": the time stamp is a whole number of seconds since 1970-01-01 00:00 UTC, "
                                       "from 0 to 4294967295")
                                          .c_str());
                timeGiven = true;
            } else if (strcmp(args[i], "--help") == 0) {
                // Help wins as soon as it is reached, however many operands there are; a faulty
                // argument before it is reported first.
                fputs(kUsage, stdout);
                return 0;
            } else if (args[i][0] == '-' && args[i][1] != 0) {
                // A lone "-" does not get here: its second character is the terminating zero, so
                // it becomes an operand.
                return usageError((std::string("unknown option ") + args[i]).c_str());
            } else {
                operands.push_back(args[i]);
            }
        }
        if (operands.size() != 3) return usageError("pack needs LAUNCHER, DESCRIPTION and OUTPUT");
        // Standard input can be read to its end only once; the second reader would find nothing
        // left.
        if (isStandardStream(operands[0]) && isStandardStream(operands[1]))
            return usageError("LAUNCHER and DESCRIPTION cannot both be - (standard input)");
        // The pointer tells "--time 0" apart from no --time, which the value alone could not.
        return pack(timeGiven ? &timeStamp : nullptr, operands[0], operands[1], operands[2]);
    }
    if (command == "inspect") {
        // Recognised only as the sole argument. Any other single argument, "-" included, is taken
        // as the executable's path.
        if (args.size() == 2 && strcmp(args[1], "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (args.size() != 2) return usageError("inspect needs one EXECUTABLE");
        return inspect(args[1]);
    }
    return usageError((std::string("unknown command ") + applib::quoted(command)).c_str());
}
