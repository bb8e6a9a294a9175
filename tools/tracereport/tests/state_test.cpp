// The state kept between runs and carried between machines: every figure
// of a model survives the state file (its reports loaded from there are
// byte for byte those of the model), states merged report as one run over
// all their files, a damaged or foreign state is refused with exit code 2
// and what is wrong, and an input's mark tells grown from unchanged, cut,
// rewritten and rotated files.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tools/tracereport/state/input_mark.h"
#include "tools/tracereport/run/options.h"
#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/state/state_file.h"
#include "tools/tracereport/run/state_run.h"
#include "tools/tracereport/tests/state_round_trip.h"
#include "tools/tracereport/tests/trace_text.h"
#include "tools/tracereport/tests/report_run.h"

using namespace tracereport;
using namespace tracetest;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file of the test's own, removed with the test.
struct TempFile {
    std::string path;
    TempFile(const std::string& name, const std::string& content) : path("state_test_" + name) {
        writeFile(path, content);
    }
    ~TempFile() { remove(path.c_str()); }
};

const std::string kFixture = fileText(TRACE_FIXTURE_DIR "/tools/tracereport/tests/page_fixture.trace");
const std::string kDemo = fileText(TRACE_FIXTURE_DIR "/tests/demo/expected-trace.txt");

// A trace with errors of two patterns, a slow request, a connection of
// another user, texts with bytes beyond ASCII and control bytes, and a
// connection left open.
std::string mixed() {
    std::string t = banner() + connect("71cb30", "ORACLE", "ann", 1);
    for (int i = 0; i < 6; ++i) {
        t += prepare("71cb30", "SELECT nom FROM caf\xe9 WHERE id = " + std::to_string(i), 2) +
             request("71cb30", "EXECUTE", 3 + 10 * i) + request("71cb30", "FETCH NEXT", 1);
        if (i % 2 == 0) t += error("71cb30", -1, 1, "E1: unique constraint " + std::to_string(i) + " violated");
    }
    t += request("71cb30", "COMMIT", 900) + error("71cb30", -2, 0, "deadlock");
    t += line("71cb30", std::string("ODD \x01\x1b[31m LINE", 15)) + shutdown("71cb30");
    t += banner("12/21/2026", "07:00") + connect("a2", "ODBC", "bob", 2) + prepare("a2", "UPDATE t SET a = 1", 4) +
         request("a2", "EXECUTE", 5);
    return t;
}

// Times too large for a JSON number's exact range, and a cut record.
std::string huge() {
    return banner() + connect("a1", "TRACE X", "ann", 1) + line("a1", "COMMIT:") +
           " (18446744073709551615 MilliSeconds)" + line("a1", "COMMIT:") + " (9007199254740993 MilliSeconds)" +
           shutdown("a1") + line("a1", "PREPARE:");
}

// A shared tag, and more distinct statements than a report keeps.
std::string crowded() {
    std::string t = banner() + connect("c3", "TRACE X", "ann", 1);
    t += line("c3", "COMMIT:") + line("c3", "ROLLBACK:") + ms(4) + ms(6);
    for (size_t i = 0; i < Limits::statements + 50; ++i)
        t += prepare("c3", "SELECT c" + std::to_string(i) + " FROM t", 1);
    return t + shutdown("c3");
}

// Round trip: each trace read as a model with the options, written as a
// state and loaded again, reports the same JSON (and text and page).
TEST(StateFile, EveryFigureSurvivesTheStateFile) {
    FigureOptions annSlow;
    annSlow.filter.user = "ann";
    annSlow.slowMs = 5;
    FigureOptions doubleByte;
    doubleByte.codePage = 932;
    FigureOptions since;
    since.filter.since = "2026-12-21";
    struct Case {
        const char* what;
        std::string text;
        FigureOptions options;
    };
    const Case cases[] = {
        {"page fixture", kFixture, FigureOptions()},
        {"page fixture, slow over 5 ms", kFixture, annSlow},
        {"demo trace", kDemo, FigureOptions()},
        {"errors, bytes beyond ASCII, an open connection", mixed(), FigureOptions()},
        {"the same filtered to ann, slow over 5 ms", mixed(), annSlow},
        {"the same from a later session on", mixed(), since},
        {"code page 932", banner() + connect("b1", "X", "\x82\xa0", 1) + prepare("b1", "SELECT '\x82\xa0\x5c'", 3),
         doubleByte},
        {"times beyond 2^53, a cut record", huge(), annSlow},
        {"a shared tag, more statements than kept", crowded(), FigureOptions()},
        {"empty file", "", FigureOptions()},
        {"not a trace", std::string("hello\0world\r\n\xff\xfe", 15), FigureOptions()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FigureOptions& o = c.options;
        Model m(o.filter, o.slowMs, o.codePage == 932);
        read(m, c.text, 0, "dir/t\xe9.log");
        EXPECT_EQ(roundTrip(m, o), "");
        Model alone;
        std::string why;
        ASSERT_TRUE(readFiguresText(figuresJson(m), o, alone, why)) << why;
        EXPECT_EQ(figuresJson(alone), figuresJson(m));
        State state;
        std::string error;
        ASSERT_TRUE(readStateText(stateOf(m, o), state, error)) << error;
        EXPECT_TRUE(state.options == o);
        ReportOptions ro;
        ro.codePage = o.codePage;
        std::ostringstream text, loadedText, page, loadedPage;
        writeText(text, Summary(m, ro));
        writeText(loadedText, Summary(*state.inputs[0].figures, ro));
        EXPECT_EQ(loadedText.str(), text.str());
        writeHtml(page, Summary(m, ro));
        writeHtml(loadedPage, Summary(*state.inputs[0].figures, ro));
        EXPECT_EQ(loadedPage.str(), page.str());
    }
    // A model of several files merged, and one of none.
    Model merged, other;
    read(merged, kFixture, 0, "a.log");
    read(other, mixed(), 0, "b.log");
    merged.merge(other);
    EXPECT_EQ(roundTrip(merged), "");
    EXPECT_EQ(roundTrip(Model()), "");
}

// States merged in the order given report as one run over all their files;
// a second run with a state and unchanged files reads nothing and reports
// the same.
TEST(StateRun, MergedStatesAreOneRunOverTheirFiles) {
    TempFile a("a.log", kFixture), b("b.log", mixed()), c("c.log", kDemo), d("d.log", huge());
    TempFile s1("1.state", ""), s2("2.state", ""), s3("3.state", ""), j1("1.json", ""), j2("2.json", "");
    remove(s1.path.c_str()), remove(s2.path.c_str()), remove(s3.path.c_str());
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--slow", "4", "--user", "ann"}, {"--codepage", "932"}}) {
        SCOPED_TRACE(options.empty() ? "no options" : options[0]);
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), options.begin(), options.end());
            return args;
        };
        std::string direct, directJson, out, err;
        ASSERT_EQ(run(with({"--json", j1.path, a.path, b.path, c.path, d.path}), direct, err), 0) << err;
        directJson = fileText(j1.path);
        ASSERT_EQ(run(with({"--state", s1.path, "--jobs", "2", a.path, b.path}), out, err), 0) << err;
        EXPECT_NE(out.find("state: " + s1.path + " is new: every file read\n"), std::string::npos) << out;
        // c.log holds no connection of ann: alone, its report is empty (said, exit 5).
        const int alone = options.size() > 2 && options[2] == "--user" ? tracereport::kNothingMatched : 0;
        ASSERT_EQ(run(with({"--state", s2.path, c.path}), out, err), alone) << err;
        ASSERT_EQ(run(with({"--state", s3.path, d.path}), out, err), 0) << err;
        ASSERT_EQ(run(with({"--merge", s1.path, s2.path, s3.path, "--json", j2.path}), out, err), 0) << err;
        EXPECT_EQ(fileText(j2.path), directJson);
        EXPECT_EQ(withoutNotes(out), direct);
        EXPECT_NE(out.find("merged 3 states: " + s1.path + " (2 files), " + s2.path + " (1 file), " + s3.path +
                           " (1 file)\n"),
                  std::string::npos)
            << out;
        // Again with the first state: nothing read, the same report.
        const std::string kept = fileText(s1.path);
        ASSERT_EQ(run(with({"--state", s1.path, "--json", j2.path, a.path, b.path}), out, err), 0) << err;
        EXPECT_NE(out.find("state: " + s1.path + ": 2 files unchanged (not read), 0 read\n"), std::string::npos) << out;
        ASSERT_EQ(run(with({"--json", j1.path, a.path, b.path}), direct, err), 0) << err;
        EXPECT_EQ(fileText(j2.path), fileText(j1.path));
        EXPECT_EQ(withoutNotes(out), direct);
        EXPECT_EQ(fileText(s1.path), kept);
        remove(s1.path.c_str()), remove(s2.path.c_str()), remove(s3.path.c_str());
    }
}

// A file changed since the state was made is read anew, said in the text's
// header, and the report is that of a run over the file as it is now.
TEST(StateRun, ChangedFilesAreReadAnewAndSaid) {
    const std::string old = mixed() + shutdown("a2");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::string said;  // after "state: <file>: "
    };
    const Case cases[] = {
        {"grown", [](const std::string& p) { writeFile(p, fileText(p) + request("a2", "COMMIT", 7)); },
         "grown past byte " + std::to_string(old.size()) + ": read on from byte " +
             std::to_string(old.rfind('\n') + 1) + "\n"},
        {"cut shorter", [&](const std::string& p) { writeFile(p, old.substr(0, old.size() / 2)); },
         "cut shorter: read anew from its start"},
        {"rewritten", [&](const std::string& p) { writeFile(p, "\n" + old.substr(1)); },
         "rewritten: read anew from its start"},
        {"rotated",
         [&](const std::string& p) {
             rename(p.c_str(), (p + ".1").c_str());
             writeFile(p, old);
         },
         "another file under this name: read anew from its start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile trace("changed.log", old), other("other.log", kFixture), state("changed.state", "");
        TempFile j1("c1.json", ""), j2("c2.json", "");
        remove(state.path.c_str());
        std::string out, err, direct;
        ASSERT_EQ(run({"--state", state.path, other.path, trace.path}, out, err), 0) << err;
        c.change(trace.path);
        ASSERT_EQ(run({"--state", state.path, "--json", j1.path, other.path, trace.path}, out, err), 0) << err;
        ASSERT_EQ(run({"--json", j2.path, other.path, trace.path}, direct, err), 0) << err;
        EXPECT_EQ(fileText(j1.path), fileText(j2.path));
        EXPECT_EQ(withoutNotes(out), direct);
        // A rotated file's figures wait for its new name; not given, they leave the state.
        const std::string rest =
            c.said.compare(0, 7, "another") == 0 ? "; 1 file of the state not given: left out of it\n" : "\n";
        EXPECT_NE(out.find("\nstate: " + state.path + ": 1 file unchanged (not read), 1 read" + rest),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nstate: " + trace.path + ": " + c.said), std::string::npos) << out;
        remove((trace.path + ".1").c_str());
        // Then unchanged: nothing read.
        ASSERT_EQ(run({"--state", state.path, other.path, trace.path}, out, err), 0) << err;
        EXPECT_NE(out.find("2 files unchanged (not read), 0 read\n"), std::string::npos) << out;
    }
    // A file dropped from the command line leaves the state, a new one joins.
    TempFile a("a.log", kFixture), b("b.log", mixed()), state("drop.state", "");
    remove(state.path.c_str());
    std::string out, err;
    ASSERT_EQ(run({"--state", state.path, a.path, b.path}, out, err), 0) << err;
    ASSERT_EQ(run({"--state", state.path, b.path}, out, err), 0) << err;
    EXPECT_NE(out.find("1 file unchanged (not read), 0 read; 1 file of the state not given: left out of it\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(run({"--state", state.path, a.path, b.path}, out, err), 0) << err;
    EXPECT_NE(out.find("\nstate: " + a.path + ": not in the state: read\n"), std::string::npos) << out;
}

// A file rotated away (app.log now app.log.1, a new app.log begun) keeps
// its figures under its new name; the new file under the old name is read.
TEST(StateRun, ARotatedFileKeepsItsFiguresUnderItsNewName) {
    TempFile trace("app.log", mixed()), rotated("app.log.1", ""), state("rotate.state", "");
    TempFile j1("r1.json", ""), j2("r2.json", "");
    remove(state.path.c_str()), remove(rotated.path.c_str());  // a rename does not replace a file on Windows
    std::string out, err, direct;
    ASSERT_EQ(run({"--state", state.path, trace.path}, out, err), 0) << err;
    ASSERT_EQ(rename(trace.path.c_str(), rotated.path.c_str()), 0);
    writeFile(trace.path, kFixture);
    ASSERT_EQ(run({"--state", state.path, "--json", j1.path, rotated.path, trace.path}, out, err), 0) << err;
    ASSERT_EQ(run({"--json", j2.path, rotated.path, trace.path}, direct, err), 0) << err;
    EXPECT_EQ(fileText(j1.path), fileText(j2.path));
    EXPECT_EQ(withoutNotes(out), direct);
    EXPECT_NE(out.find("\nstate: " + state.path +
                       ": 1 file unchanged (not read), 1 read\n"
                       "state: state_test_app.log.1: unchanged since it was read as state_test_app.log: not read\n"
                       "state: state_test_app.log: another file under this name: read anew from its start\n"),
              std::string::npos)
        << out;
    // And the next run finds both as they were.
    ASSERT_EQ(run({"--state", state.path, "--json", j1.path, rotated.path, trace.path}, out, err), 0) << err;
    EXPECT_NE(out.find("2 files unchanged (not read), 0 read\n"), std::string::npos) << out;
    EXPECT_EQ(fileText(j1.path), fileText(j2.path));
}

// The mark of a file read whole, then the file changed as a table says.
TEST(InputMark, TellsHowAFileChanged) {
    const std::string small = mixed();
    std::string large;  // beyond the first bytes' hash, so that the bytes before the offset count alone
    while (large.size() < 3 * InputMark::kHead) large += mixed();
    struct Case {
        const char* what;
        const std::string* text;
        std::function<void(const std::string&, const InputMark&)> change;
        InputChange expected;
    };
    auto patch = [](const std::string& p, uint64_t at, char c) {
        std::string t = fileText(p);
        t[(size_t)at] = c;
        writeFile(p, t);
    };
    const Case cases[] = {
        {"as it was", &small, [](const std::string&, const InputMark&) {}, InputChange::same},
        {"grown", &small, [](const std::string& p, const InputMark&) { writeFile(p, fileText(p) + "\r\n(a2): X"); },
         InputChange::grown},
        {"grown, large", &large, [](const std::string& p, const InputMark&) { writeFile(p, fileText(p) + "x"); },
         InputChange::grown},
        {"cut shorter", &small,
         [](const std::string& p, const InputMark& m) { writeFile(p, fileText(p).substr(0, m.offset)); },
         InputChange::shorter},
        {"emptied", &large, [](const std::string& p, const InputMark&) { writeFile(p, ""); }, InputChange::shorter},
        {"first byte rewritten", &small, [&](const std::string& p, const InputMark&) { patch(p, 0, 'X'); },
         InputChange::replaced},
        {"byte before the offset rewritten", &large,
         [&](const std::string& p, const InputMark& m) { patch(p, m.offset - 2, 'X'); }, InputChange::replaced},
        {"rewritten, then grown", &small,
         [&](const std::string& p, const InputMark&) { writeFile(p, "X" + fileText(p).substr(1) + "more"); },
         InputChange::replaced},
        {"rotated", &small,
         [](const std::string& p, const InputMark&) {
             const std::string t = fileText(p);
             rename(p.c_str(), (p + ".1").c_str());
             writeFile(p, t);
         },
         InputChange::rotated},
        {"removed", &small, [](const std::string& p, const InputMark&) { remove(p.c_str()); }, InputChange::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f("mark.log", *c.text);
        Model m;
        TraceReader reader(m, f.path);
        InputMark mark;
        std::string reason;
        int atMark = 0;
        ASSERT_TRUE(readTraceFrom(f.path, 0, nullptr, reader, mark, reason, [&] { ++atMark; })) << reason;
        EXPECT_EQ(atMark, 1);
        EXPECT_EQ(mark.size, c.text->size());
        EXPECT_EQ(mark.offset, c.text->rfind('\n') + 1);
        EXPECT_EQ(mark.tailBytes, std::min<uint64_t>(mark.offset, InputMark::kTail));
        EXPECT_EQ(mark.headBytes, std::min<uint64_t>(mark.size, InputMark::kHead));
        c.change(f.path, mark);
        EXPECT_EQ(checkMark(f.path, mark), c.expected) << changeName(checkMark(f.path, mark));
        remove((f.path + ".1").c_str());
    }
}

// A mark is the same in whatever pieces the bytes come; reading on from a
// mark's offset gives a mark that the grown file matches.
TEST(InputMark, PiecesAndReadingOn) {
    std::string text;
    while (text.size() < 2 * InputMark::kHead) text += mixed();
    MarkMaker whole;
    whole.add(text.data(), text.size());
    const InputMark expected = whole.finish(FileIdentity());
    for (size_t piece : {1, 7, 4096, 65537}) {
        MarkMaker maker;
        for (size_t i = 0; i < text.size(); i += piece) maker.add(text.data() + i, std::min(piece, text.size() - i));
        const InputMark m = maker.finish(FileIdentity());
        EXPECT_EQ(m.offset, expected.offset) << piece;
        EXPECT_EQ(m.headHash, expected.headHash) << piece;
        EXPECT_EQ(m.tailHash, expected.tailHash) << piece;
        EXPECT_EQ(m.tailBytes, expected.tailBytes) << piece;
    }
    for (const std::string& added : {std::string("abc"), request("a2", "COMMIT", 7), std::string(10000, 'y') + "\n"}) {
        SCOPED_TRACE(added.size());
        TempFile f("on.log", text);
        Model m;
        TraceReader first(m, f.path);
        InputMark mark, next;
        std::string reason;
        ASSERT_TRUE(readTraceFrom(f.path, 0, nullptr, first, mark, reason)) << reason;
        writeFile(f.path, text + added);
        ASSERT_EQ(checkMark(f.path, mark), InputChange::grown);
        Model rest;
        TraceReader on(rest, f.path);
        ASSERT_TRUE(readTraceFrom(f.path, mark.offset, &mark, on, next, reason)) << reason;
        EXPECT_EQ(next.size, text.size() + added.size());
        EXPECT_EQ(next.offset, (text + added).rfind('\n') + 1);
        EXPECT_EQ(checkMark(f.path, next), InputChange::same);
        EXPECT_EQ(rest.bytes(), next.size - mark.offset);  // only the bytes from the offset on
    }
}

// Damaged, cut, foreign and newer states: refused with what is wrong,
// through --merge and --state with exit code 2, the state left as it was.
TEST(StateFile, DamagedStatesAreRefusedClearly) {
    Model m;
    read(m, mixed(), 0, "t.log");
    const std::string good = stateOf(m, FigureOptions());
    // Cut at every byte before the end of the JSON: never taken, never a crash.
    for (size_t n = 0; n + 1 < good.size(); ++n) {
        State s;
        std::string error;
        EXPECT_FALSE(readStateText(good.substr(0, n), s, error)) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // a part of the message
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() / 2), "not a state file: it ends before the JSON is complete"},
        {"not JSON", "hello\n", "not a state file: not a JSON value at byte 0"},
        {"a JSON report", "{\"format\": \"tracereport/1\", \"files\": []}", "not a state file of tracereport"},
        {"no version", replaced("\"version\":1,", ""), "the state's version is missing or not a number"},
        {"newer version", replaced("\"version\":1,", "\"version\":2,"),
         "a state of version 2; this tracereport reads version 1 (a newer one made it)"},
        {"a count as a text", replaced("\"calls\":", "\"calls\":\"many\",\"was\":"),
         "inputs[0].figures.statements[0].calls: a count should be here"},
        {"a negative count", replaced("\"bytes\":", "\"bytes\":-1,\"was\":"),
         "inputs[0].figures.bytes: a count should be here"},
        {"a list as an object", replaced("\"connections\":[", "\"connections\":{},\"was\":["),
         "inputs[0].figures.connections: an array should be here"},
        {"a member missing", replaced("\"rowsAsked\":", "\"rowsAskd\":"),
         "inputs[0].figures.statements[0]: \"rowsAsked\" is missing"},
        {"a place in no file", replaced("\"place\":[0,", "\"place\":[3,"), "names file 3 of 1"},
        {"a timeline kind not named", replaced("\"kindNames\":[", "\"kindNames\":[],\"was\":["),
         "names a kind that kindNames does not hold"},
        {"a text beyond bytes", replaced("\"fingerprint\":\"", "\"fingerprint\":\"\\u0100"),
         "a text holds a character that is not one byte"},
        {"an unknown code page", replaced("\"codePage\":1252", "\"codePage\":1253"),
         "options.codePage: should be 1252 or 932"},
        {"a distribution's value not a bucket", replaced("\"requestTimes\":\"", "\"requestTimes\":\"1001:1 "),
         "inputs[0].figures.requestTimes (at character 0): not a bucket of a distribution"},
        {"a distribution's count of 0", replaced("\"requestTimes\":\"", "\"requestTimes\":\"7:0 "),
         "not a bucket of a distribution"},
        {"a distribution's pair without its count", replaced("\"requestTimes\":\"", "\"requestTimes\":\"7: "),
         "a distribution's \"value:count\" pairs apart by a space should be here"},
        {"a distribution's count beyond 2^53",
         replaced("\"requestTimes\":\"", "\"requestTimes\":\"7:9007199254740993 "), "pairs apart by a space"},
        {"a distribution's pairs two spaces apart", replaced("\"requestTimes\":\"", "\"requestTimes\":\"7:1  "),
         "(at character 4): a distribution's"},
        {"a mark beyond its size",
         replaced("\"mark\":null", "\"mark\":{\"identity\":null,\"size\":1,\"offset\":9,"
                                   "\"headBytes\":0,\"headHash\":\"0000000000000000\","
                                   "\"tailBytes\":0,\"tailHash\":\"0000000000000000\"}"),
         "inputs[0].mark: its offset and lengths do not fit its size"},
    };
    TempFile trace("d.log", mixed());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        State s;
        std::string error;
        EXPECT_FALSE(readStateText(c.text, s, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        TempFile state("damaged.state", c.text);
        std::string out, err;
        EXPECT_EQ(run({"--merge", state.path}, out, err), 2);
        EXPECT_EQ(err.find("tracereport: the state " + state.path + " cannot be used: "), 0u) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_EQ(out, "");
        EXPECT_EQ(run({"--state", state.path, trace.path}, out, err), 2);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_NE(err.find("(give another --state file, or remove this one to begin anew)"), std::string::npos);
        EXPECT_EQ(fileText(state.path), c.text);
    }
    // A duplicate fingerprint is a state no model makes.
    std::string twice = good;
    const size_t at = twice.find("{\"fingerprint\"");
    const size_t end = twice.find('}', twice.find("\"callTimesUs\"", at)) + 1;
    twice.insert(at, twice.substr(at, end - at) + ",");
    State s;
    std::string error;
    EXPECT_FALSE(readStateText(twice, s, error));
    EXPECT_NE(error.find("inputs[0].figures.statements[1]: a fingerprint listed twice"), std::string::npos) << error;
}

// Options that change figures must be those the state was made with;
// --merge and --state take files, go apart, and name what is missing.
TEST(StateRun, OptionsAndUseAreChecked) {
    TempFile trace("o.log", mixed()), state("o.state", ""), other("o2.state", "");
    remove(state.path.c_str()), remove(other.path.c_str());
    std::string out, err;
    ASSERT_EQ(run({"--state", state.path, "--slow", "100", "--user", "ann", trace.path}, out, err), 0) << err;
    const std::string kept = fileText(state.path);
    EXPECT_EQ(run({"--state", state.path, trace.path}, out, err), 2);
    EXPECT_EQ(err, "tracereport: the state " + state.path +
                       " was made with the options --user ann --slow 100, this run has (none); give the same "
                       "options, or another --state file for these\n");
    EXPECT_EQ(fileText(state.path), kept);
    EXPECT_EQ(run({"--merge", state.path, "--codepage", "932", "--user", "ann", "--slow", "100"}, out, err), 2);
    EXPECT_EQ(err, "tracereport: the state " + state.path +
                       " was made with the options --user ann --slow 100, this run has --user ann --slow 100 "
                       "--codepage 932; give the options the states were made with\n");
    EXPECT_EQ(run({"--merge", state.path, "--user", "ann", "--slow", "100"}, out, err), 0) << err;
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--merge"}, "no state given to --merge"},
        {{"--merge", "-"}, "--merge reads states from files, not standard input"},
        {{"--state", "x.state", "-"}, "--state cannot keep where standard input was read to; give the trace files"},
        {{"--merge", "--state", "x.state", "a.state"}, "--merge and --state go apart"},
        {{"--merge", "state_test_no_such.state"},
         "tracereport: cannot read the state state_test_no_such.state: no such file\n"},
        {{"--state", trace.path, trace.path},
         "tracereport: --state state_test_o.log is the input state_test_o.log; refused, nothing written (give the "
         "state a file of its own)\n"},
        {{"--state", other.path, "--json", other.path, trace.path},
         "tracereport: --state and --json name one file (state_test_o2.state); refused, nothing written\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args, out, err), 2) << c.args[0];
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_EQ(fileText(trace.path), mixed());
    // A file that cannot be read is said, counted unreadable, and read
    // again on the next run.
    ASSERT_EQ(run({"--state", other.path, trace.path, "state_test_missing.log"}, out, err), 1);
    EXPECT_NE(err.find("cannot read state_test_missing.log: no such file"), std::string::npos) << err;
    EXPECT_EQ(run({"--state", other.path, trace.path, "state_test_missing.log"}, out, err), 1);
    EXPECT_NE(out.find("state: state_test_missing.log: not read last time: read anew\n"), std::string::npos) << out;
    remove(other.path.c_str());
}

}  // namespace
