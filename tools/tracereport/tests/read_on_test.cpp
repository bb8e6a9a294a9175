// Reading on from a mark: a file that grew since the last run with --state
// is read from its mark with the reader's open state kept there, and the
// report is that of one run over the same bytes, however the file grew (a
// chunk at a time, or cut inside a record: a statement over several lines,
// between a request and its time, inside a banner, inside a line). A reader
// section of an unknown version, or damaged, is never read on: the file is
// read anew and the text says so.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tools/tracereport/run/options.h"
#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/state/reader_state.h"
#include "tools/tracereport/run/run.h"
#include "tools/tracereport/state/state_file.h"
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

// One request of a writer: what it writes before the driver's call (its
// record, "@" for its tag) and after it (its time, then error and result
// records). A piece that does not begin a line continues the writer's last
// one; in the new form a line of its own tag when another wrote between.
struct Step {
    std::string before, after;
};

std::string withTag(std::string s, const std::string& tag) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, tag);
    return s;
}

// A session of every kind of record, its statements repeated `rounds`
// times with values that vary: a statement over several lines, bound
// values, rows, an error whose message goes on over a second line, a
// procedure call with its arguments, a blob's length, a debug message.
std::vector<Step> session(int writer, int rounds, bool names) {
    const std::string o = "\r\n(@): ";
    auto n = [&](const char* name) { return names ? std::string(name) : std::string(); };
    const std::string w = std::to_string(writer);
    std::vector<Step> s = {
        {banner("12/20/2026", "05:0" + std::to_string(writer % 10)) + o + "CONNECT TO TRACE ORA:" + o + "USERID=u" + w +
             o + "DATABASE=db" + w + n("(DBI_CONNECT)"),
         ms(3)},
    };
    for (int r = 0; r < rounds; ++r) {
        const std::string v = std::to_string(r * 7 + writer);
        const unsigned t = (unsigned)(r % 13);
        s.push_back({o + "PREPARE:" + o + "SELECT a, b\r\n  FROM t" + w + "\r\n WHERE k = " + v + n("(DBI_PREPARE)"),
                     ms(t + 1)});
        s.push_back({o + "EXECUTE:" + n("(DBI_EXECUTE)"), ms(t + 2)});
        s.push_back({o + "FETCH NEXT:" + n("(DBI_FETCHNEXT)"), ms(1) + o + "\ta=" + v + "\tb=2"});
        s.push_back({o + "FETCH NEXT:" + n("(DBI_FETCHNEXT)"), ms(0) + o + "\r\n Error 100 "});
        s.push_back({o + "PREPARE WITH BIND VARIABLES:" + o + "INSERT INTO t" + w + " (a) VALUES (?)" + o +
                         "VCHAR Length=3 ID=a *" + v.substr(0, 1) + "bc*",
                     ms(t + 3)});
        s.push_back({o + "EXECUTE:",
                     ms(t) + o + "\r\n Error -1 (rc " + v + ") : E" + v + ": constraint violated\r\n on table t" + w});
        s.push_back({o + "GET AFFECTED ROWS:", ms(1) + o + "^ " + v + " Rows Affected "});
        if (r % 3 == 0) {
            s.push_back({o + "EXECUTE REMOTE PROCEDURE: proc" + w + o + " LONG Length=4 ID=x " + v +
                             "\r\n VCHAR Length=2 ID=y *ab*",
                         ms(t + 5)});
            s.push_back({o + "BLOB READ: COLUMN=c TABLE=t CLAUSE=k = " + v, ms(t + 4) + " LENGTH=" + v});
            s.push_back({o + "checkpoint " + v, ms(0)});
        }
        s.push_back({o + "COMMIT:" + n("(DBI_COMMIT)"), ms(t + 6)});
    }
    s.push_back({o + "DISCONNECT:", ms(1)});
    s.push_back({o + "SHUTDOWN DATABASE INTERFACE:", ms(0)});
    return s;
}

struct Writer {
    std::string tag;
    std::vector<Step> steps;
};

// The writers' pieces in an order drawn from seed, each writer's own in turn.
std::string interleave(const std::vector<Writer>& ws, uint32_t seed, bool newForm) {
    std::vector<size_t> next(ws.size(), 0);  // 2 * step, + 1 once its record is written
    std::string out;
    size_t last = ws.size();
    uint32_t state = seed * 2654435761u + 1;
    for (;;) {
        std::vector<size_t> open;
        for (size_t w = 0; w < ws.size(); ++w)
            if (next[w] < 2 * ws[w].steps.size()) open.push_back(w);
        if (open.empty()) break;
        state = state * 1103515245u + 12345u;
        const size_t w = open[(state >> 16) % open.size()];
        const Step& step = ws[w].steps[next[w] / 2];
        const std::string& piece = next[w] % 2 == 0 ? step.before : step.after;
        ++next[w];
        if (piece.empty()) continue;
        if (piece.compare(0, 2, "\r\n") != 0 && newForm && last != w) out += "\r\n(" + ws[w].tag + "): ";
        out += withTag(piece, ws[w].tag);
        last = w;
    }
    return out;
}

// Threads of one process, each its own block: new form, short tags.
std::string connections(int rounds) {
    std::vector<Writer> ws;
    for (int w = 0; w < 8; ++w) ws.push_back({std::to_string(71 + w) + "cb30", session(w, rounds, w % 2 == 0)});
    return interleave(ws, 7, true);
}

// Processes whose blocks lie at one address: long tags of process id and
// address; one connection of them still open at the end.
std::string processes(int rounds) {
    std::vector<Writer> ws;
    for (int w = 0; w < 5; ++w) {
        char tag[24];
        snprintf(tag, sizeof tag, "%x0071cb30", 0x1f4 + 0x100 * w);
        ws.push_back({tag, session(w, rounds, w % 2 == 1)});
    }
    ws[4].steps.resize(ws[4].steps.size() - 3);
    return interleave(ws, 11, true);
}

// An older driver's file: times at the end of whatever line was written
// last, two processes that write with one tag.
std::string older(int rounds) {
    std::vector<Writer> ws;
    for (int w = 0; w < 4; ++w)
        ws.push_back({w < 2 ? "71cb30" : std::to_string(72 + w) + "cb30", session(w, rounds, false)});
    return interleave(ws, 5, false);
}

const std::string kPage = fileText(TRACE_FIXTURE_DIR "/tools/tracereport/tests/page_fixture.trace");
const std::string kGolden = fileText(TRACE_FIXTURE_DIR "/tools/tracereport/tests/demo_session.trace");
const std::string kDemo = fileText(TRACE_FIXTURE_DIR "/tests/demo/expected-trace.txt");

// A trace with the driver's time stamps: behind every line that ends in a
// time, a stamp line of its tag (a start a second later each, the time's
// ms as µs and some), and a process line behind the first.
std::string stamped(const std::string& text) {
    std::string out;
    size_t at = 0, n = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at + 1);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        out += line;
        const size_t time = line.rfind(" (");
        const size_t close = line.find(')', 2);
        if (line.compare(0, 3, "\r\n(") == 0 && close != std::string::npos && time != std::string::npos &&
            line.size() > 14 && line.compare(line.size() - 14, 14, " MilliSeconds)") == 0) {
            const std::string tag = line.substr(2, close - 1);
            const unsigned long ms = strtoul(line.c_str() + time + 2, nullptr, 10);
            char stamp[128];
            snprintf(stamp, sizeof stamp, "\r\n%s: ^ AT 2026-12-20T06:%02u:%02u.%03u+01:00 %lu MicroSeconds",
                     tag.c_str(), (unsigned)(n / 60 % 60), (unsigned)(n % 60), (unsigned)(n * 7 % 1000),
                     ms * 1000 + n % 1000);
            out += stamp;
            if (n == 0) out += "\r\n" + tag + ": ^ PROCESS 500 sample app.exe";
            ++n;
        }
        at = end;
    }
    return out;
}

struct Trace {
    const char* what;
    std::string text;
};

// The reader saved at every line start, restored, fed the rest: the same
// figures as one reader over the whole; restored and saved again, the
// same section.
TEST(ReadOn, EveryLineStartOfEveryTrace) {
    const Trace traces[] = {
        {"page fixture", kPage},
        {"golden demo trace", kGolden},
        {"demo trace", kDemo},
        {"connections", connections(2)},
        {"processes", processes(2)},
        {"older driver", older(2)},
        {"a cut record at the end", connections(1) + "\r\n(71cb30): PREPARE:"},
        {"time stamps", stamped(kGolden)},
        {"time stamps of several processes", stamped(processes(2))},
    };
    for (const Trace& t : traces) {
        SCOPED_TRACE(t.what);
        Model whole;
        read(whole, t.text);
        if (strncmp(t.what, "time stamps", 11) == 0) EXPECT_GT(whole.stampedRequests(), 10u);
        const std::string expected = figuresJson(whole);
        size_t checked = 0;
        for (size_t at = 0; at <= t.text.size() && !HasFailure(); at = t.text.find('\n', at) + 1) {
            SCOPED_TRACE(at);
            Model first;
            TraceReader reader(first, "t.log");
            reader.feed(t.text.data(), at);
            ReaderSection section;
            uint64_t offset = 0;
            ASSERT_TRUE(saveReaderState(reader, first, section, offset));
            ASSERT_EQ(offset, at);
            EXPECT_EQ(section.version, kReaderStateVersion);
            Model on;
            TraceReader next(on, "t.log");
            std::string why;
            ASSERT_TRUE(restoreReaderState(section, FigureOptions(), at, "t.log", next, on, why)) << why;
            ReaderSection again;
            ASSERT_TRUE(saveReaderState(next, on, again, offset));
            EXPECT_EQ(again.data, section.data);
            next.feed(t.text.data() + at, t.text.size() - at);
            next.finish();
            EXPECT_EQ(figuresJson(on), expected);
            ++checked;
            if (at == t.text.size() || t.text.find('\n', at) == std::string::npos) break;
        }
        EXPECT_GT(checked, 10u);
    }
    // A line begun and not ended is nothing to go on from.
    Model m;
    TraceReader reader(m, "t.log");
    reader.feed(kPage.data(), kPage.find('\n') + 3);
    ReaderSection section;
    uint64_t offset = 0;
    EXPECT_FALSE(saveReaderState(reader, m, section, offset));
}

// A file that grows, run with --state after each growth: every run but the
// first reads on from its mark, and the last run's reports (and a merge of
// its state) are those of one run over the whole file.
struct Grower {
    std::string trace = "read_on_test.log", state = "read_on_test.state", json = "read_on_test.json";
    std::string directJson, directText;
    ~Grower() { remove(trace.c_str()), remove(state.c_str()), remove(json.c_str()); }
    void direct(const std::string& text) {
        writeFile(trace, text);
        std::string err;
        ASSERT_EQ(run({"--json", json, trace}, directText, err), 0) << err;
        directJson = fileText(json);
        remove(state.c_str());
        writeFile(trace, "");
    }
    // Appends piece and runs; out is the text report (exit code 3 while
    // the file holds no record yet).
    void grow(const std::string& piece, std::string& out) {
        std::ofstream(trace, std::ios::binary | std::ios::app) << piece;
        std::string err;
        const int code = run({"--state", state, "--json", json, trace}, out, err);
        ASSERT_TRUE(code == 0 || code == 3) << code << err;
    }
    void expectWhole(const std::string& out) {
        EXPECT_EQ(fileText(json), directJson);
        EXPECT_EQ(withoutNotes(out), directText);
        std::string merged, err;
        ASSERT_EQ(run({"--merge", state, "--json", json}, merged, err), 0) << err;
        EXPECT_EQ(fileText(json), directJson);
        EXPECT_EQ(withoutNotes(merged), directText);
    }
};

TEST(ReadOn, AFileGrownAChunkAtATimeReportsAsOneRun) {
    const Trace traces[] = {
        {"connections", connections(250)},
        {"processes", processes(250)},
        {"older driver", older(250)},
    };
    const size_t kChunk = 65536;
    for (const Trace& t : traces) {
        SCOPED_TRACE(t.what);
        ASSERT_GT(t.text.size(), 8 * kChunk);
        Grower g;
        g.direct(t.text);
        std::string out;
        for (size_t at = 0; at < t.text.size() && !HasFailure(); at += kChunk) {
            g.grow(t.text.substr(at, kChunk), out);
            if (at != 0)
                EXPECT_NE(out.find(": grown past byte " + std::to_string(at) + ": read on from byte "),
                          std::string::npos)
                    << out;
        }
        g.expectWhole(out);
    }
}

// Cuts inside records: the first run ends there, the second reads the rest.
TEST(ReadOn, CutsInsideARecord) {
    const std::string cr = "\r\n";
    struct Cut {
        const char* what;
        std::string after;  // the cut is right behind the first of these (or before it, with before)
        bool before;
    };
    const Cut cuts[] = {
        {"inside a statement over several lines", "SELECT a, b\r\n  FROM", false},
        {"between a request and its time", " (", true},
        {"between a record and its time on a line of its own", "):  (", true},
        {"inside a banner", "/*" + std::string(51, '-') + "*/\r\n", false},
        {"inside a banner's time line", "12/20/2026", false},
        {"inside a line", "CONNECT TO", false},
        {"inside a time", " (1", false},
        {"inside an error message over two lines", ": constraint violated\r\n", false},
        {"between bound values and their prepare", "VCHAR Length=3", true},
        {"inside a line's break", "\r", false},
    };
    const Trace traces[] = {
        {"page fixture", kPage},         {"golden demo trace", kGolden}, {"demo trace", kDemo},
        {"connections", connections(3)}, {"processes", processes(3)},    {"older driver", older(3)},
    };
    size_t made = 0;
    for (const Trace& t : traces) {
        for (const Cut& c : cuts) {
            for (size_t nth = 0, from = 0; nth < 2; ++nth) {
                const size_t found = t.text.find(c.after, from);
                if (found == std::string::npos) break;
                from = found + 1;
                const size_t at = c.before ? found : found + c.after.size();
                SCOPED_TRACE(std::string(t.what) + ", " + c.what + " at " + std::to_string(at));
                Grower g;
                g.direct(t.text);
                std::string out;
                g.grow(t.text.substr(0, at), out);
                // Merged, the state of the cut file is one run over it, ended there.
                std::string merged, plain, err;
                run({"--merge", g.state, "--json", g.json}, merged, err);
                const std::string mergedJson = fileText(g.json);
                run({"--json", g.json, g.trace}, plain, err);
                EXPECT_EQ(mergedJson, fileText(g.json));
                EXPECT_EQ(withoutNotes(merged), plain);
                g.grow(t.text.substr(at), out);
                EXPECT_NE(out.find(": read on from byte " + std::to_string(t.text.rfind('\n', at - 1) + 1) + "\n"),
                          std::string::npos)
                    << out;
                g.expectWhole(out);
                ++made;
            }
        }
    }
    EXPECT_GT(made, 50u);
    // And two processes' sessions cut at every byte (read on in two runs,
    // and at every fifth byte in three).
    std::vector<Writer> two;
    for (int w = 0; w < 2; ++w) two.push_back({w == 0 ? "1f40071cb30" : "2f40071cb30", session(w, 1, w == 1)});
    const std::string small = interleave(two, 3, true);
    Grower g;
    g.direct(small);
#ifdef _WIN32
    const size_t step = 7;  // files are slow to write under Wine: every seventh byte there
#else
    const size_t step = 1;
#endif
    for (size_t at = 1; at < small.size() && !HasFailure(); at += step) {
        SCOPED_TRACE(at);
        remove(g.state.c_str());
        writeFile(g.trace, "");
        std::string out;
        if (at % 5 == 0) g.grow(small.substr(0, at / 2), out);
        g.grow(small.substr(at % 5 == 0 ? at / 2 : 0, at % 5 == 0 ? at - at / 2 : at), out);
        g.grow(small.substr(at), out);
        EXPECT_EQ(fileText(g.json), g.directJson);
        EXPECT_EQ(withoutNotes(out), g.directText);
    }
    EXPECT_GT(small.size(), 2000u);
}

// A section as this reader writes it (an older driver's file kept at a
// line start): read back and written again it is the same bytes, and the
// reader of today writes it so at that mark. A section kept before
// distributions were written as texts (their pairs as lists) reads on as
// well: both give the figures of one run over the file.
TEST(ReadOn, AKeptSectionIsReadBackAndWrittenByteForByte) {
    const std::string text = older(1);
    const size_t at = 1426;
    ASSERT_EQ(text[at - 1], '\n');
    ReaderSection kept, lists;
    kept.version = lists.version = kReaderStateVersion;
    kept.data = fileText(TRACE_FIXTURE_DIR "/tools/tracereport/tests/reader_section.golden");
    lists.data = fileText(TRACE_FIXTURE_DIR "/tools/tracereport/tests/reader_section_lists.golden");
    for (const char* stage : {"\"pool\":[[", "\"waiting\":[[", "\"shadows\":[[{", "\"hasRequest\":true"})
        EXPECT_NE(kept.data.find(stage), std::string::npos) << stage;
    EXPECT_NE(kept.data.find("\"requestTimes\":\"0:1 1:1 3:3\""), std::string::npos);
    EXPECT_NE(lists.data.find("\"requestTimes\":[[0,1],[1,1],[3,3]]"), std::string::npos);

    Model first;
    TraceReader reader(first, "t.log");
    reader.feed(text.data(), at);
    ReaderSection now;
    uint64_t offset = 0;
    ASSERT_TRUE(saveReaderState(reader, first, now, offset));
    EXPECT_EQ(offset, at);
    EXPECT_EQ(now.data, kept.data);

    Model whole;
    read(whole, text);
    for (const ReaderSection* section : {&kept, &lists}) {
        SCOPED_TRACE(section == &kept ? "kept" : "lists");
        Model on;
        TraceReader next(on, "t.log");
        std::string why;
        ASSERT_TRUE(restoreReaderState(*section, FigureOptions(), at, "t.log", next, on, why)) << why;
        ReaderSection again;
        ASSERT_TRUE(saveReaderState(next, on, again, offset));
        EXPECT_EQ(again.data, kept.data);
        next.feed(text.data() + at, text.size() - at);
        next.finish();
        EXPECT_EQ(figuresJson(on), figuresJson(whole));
    }
}

// A reader section that cannot be used: the file is read anew from its
// start, said so, and the figures are those of one run over it.
TEST(ReadOn, AnUnusableReaderSectionIsReadAnew) {
    const std::string text = connections(3);
    const size_t at = text.size() / 2;
    struct Case {
        const char* what;
        std::function<void(ReaderSection&)> change;
        const char* said;
    };
    auto rehash = [](ReaderSection& s) {
        // Valid bytes of a section that does not fit: its hash made anew.
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 17; i < s.data.size(); ++i) h = (h ^ (unsigned char)s.data[i]) * 1099511628211ull;
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)h);
        s.data.replace(0, 16, hex);
    };
    const Case cases[] = {
        {"a newer version", [](ReaderSection& s) { s.version = 2; },
         "the reader state kept at its mark is of version 2, which this tracereport does not read"},
        {"a byte changed",
         [](ReaderSection& s) {
             const size_t k = s.data.find("\"seq\":") + 6;
             s.data[k] = s.data[k] == '9' ? '8' : (char)(s.data[k] + 1);
         },
         "the reader state kept at its mark is damaged (its bytes do not match their hash)"},
        {"cut short", [](ReaderSection& s) { s.data.resize(s.data.size() / 2); },
         "the reader state kept at its mark is damaged"},
        {"a handle no connection has",
         [&](ReaderSection& s) {
             const size_t k = s.data.find("\"handle\":") + 9;
             s.data.replace(k, 1, "9999");
             rehash(s);
         },
         "the reader state kept at its mark is damaged (connections.live[0].handle: not an open connection of the "
         "model"},
        {"a connection's tag not that of its handle",
         [&](ReaderSection& s) {
             const size_t k = s.data.find("\"tag\":\"", s.data.find("\"slot\":")) + 7;
             s.data.insert(k, "f");
             rehash(s);
         },
         "connections.live[0].info.tag: not the tag of its connection in the model"},
        {"a tracker behind its reader",
         [&](ReaderSection& s) {
             const size_t k = s.data.find("\"line\":") + 7;
             s.data.insert(k, "1");
             rehash(s);
         },
         "tracker.line: not the reader's line"},
        {"a kind not of the vocabulary",
         [&](ReaderSection& s) {
             const size_t k = s.data.find("\"unrecorded\":\"") + 14;
             s.data.insert(k, "NO SUCH KIND");
             rehash(s);
         },
         "unrecorded: not a request kind of the vocabulary"},
        {"none kept", [](ReaderSection& s) { s = ReaderSection(); },
         "read anew from its start (the state keeps no reader state at its mark)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grower g;
        g.direct(text);
        std::string out;
        g.grow(text.substr(0, at), out);
        State state;
        std::string error;
        ASSERT_TRUE(readState(g.state, state, error)) << error;
        ASSERT_EQ(state.inputs.size(), 1u);
        InputRecord& r = state.inputs[0].record;
        ASSERT_EQ(r.reader.version, kReaderStateVersion);
        c.change(r.reader);
        writeFile(g.state, stateJson(state.options, {inputJson(r, *state.inputs[0].figures)}));
        g.grow(text.substr(at), out);
        EXPECT_NE(out.find("state: " + g.trace + ": grown past byte " + std::to_string(at) + ": "), std::string::npos)
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_NE(out.find("read anew from its start"), std::string::npos) << out;
        g.expectWhole(out);
        // The state made anew goes on from its new mark next time.
        g.grow(line("71cb30", "COMMIT:") + ms(1), out);
        EXPECT_NE(out.find(": read on from byte " + std::to_string(text.rfind('\n') + 1) + "\n"), std::string::npos)
            << out;
    }
}

}  // namespace
