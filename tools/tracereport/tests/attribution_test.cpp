// Times and the connections they belong to. Several writers append to one
// trace file; the driver puts a time that another writer's line came before
// on a line of its own tag, and such a file is read exactly, whatever the
// interleaving. A file of an older driver's writers is read with guesses,
// and every output says how many at its top, with the tags seen shared.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/tracereport/output/report.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracetest;
using tracereport::Model;
using tracereport::Problem;

namespace {

// One request of a connection as its writer appends it: what it writes
// before the real driver's call (its record, or an interface name alone),
// and after it (the time first, then the error and result records). "@"
// stands for the tag. A piece that does not begin a line continues the
// writer's last one: in the older form always, in the new form only when no
// other writer wrote in between; else it starts a line of its own tag.
struct Step {
    std::string before, after;
};

struct Writer {
    std::string newTag, oldTag;
    std::vector<Step> steps;
};

std::string withTag(std::string s, const std::string& tag) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, tag);
    return s;
}

// Four connections: processes whose call blocks lie at one address (in the
// new form all but the first get the long tag of process id and address; in
// the older form the first two share the address's tag), the fourth traced
// without timing.
std::vector<Writer> writers() {
    const std::string opener = "\r\n(@): ";
    auto record = [&](const std::string& text) { return opener + text; };
    auto failed = [&](unsigned t, long code, long rc, const std::string& message) {
        return ms(t) + error("@", code, rc, message);
    };
    Writer a{"71cb30", "71cb30", {}};
    a.steps = {
        {banner() + record("CONNECT TO TRACE ORA:") + record("USERID=ann") + record("DATABASE=sales"), ms(3)},
        {record("PREPARE WITH BIND VARIABLES:") + record("INSERT INTO t (a, b) VALUES (?, ?)") +
             record("VCHAR Length=3 ID=a *abc*") + record("LONG Length=4 ID=b "),
         ms(7)},
        // Bound again: the value lines alone, with no header of their own.
        {record("VCHAR Length=3 ID=a *xyz*") + record("LONG Length=4 ID=b "), ms(11)},
        {record("EXECUTE:"), failed(13, -1, 1, "constraint violated")},
        {record("GET AFFECTED ROWS:"), ms(1) + record("^ 1 Rows Affected ")},
        {record("COMMIT:"), failed(17, -1, 942, "E942: table or view does not exist")},
        {record("checkpoint"), ms(0)},
        {record("DISCONNECT:"), ms(2)},
        {record("SHUTDOWN DATABASE INTERFACE:"), ms(1)},
    };
    // Interface names on, bound values not shown: the bind request writes
    // its name and its time, no record.
    Writer b{"1f40071cb30", "71cb30", {}};
    b.steps = {
        {banner() + record("CONNECT TO TRACE ORA:") + record("USERID=bob") + record("DATABASE=sales(DBI_CONNECT)"),
         ms(6)},
        {record("PREPARE:") + record("SELECT a, b\r\n  FROM t WHERE k = 1(DBI_PREPARE)"), ms(19)},
        {"(DBI_BIND_FOR_INPUT_PARMS)", ms(4)},
        {record("EXECUTE:(DBI_EXECUTE)"), ms(23)},
        {record("FETCH NEXT:(DBI_FETCHNEXT)"), ms(2) + record("\ta=1\tb=2")},
        {record("FETCH NEXT:(DBI_FETCHNEXT)"), failed(1, 100, 0, "")},
        {record("SHUTDOWN DATABASE INTERFACE:(DBI_SHUTDOWN_INTERFACE)"), ms(1)},
    };
    Writer c{"2a80071cb30", "72cb30", {}};
    c.steps = {
        {banner() + record("CONNECT TO TRACE ORA:") + record("USERID=cid") + record("DATABASE=sales"), ms(2)},
        {record("PREPARE:") + record("SELECT a, b FROM t WHERE k = 2"), ms(29)},
        {record("EXECUTE:"), ms(31)},
        {record("FETCH NEXT:"), ms(3) + record("\ta=5\tb=6")},
        {record("FETCH NEXT:"), failed(1, 100, 0, "")},
        {record("BLOB READ: COLUMN=c TABLE=t CLAUSE=k = 2"), ms(37) + " LENGTH=77"},
        {record("COMMIT:"), ms(41)},
        {record("SHUTDOWN DATABASE INTERFACE:"), ms(0)},
    };
    Writer d{"3c80071cb30", "30000", {}};
    d.steps = {
        {banner() + record("CONNECT TO TRACE ORA:") + record("USERID=dan") + record("DATABASE=sales"), ""},
        {record("BLOB READ: COLUMN=c TABLE=t CLAUSE=k = 3"), " LENGTH=5"},
        {record("COMMIT:"), error("@", -3, 0, "busy")},
        {record("SHUTDOWN DATABASE INTERFACE:"), ""},
    };
    return {a, b, c, d};
}

// The writers' pieces in an order drawn from seed (each writer's own in
// turn), in the new form or the older one.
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
        const std::string& tag = newForm ? ws[w].newTag : ws[w].oldTag;
        if (piece.compare(0, 2, "\r\n") != 0 && newForm && last != w) out += "\r\n(" + tag + "): ";
        out += withTag(piece, tag);
        last = w;
    }
    return out;
}

const tracereport::Connection* connectionOf(const Model& m, const std::string& user) {
    for (const auto& c : m.connections())
        if (c.info.user == user) return &c;
    return nullptr;
}

// The first three writers as threads of one process: blocks at addresses
// of their own, short tags in either form. Only lines of a tag and a time
// alone show the new form here.
std::vector<Writer> threads() {
    std::vector<Writer> ws = writers();
    ws.resize(3);
    ws[1].newTag = ws[1].oldTag = "72cb30";
    ws[2].newTag = ws[2].oldTag = "73cb30";
    return ws;
}

// What the writers did: per connection and per statement.
struct Expected {
    const char* user;
    uint64_t requests, ms, errors;
};
const Expected kConnections[] = {
    {"ann", 9, 55, 2},
    {"bob", 7, 56, 0},
    {"cid", 8, 144, 0},
    {"dan", 4, 0, 1},
};
const uint64_t kEndOfRows = 2;
struct ExpectedStatement {
    const char* fingerprint;
    uint64_t calls, ms, errors, rows, maxMs;
};
const ExpectedStatement kStatements[] = {
    {"insert into t (a, b) values (?+)", 1, 7 + 11 + 13 + 1, 1, 1, 32},
    // bob's call with its bind request (named by its interface name), cid's with its blob read.
    {"select a, b from t where k = ?", 2, (19 + 4 + 23 + 2 + 1) + (29 + 31 + 3 + 1 + 37), 0, 2, 101},
};

// The report of the first `writers` of kConnections, exact.
void expectExact(const Model& m, size_t writers, const std::string& context) {
    SCOPED_TRACE(context);
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    EXPECT_TRUE(m.attribution().sharedTags.empty());
    for (int p = 0; p < tracereport::kProblemKinds; ++p) EXPECT_EQ(m.problemCounts()[p], 0u) << p;
    uint64_t requests = 0, ms = 0, errors = 0;
    for (size_t w = 0; w < writers; ++w)
        requests += kConnections[w].requests, ms += kConnections[w].ms, errors += kConnections[w].errors;
    EXPECT_EQ(m.sessionCount(), writers);
    EXPECT_EQ(m.connectionCount(), writers);
    EXPECT_EQ(m.openConnections(), 0u);
    EXPECT_EQ(m.requests(), requests);
    EXPECT_EQ(m.ms(), ms);
    EXPECT_EQ(m.errors(), errors);
    EXPECT_EQ(m.endOfRows(), kEndOfRows);
    EXPECT_EQ(m.kinds().at("BIND VALUES").requests, 2u);
    EXPECT_EQ(m.kinds().at("BIND VALUES").ms, 15u);
    EXPECT_EQ(m.kinds().count("(no record)"), 0u);
    for (size_t w = 0; w < writers; ++w) {
        const Expected& e = kConnections[w];
        const auto* c = connectionOf(m, e.user);
        ASSERT_NE(c, nullptr) << e.user;
        EXPECT_EQ(c->requests, e.requests) << e.user;
        EXPECT_EQ(c->ms, e.ms) << e.user;
        EXPECT_EQ(c->errors, e.errors) << e.user;
        EXPECT_TRUE(c->closed) << e.user;
        EXPECT_TRUE(tracereport::Summary::exact(*c)) << e.user;
    }
    ASSERT_EQ(m.statements().size(), 2u);
    for (const ExpectedStatement& e : kStatements) {
        const auto* s = statement(m, e.fingerprint);
        ASSERT_NE(s, nullptr) << e.fingerprint;
        EXPECT_EQ(s->calls, e.calls) << e.fingerprint;
        EXPECT_EQ(s->ms, e.ms) << e.fingerprint;
        EXPECT_EQ(s->errors, e.errors) << e.fingerprint;
        EXPECT_EQ(s->rows, e.rows) << e.fingerprint;
        EXPECT_EQ(s->maxMs, e.maxMs) << e.fingerprint;
    }
}

TEST(Attribution, NewFormsAreReadExactlyWhateverTheInterleaving) {
    const std::vector<Writer> cases[] = {writers(), threads()};
    for (const std::vector<Writer>& ws : cases) {
        size_t continued = 0;  // orders that put a time on a line of its own
        for (uint32_t seed = 0; seed < 1000 && !HasFailure(); ++seed) {
            const std::string t = interleave(ws, seed, true);
            if (t.find("):  (") != std::string::npos) ++continued;
            Model m;
            read(m, t, seed % 3 == 0 ? 7 : 0);
            expectExact(m, ws.size(), "writers " + std::to_string(ws.size()) + ", seed " + std::to_string(seed));
            if (HasFailure()) ADD_FAILURE() << t;
        }
        EXPECT_GT(continued, 900u);
    }
}

// The new forms one by one, written out: times on lines of their
// own, a bind request's value lines between other processes' lines, an
// interface name and a blob's length continuing, a shutdown whose time comes
// long after its record.
TEST(Attribution, ContinuationLinesGoToTheirTagsRequest) {
    const std::string p = "1f40071cb30", q = "71cb30";
    std::string t = banner() + connect(q, "TRACE ORA", "ann", 1) + banner() + connect(p, "TRACE ORA", "bob", 2);
    t += line(p, "PREPARE WITH BIND VARIABLES:") + line(p, "INSERT INTO t VALUES (?)") + line(p, "LONG Length=4 ID=a ");
    t += line(q, "COMMIT:") + line(p, "") + ms(5);  // p's prepare: its time on a line of its own
    t += line(q, "") + ms(70) + line(p, "LONG Length=4 ID=a ") + error(q, -1, 0, "lost");
    t += line(p, "") + ms(6);  // p's bind request, no header of its own
    t += line(p, "EXECUTE:") + line(q, "ROLLBACK:(DBI_ROLLBACK)") + line(p, "") + ms(8);
    t += line(q, "") + ms(9) + line(q, "(DBI_BIND_FOR_INPUT_PARMS)") + line(p, "BLOB READ: COLUMN=c TABLE=t CLAUSE=x");
    t += line(q, "") + ms(3) + line(p, "") + ms(4) + " LENGTH=12";
    t += line(p, "SHUTDOWN DATABASE INTERFACE:");
    for (int i = 0; i < 100; ++i) t += line(q, "FETCH NEXT:") + ms(1) + line(q, "\ta=1");
    t += line(p, "") + ms(11) + shutdown(q);
    Model m;
    read(m, t);
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    for (int k = 0; k < tracereport::kProblemKinds; ++k) EXPECT_EQ(m.problemCounts()[k], 0u) << k;
    const auto* bob = connectionOf(m, "bob");
    const auto* ann = connectionOf(m, "ann");
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(bob->requests, 6u);  // connect, prepare, bind, execute, blob read, shutdown
    EXPECT_EQ(bob->ms, 2u + 5 + 6 + 8 + 4 + 11);
    EXPECT_TRUE(bob->closed);
    EXPECT_EQ(ann->ms, 1u + 70 + 9 + 3 + 100);
    EXPECT_EQ(ann->errors, 1u);
    EXPECT_EQ(m.kinds().at("COMMIT").ms, 70u);
    EXPECT_EQ(m.kinds().at("ROLLBACK").ms, 9u);
    EXPECT_EQ(m.kinds().at("BIND VALUES").requests, 2u);  // bob's value lines, ann's name
    EXPECT_EQ(m.kinds().at("BIND VALUES").ms, 9u);
    EXPECT_EQ(m.kinds().at("SHUTDOWN DATABASE INTERFACE").ms, 11u);
    const auto* insert = statement(m, "insert into t values (?+)");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->calls, 1u);
    EXPECT_EQ(insert->ms, 5u + 6 + 8 + 4);
}

// Sessions that open their banners long before their first request (a
// program that starts every connection's session first), and a disconnect
// followed by its shutdown: each banner goes to its own connection, however
// many lines of others stand between, and the shutdown ends the session of
// its disconnect rather than beginning one.
TEST(Attribution, BannersWaitForTheirConnectionsAndAShutdownEndsItsDisconnectedSession) {
    const std::string a = "1f40071cb30", b = "71cb30", c = "3e80071cb30";
    std::string t = banner() + banner() + banner() + connect(a, "TRACE ORA", "ann", 1);
    for (int i = 0; i < 400; ++i) t += line(a, "COMMIT:") + line(a, "") + ms(1);
    t += line(a, "DISCONNECT:") + ms(2) + line(a, "SHUTDOWN DATABASE INTERFACE:") + ms(3);
    t += connect(b, "TRACE ORA", "bob", 4);
    for (int i = 0; i < 400; ++i) t += line(b, "COMMIT:") + ms(1);
    t += connect(c, "TRACE ORA", "cid", 5) + shutdown(c) + shutdown(b);
    Model m;
    read(m, t);
    for (int k = 0; k < tracereport::kProblemKinds; ++k) EXPECT_EQ(m.problemCounts()[k], 0u) << k;
    EXPECT_EQ(m.sessionCount(), 3u);
    EXPECT_EQ(m.connectionCount(), 3u);
    for (const char* user : {"ann", "bob", "cid"}) {
        const auto* connection = connectionOf(m, user);
        ASSERT_NE(connection, nullptr) << user;
        EXPECT_NE(connection->info.session, -1) << user;
        EXPECT_TRUE(connection->closed) << user;
    }
    EXPECT_EQ(connectionOf(m, "ann")->requests, 403u);
    EXPECT_EQ(connectionOf(m, "ann")->ms, 1u + 400 + 2 + 3);
}

// The report of a model in each output.
struct Outputs {
    std::string text, json, html;
    explicit Outputs(const Model& m) {
        tracereport::ReportOptions options;
        tracereport::Summary s(m, options);
        std::ostringstream t, j, h;
        writeText(t, s);
        writeJson(j, s);
        writeHtml(h, s);
        text = t.str(), json = j.str(), html = h.str();
    }
};

// The older form: a1's time stands behind b2's line, b2's behind the
// message of a1's error; c3 is written by two processes.
std::string olderForm() {
    std::string t = banner() + connect("a1", "TRACE ORA", "ann", 3) + banner() + connect("b2", "TRACE SQL", "bob", 4);
    t += line("a1", "COMMIT:") + line("b2", "PREPARE:") + line("b2", "SELECT 1 FROM dual");
    t += ms(70) + error("a1", -1, 942, "no table") + ms(5);
    t += shutdown("a1") + shutdown("b2");
    t += banner() + connect("c3", "TRACE X", "cid", 1);
    t += line("c3", "COMMIT:") + line("c3", "ROLLBACK:") + ms(4) + ms(6) + shutdown("c3");
    return t;
}

TEST(Attribution, GuessesAndSharedTagsAreSaidAtTheTopOfEveryOutput) {
    Model m;
    read(m, olderForm(), 0, "old.log");
    // a1's and b2's times came from the other's line; each time of c3's
    // four requests after its connect went to one of them by guess.
    EXPECT_EQ(m.attribution().guessedTimes, 6u);
    EXPECT_EQ(m.attribution().sharedTags, (std::set<std::string>{"c3"}));
    const auto* cid = connectionOf(m, "cid");
    ASSERT_NE(cid, nullptr);
    EXPECT_TRUE(cid->shared);
    EXPECT_FALSE(tracereport::Summary::exact(*cid));
    EXPECT_EQ(problems(m, Problem::sharedTag), 1u);

    const Outputs out(m);
    const std::string said = "times: 6 matched by guess (old.log), tags shared by two processes: c3; figures marked ~ "
                             "are estimates\n";
    EXPECT_LT(out.text.find(said), out.text.find("\nStatements by total time")) << out.text;
    EXPECT_NE(out.text.find("tag shared by two processes: figures unreliable"), std::string::npos);
    EXPECT_EQ(out.json.find("{\"format\":\"tracereport/1\",\"files\":[\"old.log\"],\"attribution\":{\"guessedTimes\":6,"
                            "\"guessedFiles\":[\"old.log\"],\"sharedTags\":[\"c3\"]},"),
              0u)
        << out.json.substr(0, 200);
    EXPECT_NE(out.json.find("\"user\":\"cid\",\"database\":\"db\",\"server\":\"srv\",\"requests\":5,\"ms\":11,"
                            "\"errors\":0,\"state\":\"closed\",\"sharedTag\":true,\"guessedTimes\":4,\"exact\":false"),
              std::string::npos);
    const size_t said_html = out.html.find("<p id=\"attribution\" class=\"warn\">Times matched by guess: <b "
                                           "data-figure=\"guessedTimes\">6</b> (old.log) &middot; tags shared by two "
                                           "processes: c3");
    EXPECT_LT(said_html, out.html.find("<div class=\"whole\">"));
}

TEST(Attribution, AnExactReadSaysSoBriefly) {
    Model m;
    read(m, interleave(writers(), 7, true), 0, "new.log");
    const Outputs out(m);
    EXPECT_NE(out.text.find("\ntimes: none matched by guess, no tag shared by two processes\n"), std::string::npos);
    EXPECT_NE(out.json.find(",\"attribution\":{\"guessedTimes\":0,\"guessedFiles\":[],\"sharedTags\":[]},"),
              std::string::npos);
    EXPECT_NE(out.json.find("\"tag\":\"1f40071cb30\""), std::string::npos);
    EXPECT_NE(out.html.find("data-figure=\"guessedTimes\">0</b> &middot; tags shared by two processes: none</p>"),
              std::string::npos);
    EXPECT_NE(out.html.find("1f40071cb30<br><span class=\"muted\">process 500, block 0071cb30</span>"),
              std::string::npos);
    EXPECT_EQ(out.text.find('~'), std::string::npos);
}

// The same writers in the older form: the reader guesses, and says how
// often; merged with an exact file, the guesses stay with their file.
TEST(Attribution, OlderFormsAreCountedAsGuessesPerFile) {
    const std::vector<Writer> ws = writers();
    uint64_t guessed = 0;
    for (uint32_t seed = 0; seed < 50; ++seed) {
        Model m;
        read(m, interleave(ws, seed, false), 0, "old.log");
        guessed += m.attribution().guessedTimes;
        EXPECT_EQ(m.attribution().sharedTags.count("71cb30") != 0, problems(m, Problem::sharedTag) != 0) << seed;
    }
    EXPECT_GT(guessed, 50u);

    Model exact, older;
    read(exact, interleave(ws, 3, true), 0, "new.log");
    read(older, olderForm(), 0, "old.log");
    exact.merge(older);
    EXPECT_EQ(exact.attribution().guessedTimes, 6u);
    EXPECT_EQ(exact.attribution().guessedByFile, (std::vector<uint64_t>{0, 6}));
    EXPECT_EQ(exact.attribution().sharedTags, (std::set<std::string>{"c3"}));
}

// A one-writer trace of the older driver needs no guess: each time stands
// behind its own request's line, the second one there that of a request
// without a record (named when the interface names are on).
TEST(Attribution, OneWriterNeedsNoGuess) {
    std::string t = banner() + connect("d4", "TRACE X", "ann", 1) + prepare("d4", "SELECT 1\r\n  FROM t", 2);
    t += request("d4", "EXECUTE", 3) + ms(4) + "(DBI_BIND_FOR_INPUT_PARMS)" + ms(5);
    t += request("d4", "FETCH NEXT", 1) + line("d4", "\tx=1") + shutdown("d4");
    Model m;
    read(m, t);
    EXPECT_EQ(m.attribution().guessedTimes, 0u);
    EXPECT_EQ(m.ms(), 16u);
    EXPECT_EQ(m.kinds().at("(no record)").ms, 4u);
    EXPECT_EQ(m.kinds().at("BIND VALUES").ms, 5u);
    EXPECT_EQ(statement(m, "select ? from t")->ms, 2u + 3 + 5 + 1);
}

}  // namespace
