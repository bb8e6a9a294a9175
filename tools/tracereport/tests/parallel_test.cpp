// Reading one trace with several threads gives the report of one: the JSON
// of every trace read with 2, 3 and 8 jobs, in chunks small enough that
// cuts fall everywhere (inside a statement over several lines, between a
// request and its time, inside a banner, at a connection's start), is that
// of the plain reading, byte for byte; so are the problems of damaged input
// (cut at every byte, NUL bytes, lines beyond the line bound).
#include <gtest/gtest.h>
#include <stdint.h>

#include <fstream>
#include <sstream>

#include "tools/tracereport/read/parallel_reader.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracetest;
using tracereport::Model;

namespace {

std::string jsonOf(const Model& m) {
    tracereport::ReportOptions options;
    options.top = 100000;
    std::ostringstream out;
    writeJson(out, tracereport::Summary(m, options));
    return out.str();
}

std::string plainJson(const std::string& text) {
    Model m;
    read(m, text);
    return jsonOf(m);
}

std::string parallelJson(const std::string& text, unsigned jobs, size_t chunk, bool byConnection = false,
                         tracereport::Placed* placed = nullptr) {
    Model m;
    tracereport::TraceReader reader(m, "t.log");
    size_t at = 0;
    const tracereport::ReadInput input = [&](char* data, size_t size) {
        const size_t n = std::min(size, text.size() - at);
        memcpy(data, text.data() + at, n);
        at += n;
        return n;
    };
    tracereport::ParallelReading how;
    how.jobs = jobs;
    how.chunkBytes = chunk;
    how.byConnection = byConnection;
    tracereport::Placed given = tracereport::Placed::inOrder;
    const uint64_t bytes = readInParallel(reader, input, how, &given);
    if (given != tracereport::Placed::givenUp) {
        EXPECT_EQ(bytes, text.size());
    }
    if (placed != nullptr) *placed = given;
    reader.finish();
    return jsonOf(m);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Several processes writing to one file: long tags (process and block),
// each time on a line of its own tag when another writer came between,
// statements over several lines, errors, a tag that two processes share
// (short tags, before the file shows the driver's forms), banners between.
std::string interleaved(unsigned seed, size_t requests) {
    uint64_t x = seed * 2654435761u + 1;
    auto next = [&](uint64_t n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x % n;
    };
    std::string t = banner() + connect("71cb30", "TRACE ORA", "old", 2);
    t += line("71cb30", "PREPARE:") + line("71cb30", "SELECT 1 FROM dual") + ms(1);
    t += line("71cb30", "EXECUTE:") + line("71cb30", "FETCH NEXT:") + ms(3) + ms(4);
    const char* tags[] = {"1f40071cb30", "1f40071cb48", "2a80071cb30", "2a80071d000", "3000071cb30"};
    std::string open[5];  // the request of each tag still to get its time, if any
    for (size_t k = 0; k < 5; ++k)
        t += banner("12/20/2026", "05:0" + std::to_string(k)) + connect(tags[k], "ODBC", "u" + std::to_string(k), 1);
    for (size_t i = 0; i < requests; ++i) {
        const size_t k = next(5);
        const std::string tag = tags[k];
        if (!open[k].empty()) {
            t += line(tag, "") + ms((unsigned)next(50));  // its time, on a line of its own
            open[k].clear();
            if (next(4) == 0)
                t += error(tag, -1, 1400 + (long)next(3),
                           "E1400: cannot insert NULL into (\"T\".\"C" + std::to_string(next(9)) + "\")");
            continue;
        }
        switch (next(6)) {
            case 0:
                t += line(tag, "PREPARE:") + line(tag, "SELECT a, b") + "\r\nFROM t" + std::to_string(next(4)) +
                     "\r\nWHERE id = " + std::to_string(next(1000));
                open[k] = "prepare";
                break;
            case 1:
                t += prepare(tag, "UPDATE t SET a = " + std::to_string(next(99)) + " WHERE id = 7", (unsigned)next(9));
                break;
            case 2: t += request(tag, "EXECUTE", (unsigned)next(20)) + line(tag, "^ 3 Rows Affected"); break;
            case 3:
                t += line(tag, "FETCH NEXT:");
                open[k] = "fetch";
                break;
            case 4: t += line(tag, "VCHAR Length=3 ID=a *abc*") + ms(0); break;
            default:
                t += line(tag, "COMMIT:") + " (DBI_COMMIT)";
                open[k] = "commit";
                break;
        }
    }
    for (size_t k = 0; k < 5; k += 2) t += shutdown(tags[k], 1);
    return t;
}

// Seven processes writing at once as today's driver does: long tags, a
// time that another writer's line came before on a line of its own tag,
// banners, statements over lines, errors, shutdowns and connections again.
std::string processes(unsigned seed, size_t requests) {
    uint64_t x = seed * 2654435761u + 1;
    auto next = [&](uint64_t n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x % n;
    };
    const char* tags[] = {"1f40071cb30", "1f40071cb48", "2a80071cb30", "2a80071d000",
                          "3000071cb30", "3000071cb48", "3000071cb60"};
    std::string t;
    bool pending[7] = {};  // a time still to come on a line of its own
    for (size_t k = 0; k < 7; ++k)
        t += banner("12/20/2026", "05:0" + std::to_string(k)) + connect(tags[k], "ODBC", "u" + std::to_string(k), 1);
    for (size_t i = 0; i < requests; ++i) {
        const size_t k = next(7);
        const std::string tag = tags[k];
        const std::string n = std::to_string(next(1000));
        if (pending[k]) {
            t += line(tag, "") + ms((unsigned)next(50));
            pending[k] = false;
            continue;
        }
        switch (next(7)) {
            case 0:
                t += line(tag, "PREPARE:") + line(tag, "SELECT a, b") + "\r\nFROM t" + n + "\r\nWHERE id = " + n;
                pending[k] = true;
                break;
            case 1: t += prepare(tag, "UPDATE t SET a = " + n + " WHERE id = 7", (unsigned)next(9)); break;
            case 2: t += request(tag, "EXECUTE", (unsigned)next(20)) + line(tag, "^ 3 Rows Affected"); break;
            case 3:
                t += line(tag, "FETCH NEXT:");
                pending[k] = true;
                break;
            case 4:
                t += prepare(tag, "INSERT INTO t VALUES (" + n + ")", 2) +
                     error(tag, -1, 942, "E942: table or view " + n + " does not exist");
                break;
            case 5:
                if (next(20) == 0) {
                    t += shutdown(tag, 1) + banner("12/20/2026", "06:0" + std::to_string(k)) +
                         connect(tag, "ODBC", "again" + n, 1);
                    break;
                }
                t += request(tag, "COMMIT", 1);
                break;
            default: t += request(tag, "ROLLBACK", 0); break;
        }
    }
    return t;
}

const unsigned kJobs[] = {2, 3, 8};

TEST(Parallel, EveryTraceGivesTheJsonOfOneJob) {
    struct Case {
        std::string name, text;
        std::vector<size_t> chunks;
    };
    const std::string dir = TRACE_FIXTURE_DIR "/tools/tracereport/tests/";
    const Case cases[] = {
        {"demo session", fileText(dir + "demo_session.trace"), {1, 7, 64, 1000, 256 << 10}},
        {"page fixture", fileText(dir + "page_fixture.trace"), {1, 13, 200, 256 << 10}},
        {"processes", interleaved(1, 3000), {5, 97, 4096, 256 << 10}},
        {"processes, other seed", interleaved(7, 500), {1, 33, 1500}},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.text.size(), 1000u) << c.name;
        const std::string one = plainJson(c.text);
        for (unsigned jobs : kJobs)
            for (size_t chunk : c.chunks)
                ASSERT_EQ(parallelJson(c.text, jobs, chunk), one) << c.name << ", jobs " << jobs << ", chunk " << chunk;
    }
}

TEST(Parallel, ACutAtEveryByteGivesTheProblemsOfOneJob) {
    std::string t = banner() + connect("a1", "TRACE X", "ann", 1);
    t += prepare("a1", "SELECT a\r\nFROM t\r\nWHERE b = 'x'", 4) + request("a1", "EXECUTE", 6);
    t +=
        request("a1", "FETCH NEXT", 2) + line("a1", "\ta=1") + request("a1", "FETCH NEXT", 3) + error("a1", 100, 0, "");
    t += banner("12/20/2026", "05:07") + line("1f400b2", "PREPARE:") + line("1f400b2", "DELETE FROM u");
    t += line("a1", "COMMIT:") + line("1f400b2", "") + ms(5) + error("a1", -1, 942, "E942: no such table") +
         shutdown("a1");
    for (size_t n = 0; n <= t.size(); ++n) {
        const std::string cut = t.substr(0, n);
        const std::string one = plainJson(cut);
        for (size_t chunk : {1, 3, 16})
            ASSERT_EQ(parallelJson(cut, n % 2 == 0 ? 2 : 3, chunk), one) << "cut at " << n << ", chunk " << chunk;
    }
}

TEST(Parallel, NulBytesAndEndlessLinesGiveTheProblemsOfOneJob) {
    const size_t head = tracereport::TraceReader::kHead, tail = tracereport::TraceReader::kTail;
    std::string nul = line("a1", "PREP");
    nul += '\0';
    nul += "ARE:";
    const std::string start = banner() + connect("a1", "TRACE X", "ann", 1);
    const std::string cases[] = {
        start + nul + prepare("a1", "SELECT 1", 2) + std::string(3, '\0') + request("a1", "COMMIT", 1),
        start + prepare("a1", "SELECT '" + std::string(head - 20, 'x') + "'", 3) + request("a1", "COMMIT", 1),
        start + prepare("a1", "SELECT '" + std::string(head + tail + 100, 'y') + "'", 3) + request("a1", "COMMIT", 1),
        start + line("a1", "PREPARE:") + line("a1", std::string(100000, 'z')) + ms(7) + request("a1", "COMMIT", 1),
        start + line("a1", std::string(50000, 'w') + '\0' + std::string(30000, 'v')) + ms(1) +
            request("a1", "COMMIT", 1),
        start + request("a1", "COMMIT", 1) + "\r\n" + std::string(70000, 'e'),  // a last line without end
        std::string(40000, 'q'),
    };
    for (const std::string& text : cases) {
        const std::string one = plainJson(text);
        for (unsigned jobs : kJobs)
            for (size_t chunk : {1000, 4096, 20000, 256 << 10})
                ASSERT_EQ(parallelJson(text, jobs, chunk), one)
                    << text.size() << " bytes, jobs " << jobs << ", chunk " << chunk;
    }
}

// A file read exactly has its connections placed by several threads from
// the line that shows it on, with the JSON of one; an older file's lines are
// placed in order, and so are those of a file where two processes write
// with one tag (before it shows its form, or after: then the reading apart
// gives up, and the caller reads it again).
TEST(Parallel, ConnectionsPlacedApartGiveTheJsonOfOneJob) {
    using tracereport::Placed;
    // Times at the ends of lines, pooled until a file shows its form.
    const std::string older = banner() + connect("71cb30", "TRACE ORA", "old", 2) +
                              prepare("71cb30", "SELECT 1 FROM dual", 1) + request("71cb30", "EXECUTE", 3) +
                              request("71cb30", "COMMIT", 1);
    std::string shared = processes(3, 300);
    shared +=
        line("1f40071cb48", "PREPARE:") + line("1f40071cb48", "SELECT 2") + line("1f40071cb48", "COMMIT:") + ms(1);
    struct Case {
        std::string name, text;
        Placed placed;
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {"processes", processes(1, 3000), Placed::byConnection, {1, 5, 97, 4096, 256 << 10}},
        {"processes, other seed", processes(7, 800), Placed::byConnection, {1, 33, 1500}},
        {"an older connection first, one tag of two processes", interleaved(1, 300), Placed::inOrder, {1, 64}},
        {"an older connection first", older + processes(5, 500), Placed::byConnection, {1, 64, 4096}},
        {"an older driver's file", older + older, Placed::pooled, {1, 64}},
        {"a long tag of two processes", shared, Placed::givenUp, {1, 64, 256 << 10}},
    };
    for (const Case& c : cases) {
        const std::string one = plainJson(c.text);
        for (unsigned jobs : {4, 6, 8, 15})
            for (size_t chunk : c.chunks) {
                Placed placed = Placed::inOrder;
                const std::string json = parallelJson(c.text, jobs, chunk, true, &placed);
                ASSERT_EQ(placed, c.placed) << c.name << ", jobs " << jobs << ", chunk " << chunk;
                if (placed != Placed::givenUp) {
                    ASSERT_EQ(json, one) << c.name << ", jobs " << jobs << ", chunk " << chunk;
                }
            }
    }
}

// Cut at every byte, a file of long tags placed apart: banners that wait
// for their connection, a shutdown, an orphan time, records cut short.
TEST(Parallel, ACutAtEveryByteOfConnectionsPlacedApartGivesTheProblemsOfOneJob) {
    std::string t = banner() + connect("1f4000000a1", "TRACE X", "ann", 1) + banner("12/20/2026", "05:07");
    t += prepare("1f4000000a1", "SELECT a\r\nFROM t\r\nWHERE b = 'x'", 4) + request("1f4000000a1", "EXECUTE", 6);
    t += line("2a8000000b2", "CONNECT TO TRACE Y:") + line("1f4000000a1", "FETCH NEXT:") + line("2a8000000b2", "") +
         ms(2) + line("1f4000000a1", "") + ms(3) + line("3000000c3", "") + ms(9);
    t += line("2a8000000b2", "PREPARE:") + line("2a8000000b2", "DELETE FROM u") + line("1f4000000a1", "COMMIT:") +
         ms(1) + line("2a8000000b2", "") + ms(5) + shutdown("1f4000000a1") + request("2a8000000b2", "COMMIT", 1);
    size_t apart = 0;
    for (size_t n = 0; n <= t.size(); ++n) {
        const std::string cut = t.substr(0, n);
        const std::string one = plainJson(cut);
        for (size_t chunk : {1, 16}) {
            tracereport::Placed placed = tracereport::Placed::inOrder;
            const std::string json = parallelJson(cut, n % 2 == 0 ? 4 : 8, chunk, true, &placed);
            // (A record cut short can look like one of another process on
            // the same tag: then the file is read again in order.)
            if (placed == tracereport::Placed::givenUp) {
                ASSERT_EQ(one.find("\"sharedTags\":[]"), std::string::npos) << "cut at " << n << ", chunk " << chunk;
            } else {
                ASSERT_EQ(json, one) << "cut at " << n << ", chunk " << chunk;
            }
            if (placed == tracereport::Placed::byConnection) ++apart;
        }
    }
    EXPECT_GT(apart, t.size());  // (the cuts before the first tag are placed in order)
}

TEST(Parallel, AnEmptyInputIsAnEmptyFile) {
    EXPECT_EQ(parallelJson("", 3, 64), plainJson(""));
    EXPECT_EQ(parallelJson("\r\n", 3, 1), plainJson("\r\n"));
}

}  // namespace
