// The reader and the model on traces of known content: every request
// counted once with its time, error and results, statements and their calls,
// connections from connect to shutdown, and the records of several
// processes interleaved in one file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/tracereport/output/report.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracetest;
using tracereport::Model;
using tracereport::Problem;

namespace {

// The reviewed trace of the demo session, its tag, date and times filled
// in: the n-th time is n milliseconds.
struct DemoTrace {
    std::string text;
    unsigned requests = 0;
    uint64_t ms = 0;
    DemoTrace() {
        // Binary mode keeps CR LF from being turned into LF on Windows. A fixture that cannot be
        // opened leaves the text empty; find then gives npos and the date replacement below throws
        // std::out_of_range.
        std::ifstream in(TRACE_FIXTURE_DIR "/tests/demo/expected-trace.txt", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string s = all.str();
        // The search starts from the front again after a replacement and ends because the inserted
        // tag no longer matches. The 7 is the placeholder's length.
        for (size_t at; (at = s.find("(BLOCK)")) != std::string::npos;) s.replace(at, 7, "(71cd58)");
        for (size_t at; (at = s.find("(# MilliSeconds)")) != std::string::npos;) {
            ++requests;
            ms += requests;
            s.replace(at, 16, "(" + std::to_string(requests) + " MilliSeconds)");
        }
        s.replace(s.find("MM/DD/YYYY"), 10, "03/02/2026");
        s.replace(s.find("hh:mm"), 5, "14:05");
        text = s;  // the file keeps the trace's own CR LF line breaks
    }
};

TEST(Reader, DemoSessionIsCountedWhole) {
    DemoTrace demo;
    ASSERT_GT(demo.requests, 20u);
    Model m;
    read(m, demo.text);
    EXPECT_EQ(m.requests(), demo.requests);
    EXPECT_EQ(m.ms(), demo.ms);
    EXPECT_EQ(m.errors(), 1u);      // the failed select; the fetches with code 100 found the end of the rows
    EXPECT_EQ(m.endOfRows(), 10u);  // the three selects' and the seven of the lookup once per order
    EXPECT_EQ(m.sessionCount(), 1u);
    EXPECT_EQ(m.connectionCount(), 1u);
    EXPECT_EQ(m.openConnections(), 0u);
    EXPECT_EQ(m.firstTime(), "2026-03-02 14:05");
    for (int p = 0; p < tracereport::kProblemKinds; ++p) EXPECT_EQ(m.problemCounts()[p], 0u) << p;

    const auto& c = m.connections().at(0);
    EXPECT_EQ(c.info.tag, "71cd58");
    EXPECT_EQ(c.info.dbms, "TRACE ODBC");
    EXPECT_EQ(c.info.user, "ann");
    EXPECT_EQ(c.info.database, "orders");
    EXPECT_EQ(c.info.server, "");
    EXPECT_TRUE(c.closed);

    // The select: prepared, described, executed and fetched (4 rows, the
    // fifth fetch ends with code 100), all counted to it as one call.
    const auto* select =
        statement(m, "select order_id, customer, region, qty, amount, ordered, note from orders order by order_id");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->calls, 1u);
    EXPECT_EQ(select->rows, 4u);
    EXPECT_EQ(select->errors, 0u);
    EXPECT_EQ(select->ms, 11u + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19);  // PREPARE to the last FETCH NEXT
    const auto* update = statement(m, "update orders set region = ? where customer = ?");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->rows, 2u);
    EXPECT_NE(statement(m, "insert into orders (customer, order_id, amount, note, ordered, qty) values (?+)"), nullptr);

    ASSERT_EQ(m.errorGroups().size(), 1u);
    const auto& archive = m.errorGroups()[0];
    EXPECT_EQ(archive.code, -1);
    EXPECT_EQ(archive.rc, 1);
    EXPECT_EQ(archive.message, "HY000 [SQLite]no such table: archive (1)");
    EXPECT_EQ(archive.kind, "PREPARE");
    EXPECT_EQ(archive.statement, "select * from archive");
    EXPECT_EQ(m.kinds().at("FETCH NEXT").requests, 31u);  // 4 + 3 + 7 rows, 7 x 1 row, each select's end
}

TEST(Reader, AnyPiecesGiveTheSameReport) {
    DemoTrace demo;
    Model whole;
    read(whole, demo.text);
    // A piece of 1 parts CR from LF and cuts through tags, numbers and keywords; the larger sizes
    // move the cuts along the lines. State lost between two pieces would show as a difference from
    // the whole.
    for (size_t piece : {1, 2, 3, 7, 64, 1000}) {
        Model m;
        read(m, demo.text, piece);
        EXPECT_EQ(m.requests(), whole.requests()) << piece;
        EXPECT_EQ(m.ms(), whole.ms()) << piece;
        EXPECT_EQ(m.errors(), whole.errors()) << piece;
        EXPECT_EQ(m.statements().size(), whole.statements().size()) << piece;
        EXPECT_EQ(m.lines(), whole.lines()) << piece;
    }
}

// Two processes on one file: the time of one request lands behind a line
// of the other connection; results and errors follow their time.
TEST(Reader, InterleavedConnectionsKeepTheirOwnTimes) {
    std::string t = banner() + connect("a1", "TRACE ORA", "ann", 3) + banner() + connect("b2", "TRACE SQL", "bob", 4);
    t += line("a1", "COMMIT:");  // a1 waits
    t += line("b2", "PREPARE:") + line("b2", "SELECT 1 FROM dual");
    // Two requests are open here, a1's COMMIT and b2's PREPARE, and a time carries no tag. The
    // error line behind 70 names a1, so 70 is a1's and 5 is b2's.
    t += ms(70) + error("a1", -1, 942, "no table");  // a1's time and error behind b2's line
    t += ms(5);                                      // then b2's own time
    t += line("b2", "GET AFFECTED ROWS:") + ms(2) + line("b2", "^ 9 Rows Affected ");
    t += shutdown("a1") + shutdown("b2");
    Model m;
    read(m, t);
    // Two connects, COMMIT, PREPARE and GET AFFECTED ROWS make five; each shutdown adds two
    // requests without time, which gives 9.
    EXPECT_EQ(m.requests(), 9u);
    EXPECT_EQ(m.sessionCount(), 2u);
    ASSERT_EQ(m.connections().size(), 2u);
    const auto& a = m.connections()[0];
    const auto& b = m.connections()[1];
    EXPECT_EQ(a.info.user, "ann");
    EXPECT_EQ(b.info.user, "bob");
    // 3 for the connect and 70 for the COMMIT; b2 has 4 + 5 + 2 = 11. Had the times gone to the
    // connection of the line before them, a1 would not reach 73 and b2 would have more than 11.
    EXPECT_EQ(a.ms, 73u);
    EXPECT_EQ(a.errors, 1u);
    EXPECT_EQ(b.ms, 11u);
    EXPECT_EQ(b.errors, 0u);
    EXPECT_EQ(m.kinds().at("COMMIT").ms, 70u);
    EXPECT_EQ(m.errorGroups().at(0).kind, "COMMIT");
    const auto* s = statement(m, "select ? from dual");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ms, 7u);
    EXPECT_EQ(s->rows, 9u);
    EXPECT_EQ(problems(m, Problem::sharedTag), 0u);
    EXPECT_EQ(problems(m, Problem::unplacedLine), 0u);
}

TEST(Reader, OneTagInTwoProcessesIsReportedAndCounted) {
    std::string t = banner() + connect("c3", "TRACE X", "ann", 1);
    // One connection waits for a request to end before it starts the next, so a second request
    // line with tag c3 before any time means two writers with one tag. Both times still count: 1 +
    // 4 + 6 = 11.
    t += line("c3", "COMMIT:") + line("c3", "ROLLBACK:") + ms(4) + ms(6);
    t += shutdown("c3");
    Model m;
    read(m, t);
    EXPECT_EQ(problems(m, Problem::sharedTag), 1u);
    EXPECT_EQ(m.requests(), 5u);
    EXPECT_EQ(m.ms(), 11u);
    EXPECT_TRUE(m.connections().at(0).shared);
}

TEST(Reader, StatementCallsAndTheRequestsThatFollowThem) {
    const std::string tag = "d4";
    std::string t = banner() + connect(tag, "TRACE X", "ann", 0);
    // One prepare, two executes: two calls of one statement.
    t += prepare(tag, "UPDATE t SET a = 1\r\n  WHERE id = 5", 10);
    t += request(tag, "EXECUTE", 20) + request(tag, "GET AFFECTED ROWS", 1) + line(tag, "^ 3 Rows Affected ");
    t += request(tag, "EXECUTE", 40) + request(tag, "GET AFFECTED ROWS", 1) + line(tag, "^ 2 Rows Affected ");
    // A statement carried by its execute, and a prepare with bound values
    // whose values are bound again (a record of value lines alone).
    t += line(tag, "EXECUTE:") + line(tag, "DELETE FROM t WHERE id = 9") + ms(7);
    t += line(tag, "PREPARE WITH BIND VARIABLES:") + line(tag, "INSERT INTO t VALUES (?, ?)") +
         line(tag, "VCHAR Length=3 ID=a *abc*") + line(tag, "LONG Length=4 ID=b ") + ms(3);
    // No request line heads these values, so the record gets the kind BIND VALUES; its 2 ms go to
    // the INSERT prepared before it, which comes to 3 + 2 + 5 = 10.
    t += line(tag, "VCHAR Length=3 ID=a *xyz*") + line(tag, "LONG Length=4 ID=b ") + ms(2);
    t += request(tag, "EXECUTE", 5);
    // A procedure call with its argument lines.
    t += line(tag, "EXECUTE REMOTE PROCEDURE: sp_orders") + "\r\n TYPE LONG \r\n ARRAY TYPE VCHAR REFERENCE " + ms(8);
    t += shutdown(tag);
    Model m;
    read(m, t);
    const auto* update = statement(m, "update t set a = ? where id = ?");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->calls, 2u);
    EXPECT_EQ(update->ms, 10u + 20 + 1 + 40 + 1);
    // The longest call, not the longest request: the first call is 10 + 20 + 1 = 31 with its
    // prepare, the second 40 + 1 = 41.
    EXPECT_EQ(update->maxMs, 41u);
    EXPECT_EQ(update->rows, 5u);
    EXPECT_TRUE(update->rowsAsked);
    // The example keeps the case, values and indent of the statement and turns CR LF into LF,
    // while the fingerprint evens all of that out.
    EXPECT_EQ(update->example, "UPDATE t SET a = 1\n  WHERE id = 5");
    const auto* del = statement(m, "delete from t where id = ?");
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->ms, 7u);
    EXPECT_FALSE(del->rowsAsked);  // no one asked how many rows it deleted: no figure, not 0
    const auto* insert = statement(m, "insert into t values (?+)");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->ms, 10u);
    EXPECT_EQ(m.kinds().at("BIND VALUES").requests, 1u);
    const auto* rpc = statement(m, "execute remote procedure sp_orders");
    ASSERT_NE(rpc, nullptr);
    EXPECT_EQ(rpc->ms, 8u);
    EXPECT_EQ(problems(m, Problem::unplacedLine), 0u);
}

TEST(Reader, StartupFailureNamesAndOpenConnections) {
    std::string t = banner() + "DBMS  is not supported in your current installation.";
    // The trace takes up e5 without a CONNECT, so its first request has to open the connection.
    // The DBI_ name in brackets behind the request and the statement text must not get into the
    // kind or the fingerprint.
    t += banner("12/21/2026", "08:00") + line("e5", "COMMIT:(DBI_COMMIT)") + ms(9);
    t += line("e5", "PREPARE:") + line("e5", "SELECT a FROM t(DBI_PREPARE)") + ms(2);
    Model m;
    read(m, t);
    EXPECT_EQ(m.sessionCount(), 2u);
    ASSERT_EQ(m.sessions().size(), 2u);
    EXPECT_TRUE(m.sessions()[0].failed);
    EXPECT_EQ(m.sessions()[0].failure, "DBMS  is not supported in your current installation.");
    EXPECT_EQ(m.lastTime(), "2026-12-21 08:00");
    EXPECT_EQ(m.requests(), 2u);
    EXPECT_EQ(m.kinds().at("COMMIT").ms, 9u);
    EXPECT_NE(statement(m, "select a from t"), nullptr);
    EXPECT_EQ(m.connectionCount(), 1u);
    EXPECT_EQ(m.openConnections(), 1u);
    EXPECT_EQ(m.connections()[0].info.sessionKey, "2026-12-21 08:00");
}

TEST(Reader, FiltersChooseConnections) {
    // a1 comes to 1 + 10 = 11 ms and b2 to 2 + 20 = 22; both have four requests: connect, COMMIT
    // and the two of the shutdown.
    std::string t = banner("12/20/2026", "05:06") + connect("a1", "TRACE ORA", "ann", 1) + request("a1", "COMMIT", 10) +
                    shutdown("a1") + banner("12/22/2026", "09:00") + connect("b2", "TRACE SQL", "Bob", 2) +
                    request("b2", "COMMIT", 20) + shutdown("b2");
    struct Case {
        tracereport::Filter filter;
        uint64_t requests, ms, connections;
    };
    // The filter is filled by position. Case does not matter: sql finds TRACE SQL and BOB finds
    // Bob. The last day is included: 2026-12-20 keeps a1, traced at 05:06 on that day. In the last
    // case ora fits a1 and bob fits b2; the conditions must hold together, so nothing is left.
    const Case cases[] = {
        {{}, 8, 33, 2},
        {{"a1", "", "", "", ""}, 4, 11, 1},
        {{"", "sql", "", "", ""}, 4, 22, 1},
        {{"", "", "BOB", "", ""}, 4, 22, 1},
        {{"", "", "", "2026-12-21", ""}, 4, 22, 1},
        {{"", "", "", "", "2026-12-20"}, 4, 11, 1},
        {{"", "ora", "bob", "", ""}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Model m(c.filter);
        read(m, t);
        EXPECT_EQ(m.requests(), c.requests) << c.filter.connection << c.filter.dbms << c.filter.user << c.filter.since;
        EXPECT_EQ(m.ms(), c.ms);
        EXPECT_EQ(m.connectionCount(), c.connections);
    }
}

// Two ODBC connections told apart by the engine and database their connect
// strings name (as the trace writes them, passwords masked); --dbms finds
// either by its engine.
TEST(Reader, TheEngineBehindOdbcIsNamedAndFiltered) {
    auto odbc = [](const std::string& tag, const std::string& parameters) {
        return line(tag, "CONNECT TO TRACE ODBC:") + line(tag, "USERID=ann") + line(tag, "DATABASE=orders") +
               line(tag, "DBPARM=" + parameters) + ms(2) + request(tag, "COMMIT", 1) + shutdown(tag);
    };
    // Four forms of DBPARM: a plain driver name; a driver in braces with another parameter behind
    // the closing quote; a value masked whole; and a key in lower case after another parameter,
    // with blanks around the equals sign, double quotes and a driver value that holds a masked
    // password.
    const std::string t =
        banner() + odbc("a1", "ConnectString='DRIVER=SQLite3;Database=/data/orders.db'") +
        odbc("b2", "ConnectString='DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Database=sales;UID=app;PWD=********'"
                   ",Timeout=5") +
        odbc("c3", "********") + odbc("d4", "Timeout=5,connectstring = \"DSN=x;driver={PWD=********};DBQ=q.mdb\"");
    struct Case {
        const char* dbms;
        std::vector<std::string> tags;
    };
    // The search runs over the engine with its driver in brackets: "odbc (" finds a1 and b2 and
    // leaves out c3 and d4, which have no driver name to show.
    const Case cases[] = {
        {"", {"a1", "b2", "c3", "d4"}}, {"sqlite", {"a1"}}, {"POSTGRESQL", {"b2"}},
        {"odbc (", {"a1", "b2"}},       {"oracle", {}},
    };
    for (const Case& c : cases) {
        tracereport::Filter f;
        f.dbms = c.dbms;
        Model m(f);
        read(m, t);
        std::vector<std::string> tags;
        for (const auto& conn : m.connections())
            if (conn.listed) tags.push_back(conn.info.tag);
        EXPECT_EQ(tags, c.tags) << c.dbms;
        if (*c.dbms != 0) continue;
        const auto& all = m.connections();
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all[0].info.engine(), "TRACE ODBC (SQLite3)");
        // The database of the connect string goes before the DATABASE=orders of the connect lines;
        // c3 names none there and falls back to orders.
        EXPECT_EQ(all[0].info.shownDatabase(), "/data/orders.db");
        EXPECT_EQ(all[1].info.engine(), "TRACE ODBC (PostgreSQL ANSI)");
        EXPECT_EQ(all[1].info.shownDatabase(), "sales");
        EXPECT_EQ(all[2].info.engine(), "TRACE ODBC");  // all masked: nothing named
        EXPECT_EQ(all[2].info.shownDatabase(), "orders");
        EXPECT_EQ(all[3].info.driver, "");  // a masked value is no name
        EXPECT_EQ(all[3].info.driverDatabase, "q.mdb");
        std::ostringstream text;
        tracereport::ReportOptions o;
        tracereport::writeText(text, tracereport::Summary(m, o));
        EXPECT_NE(text.str().find(" TRACE ODBC (PostgreSQL ANSI) ann          sales "), std::string::npos)
            << text.str();
    }
}

// Errors whose messages differ only in their values are one group, with
// the first as its example, its tag and statement; models read apart
// group alike.
TEST(Model, ErrorsAreGroupedByTheirMessagesPattern) {
    std::string t = banner() + connect("a1", "TRACE ODBC", "ann", 1);
    for (int id = 11; id < 16; ++id) {
        t += prepare("a1", "INSERT INTO orders (id) VALUES (" + std::to_string(id) + ")", 1);
        t += error("a1", -1, 23505, "Key (id)=(" + std::to_string(id) + ") already exists.");
    }
    t += prepare("a1", "SELECT pg_sleep(0.020)", 20) + error("a1", -1, 57014, "canceling statement");
    t += shutdown("a1");
    Model m;
    read(m, t);
    // Reads the same trace into two models and merges them: each error group must find its twin,
    // so the five duplicate-key errors become 10 and there are still two groups.
    Model twice;
    read(twice, t);
    {
        Model again;
        read(again, t);
        twice.merge(again);
    }
    for (const Model* model : {&m, &twice}) {
        ASSERT_EQ(model->errorGroups().size(), 2u);
        const auto& g = model->errorGroups()[0];
        EXPECT_EQ(g.count, model == &m ? 5u : 10u);
        EXPECT_EQ(g.pattern, "Key (id)=(?) already exists.");
        EXPECT_EQ(g.message, "Key (id)=(11) already exists.");
        EXPECT_EQ(g.tag, "a1");
        // A list behind VALUES becomes ?+ even with one value, while the argument of a function
        // becomes a plain question mark.
        EXPECT_EQ(g.statement, "insert into orders (id) values (?+)");
        EXPECT_EQ(model->errorGroups()[1].statement, "select pg_sleep(?)");
    }
}

TEST(Model, FilesReadApartMergeIntoTheWhole) {
    std::string one = banner() + connect("a1", "TRACE X", "ann", 1) + prepare("a1", "SELECT 1", 5) +
                      request("a1", "COMMIT", 2) + error("a1", -1, 0, "busy") + shutdown("a1");
    // Ends inside a tag, like a file cut off while it was being written; the remainder is reported
    // as an unplaced line. With no shutdown, the connection also stays open.
    std::string two = banner() + connect("a1", "TRACE X", "ann", 1) + prepare("a1", "SELECT 2", 7) +
                      request("a1", "COMMIT", 2) + error("a1", -1, 0, "busy") + request("a1", "ROLLBACK", 0) +
                      "\r\n(a1";
    Model together, first, second;
    read(together, one, 0, "one");
    read(together, two, 0, "two");
    read(first, one, 0, "one");
    read(second, two, 0, "two");
    first.merge(second);
    EXPECT_EQ(first.files().size(), 2u);
    EXPECT_EQ(first.requests(), together.requests());
    EXPECT_EQ(first.ms(), together.ms());
    // SELECT 1 and SELECT 2 share a fingerprint, so their 5 and 7 ms add up to 12; the COMMITs
    // stay out of it.
    EXPECT_EQ(first.statements().size(), 1u);
    EXPECT_EQ(first.statements()[0].calls, 2u);
    EXPECT_EQ(first.statements()[0].ms, 12u);
    ASSERT_EQ(first.errorGroups().size(), 1u);
    EXPECT_EQ(first.errorGroups()[0].count, 2u);
    // The same tag in two files is two connections, not one carried on.
    EXPECT_EQ(first.connectionCount(), 2u);
    EXPECT_EQ(first.openConnections(), 1u);
    // Read alone, the second model had one file, its number 0. The merge has to move the file
    // numbers of its connections and problem places up behind the files already in first.
    EXPECT_EQ(first.connections()[1].info.place.file, 1u);
    EXPECT_EQ(problems(first, Problem::unplacedLine), 1u);
    EXPECT_EQ(first.problemPlaces().at(0).place.file, 1u);
}

}  // namespace

// "^ TRACE TEXT LOST: N BYTES": the driver dropped N bytes of a connection's
// text. Each such line is a problem of its own kind with its place, said in
// every output; the records around it (a statement right behind its
// header too) read as they would without it.
TEST(Reader, LostTraceTextIsAProblemOfItsOwn) {
    std::ifstream in(TRACE_FIXTURE_DIR "/tools/tracereport/tests/text_lost.trace", std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string without;  // the same lines but the lost ones
    for (size_t at = 0, next; at < trace.size(); at = next) {
        next = std::min(trace.find("\r\n", at + 2), trace.size());
        if (trace.compare(at, 31, "\r\n(71cb30): ^ TRACE TEXT LOST: ") != 0) without += trace.substr(at, next - at);
    }
    ASSERT_EQ(trace.size() - without.size(), 41u + 38u + 39u);
    Model lost, whole;
    read(lost, trace, 0, "lost.trace");
    read(whole, without, 0, "lost.trace");
    EXPECT_EQ(problems(lost, Problem::textLost), 3u);
    EXPECT_EQ(problems(whole, Problem::textLost), 0u);
    uint64_t all = 0;
    for (int i = 0; i < tracereport::kProblemKinds; ++i) all += lost.problemCounts()[i];
    EXPECT_EQ(all, 3u);  // nothing else is a problem
    EXPECT_EQ(lost.requests(), whole.requests());
    EXPECT_EQ(lost.ms(), whole.ms());
    ASSERT_NE(statement(lost, "select id from orders where qty > ?"), nullptr);
    EXPECT_EQ(statement(lost, "select id from orders where qty > ?")->ms, 7u);
    ASSERT_EQ(lost.problemPlaces().size(), 3u);
    EXPECT_EQ(lost.problemPlaces()[0].place.line, 9u);
    EXPECT_EQ(lost.problemPlaces()[0].excerpt, "71cb30: 1234 bytes");
    EXPECT_EQ(lost.problemPlaces()[2].place.line, 15u);

    tracereport::ReportOptions o;
    const tracereport::Summary s(lost, o);
    std::ostringstream text, json, page;
    tracereport::writeText(text, s);
    tracereport::writeJson(json, s);
    tracereport::writeHtml(page, s);
    EXPECT_NE(text.str().find("         3  trace text lost\n  lost.trace:9: trace text lost: 71cb30: 1234 bytes\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(json.str().find("\"trace text lost\":3"), std::string::npos);
    EXPECT_NE(
        json.str().find("{\"kind\":\"trace text lost\",\"place\":\"lost.trace:9\",\"excerpt\":\"71cb30: 1234 bytes\"}"),
        std::string::npos)
        << json.str();
    EXPECT_NE(page.str().find("trace text lost"), std::string::npos);
    // A line of that lead in another form is none.
    Model other;
    read(other, banner() + connect("a1", "X", "ann", 1) + line("a1", "^ TRACE TEXT LOST: many BYTES"));
    EXPECT_EQ(problems(other, Problem::textLost), 0u);
}
