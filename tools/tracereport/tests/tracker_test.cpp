// The connection tracker's explicit states: a connection's phase from open
// to disconnected to shut down, what its next line continues, the writers
// of its tag once a second process shows; the open request, which alone
// writes its record; and the model's own state of an open connection: the
// filter applied when its info changes, and each connection's statement
// call kept apart.
#include <gtest/gtest.h>

#include "tools/tracereport/read/tracker.h"
#include "tools/tracereport/base/vocabulary.h"

using namespace tracereport;

namespace {

Request kind(const char* k, const char* text = "") {
    Request r;
    r.kind = k;
    r.text = text;
    return r;
}

}  // namespace

TEST(Tracker, PhasesOfAConnection) {
    Model model;
    ConnectionTracker t(model, model.addFile("t"));
    t.line = 1;
    Live& c = t.startRequest("a1", kind("CONNECT", "TRACE ODBC"));
    EXPECT_EQ(c.phase, Phase::open);
    EXPECT_EQ(t.info(c).dbms, "TRACE ODBC");
    EXPECT_EQ(c.writers, Writers::one);
    t.line = 2;
    EXPECT_EQ(t.startRequest("a1", kind("DISCONNECT")).phase, Phase::disconnected);
    t.line = 3;
    Live& s = t.startRequest("a1", kind("SHUTDOWN DATABASE INTERFACE"));
    EXPECT_EQ(s.phase, Phase::shutDown);
    EXPECT_TRUE(s.closed());
    // The shutdown ends the connection once its time had room to come.
    t.line = 70;
    t.endShutdowns(false);
    EXPECT_EQ(t.find("a1"), nullptr);
    t.finish();
    EXPECT_EQ(model.requests(), 3u);
    EXPECT_EQ(model.connectionCount(), 1u);
    EXPECT_EQ(model.openConnections(), 0u);
}

TEST(Tracker, ASecondProcessOnATagMakesItsRequestsShadows) {
    Model model;
    ConnectionTracker t(model, model.addFile("t"));
    t.line = 1;
    t.startRequest("a1", kind("CONNECT", "X"));
    t.place({TimingPiece{2, std::string_view()}}, "a1", std::string_view());
    t.line = 2;
    t.startRequest("a1", kind("COMMIT"));
    t.line = 3;
    t.startRequest("a1", kind("COMMIT"));  // the commit before has no time: two writers
    Live* l = t.find("a1");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->writers, Writers::two);
    EXPECT_TRUE(l->shared());
    EXPECT_EQ(l->shadows.size(), 1u);
    EXPECT_EQ(model.problemCounts()[(int)Problem::sharedTag], 1u);
    t.finish();
    EXPECT_EQ(model.requests(), 3u);
}

TEST(OpenRequest, ResultLinesFillItsFiguresAndEndWhatFollowed) {
    struct Case {
        const char* what;
        ResultForm form;
        int64_t count;
        bool own;  // a figure of the request (else the connection's, or a request of its own)
        int64_t rowsAffected, columns;
        uint64_t rows;
    };
    const Case cases[] = {
        {"rows affected", ResultForm::rowsAffected, 4, true, 4, -1, 0},
        {"columns", ResultForm::columns, 3, true, -1, 3, 0},
        {"a column", ResultForm::column, 0, true, -1, 1, 0},
        {"a row", ResultForm::row, 0, true, -1, -1, 1},
        {"the process", ResultForm::process, 0, false, -1, -1, 0},
        {"bound values", ResultForm::value, 0, false, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenRequest r;
        r.begin(kind("EXECUTE"), 0, 5);
        r.expect(Next::moreText);
        ContentRecord line;
        line.result = c.form;
        line.count = c.count;
        EXPECT_EQ(r.result(line), c.own);
        EXPECT_EQ(r.next(), Next::none);
        EXPECT_EQ(r.request().rowsAffected, c.rowsAffected);
        EXPECT_EQ(r.request().columns, c.columns);
        EXPECT_EQ(r.request().rowsFetched, c.rows);
    }
    // After the empty line of an error, results leave room for its error line.
    OpenRequest r;
    r.begin(kind("FETCH NEXT"), 0, 1);
    ContentRecord opener, row;
    opener.result = ResultForm::errorOpener;
    row.result = ResultForm::row;
    EXPECT_TRUE(r.result(opener));
    EXPECT_TRUE(r.result(row));
    EXPECT_EQ(r.next(), Next::errorLine);
    ContentRecord second;
    second.result = ResultForm::column;
    r.result(second);
    r.result(second);
    EXPECT_EQ(r.request().columns, 2);
}

TEST(OpenRequest, ItsLinesAndItsEnd) {
    OpenRequest r;
    EXPECT_FALSE(r.open());
    r.begin(kind("PREPARE"), kHasStatement, 7);
    EXPECT_TRUE(r.open() && r.waits());
    EXPECT_EQ(r.start(), 7u);
    ContentRecord header;
    header.statementFollows = true;
    r.expectAfterHeader(header);
    EXPECT_EQ(r.next(), Next::statement);
    const std::string print = "SELECT ?";
    r.statement("SELECT 1", &print);
    EXPECT_TRUE(r.request().fingerprinted);
    EXPECT_EQ(r.next(), Next::moreText);
    r.moreText("  FROM t");
    EXPECT_EQ(r.request().text, "SELECT 1\n  FROM t");
    EXPECT_FALSE(r.request().fingerprinted);  // made ahead of one line only
    ErrorLine e;
    e.code = -1;
    e.rc = 2;
    e.message = "E1: failed";
    r.error(e);
    r.moreMessage(" on t");
    EXPECT_TRUE(r.request().failed);
    EXPECT_EQ(r.request().message, "E1: failed\n on t");
    EXPECT_EQ(r.next(), Next::moreMessage);
    r.time(4, true);
    EXPECT_FALSE(r.waits());
    // Finished, its record stays as it stood (a mark keeps it so).
    EXPECT_EQ(r.close().ms, 4u);
    EXPECT_FALSE(r.open());
    EXPECT_EQ(r.request().text, "SELECT 1\n  FROM t");
    // A procedure's arguments follow its header whatever the header says.
    r.begin(kind("EXECUTE REMOTE PROCEDURE"), kHasArguments, 8);
    r.expectAfterHeader(header);
    EXPECT_EQ(r.next(), Next::arguments);
    // Put aside as a shadow, it is handed out whole.
    EXPECT_EQ(r.putAside().kind, "EXECUTE REMOTE PROCEDURE");
    EXPECT_FALSE(r.open());
}

TEST(Model, TheFilterIsKnownAnewWhenAConnectionsInfoChanges) {
    Filter f;
    f.user = "ann";
    Model m(f);
    ConnectionInfo info;
    info.tag = "a1";
    const uint32_t h = m.startConnection(info);
    m.addRequest(h, kind("COMMIT"));  // not yet known as ann's
    info.user = "ANN";
    m.updateConnection(h, info);
    m.addRequest(h, kind("COMMIT"));
    m.endConnection(h, true, false);
    EXPECT_EQ(m.requests(), 1u);
    EXPECT_EQ(m.connectionCount(), 1u);
    // An ended connection's handle is given again.
    EXPECT_EQ(m.startConnection(info), h);
}

TEST(Model, EachOpenConnectionKeepsItsOwnCall) {
    Model m;
    ConnectionInfo a, b;
    a.tag = "a1";
    b.tag = "b2";
    const uint32_t ha = m.startConnection(a), hb = m.startConnection(b);
    auto req = [](const char* k, const char* text, uint64_t ms) {
        Request r = kind(k, text);
        r.role = vocabulary().info(k).role;
        r.hasTime = true;
        r.ms = ms;
        return r;
    };
    m.addRequest(ha, req("PREPARE", "SELECT a FROM t", 1));
    m.addRequest(hb, req("PREPARE", "SELECT b FROM u", 10));
    m.addRequest(ha, req("EXECUTE", "", 2));
    m.addRequest(hb, req("EXECUTE", "", 20));
    m.endConnection(ha, true, false);
    m.endConnection(hb, true, false);
    ASSERT_EQ(m.statements().size(), 2u);
    EXPECT_EQ(m.statements()[0].ms, 3u);
    EXPECT_EQ(m.statements()[1].ms, 30u);
    EXPECT_EQ(m.statements()[0].calls, 1u);
}

TEST(Vocabulary, FromTheRequestCodeTable) {
    const Vocabulary& v = vocabulary();
    EXPECT_EQ(v.info("PREPARE").role, Role::prepares);
    EXPECT_EQ(v.info("PREPARE").flags, kHasStatement);
    EXPECT_EQ(v.info("PREPARE WITH BIND VARIABLES").flags, kHasStatement | kHasValues);
    EXPECT_EQ(v.info("EXECUTE").role, Role::executes);
    EXPECT_EQ(v.info("EXECUTE REMOTE PROCEDURE").role, Role::runs);
    EXPECT_EQ(v.info("FETCH NEXT").role, Role::follows);
    EXPECT_EQ(v.info("BIND SELECT OUTPUT BUFFER (Ravlet)").role, Role::follows);  // a level's own description
    EXPECT_EQ(v.info("COMMIT").role, Role::other);
    EXPECT_EQ(v.info("CONNECT").flags, kConnects);
    EXPECT_EQ(v.info("DEBUG MESSAGE").flags, 0);
    EXPECT_EQ(roleOf("FETCH LAST"), Role::follows);
    EXPECT_EQ(v.names.at("DBI_RTFETCHNEXT"), "FETCH NEXT");
    EXPECT_EQ(v.names.at("DBI_FREE_MEM"), "");
    EXPECT_TRUE(Vocabulary::isTypeName("LONGSTRING"));
    EXPECT_FALSE(Vocabulary::isTypeName("LONGER"));
    // Codes that share a description share what the report makes of it.
    for (const RequestCode& a : requestTable())
        for (const RequestCode& b : requestTable()) {
            const std::string_view da = commandDescription(7, a.code), db = commandDescription(7, b.code);
            if (a.code >= b.code || da.empty() || da != db) continue;
            EXPECT_EQ(a.role, b.role) << a.code << " " << b.code;
            EXPECT_EQ(a.flags, b.flags) << a.code << " " << b.code;
        }
    // Only the bound values are written only when bindings are shown.
    for (const RequestCode& c : requestTable())
        EXPECT_EQ((c.traceFlags & kBindingsOnly) != 0, std::string_view(c.name) == "DBI_BIND_FOR_INPUT_PARMS")
            << c.code;
}
