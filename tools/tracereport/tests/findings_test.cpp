// The findings: for each kind a planted sequence found with exactly its
// figures, an ordinary session with none, each threshold at its edge, the
// thresholds' option form, the detector's state saved mid-stream and
// restored giving what one pass gives, and the findings in a run's outputs.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tools/tracereport/findings/findings.h"
#include "tools/tracereport/findings/findings_thread.h"
#include "tools/tracereport/findings/findings_output.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/tests/report_run.h"
#include "tools/tracereport/tests/trace_text.h"

using namespace tracereport;
using namespace tracetest;

namespace {

const char kTag[] = "71cd58";

// A session on one connection written as the driver writes it; stamped:
// each request with its "^ AT" line, on a clock that pause() moves on.
struct Written {
    std::string t;
    bool stamped;
    int64_t clockMs = 0;

    explicit Written(bool stampedTrace = false) : stamped(stampedTrace) {
        t = banner() + line(kTag, "CONNECT TO TRACE ORA:") + line(kTag, "USERID=ann") + line(kTag, "DATABASE=db");
        done(0);
    }
    void done(unsigned n) {
        t += ms(n);
        if (!stamped) return;
        const int64_t at = clockMs;
        char b[64];
        snprintf(b, sizeof b, "2026-12-20T10:%02d:%02d.%03d+00:00", (int)(at / 60000 % 60), (int)(at / 1000 % 60),
                 (int)(at % 1000));
        t += line(kTag, std::string("^ AT ") + b + " " + std::to_string(n * 1000) + " MicroSeconds");
        clockMs += n;
    }
    Written& pause(unsigned n) { return clockMs += n, *this; }
    Written& req(const std::string& kind, unsigned n) { return t += line(kTag, kind + ":"), done(n), *this; }
    Written& prepare(const std::string& text, unsigned n) {
        return t += line(kTag, "PREPARE:") + line(kTag, text), done(n), *this;
    }
    Written& prepareBound(const std::string& text, const std::string& value, unsigned n) {
        t += line(kTag, "PREPARE WITH BIND VARIABLES:") + line(kTag, text) +
             line(kTag, "LONG Length=4 ID=id *" + value + "*");
        return done(n), *this;
    }
    Written& bind(const std::string& value, unsigned n) {
        return t += line(kTag, "LONG Length=4 ID=id *" + value + "*"), done(n), *this;
    }
    Written& run(const std::string& text, unsigned n) {
        return t += line(kTag, "EXECUTE:") + line(kTag, text), done(n), *this;
    }
    // rows fetched one a request, each taking n, then the end of the rows.
    Written& fetch(unsigned rows, unsigned n) {
        for (unsigned i = 0; i < rows; ++i) req("FETCH NEXT", n), t += line(kTag, "\tid=" + std::to_string(i));
        if (!stamped) req("FETCH NEXT", 0), t += error(kTag, 100, 0, "");
        return *this;
    }
    Written& failing(const std::string& text, unsigned n) {
        return prepare(text, n), t += error(kTag, -1, 942, "E942: table or view does not exist"), *this;
    }
    std::string end() { return t + shutdown(kTag); }
};

// Every request the model hands on, kept to be handed on again.
struct Recorded : RequestObserver {
    struct Event {
        bool ended;
        ConnectionInfo c;
        Request r;
        std::string fingerprint;
    };
    std::vector<Event> events;
    void request(const ConnectionInfo& c, const TracedProcess&, const Request& r, const StatementRef& fp,
                 const RequestTiming&) override {
        events.push_back({false, c, r, fp.fingerprint});
    }
    void connectionEnded(const ConnectionInfo& c) override { events.push_back({true, c, Request(), ""}); }
    void replay(RequestObserver& to, size_t from, size_t until) const {
        for (size_t i = from; i < until && i < events.size(); ++i)
            if (events[i].ended)
                to.connectionEnded(events[i].c);
            else
                to.request(events[i].c, TracedProcess(), events[i].r, events[i].fingerprint, RequestTiming());
    }
};

Recorded record(const std::string& trace) {
    Model m;
    Recorded seen;
    m.setObserver(&seen);
    read(m, trace);
    return seen;
}

std::vector<Finding> findingsOf(const std::string& trace, const FindingThresholds& t = FindingThresholds()) {
    FindingsDetector d(t);
    record(trace).replay(d, 0, SIZE_MAX);
    d.finish();
    return d.findings();
}

const Finding* kindIn(const std::vector<Finding>& list, FindingKind k) {
    for (const Finding& f : list)
        if (f.kind == k) return &f;
    return nullptr;
}

std::string describe(const std::vector<Finding>& list) {
    std::string s;
    for (const Finding& f : list)
        s += std::string(kindInfo(f.kind).name) + " count " + std::to_string(f.count) + " ms " + std::to_string(f.ms) +
             "; ";
    return s.empty() ? "none" : s;
}

// The N+1: six orders, then one customer select for each, bound anew.
std::string loopSession(unsigned executions, unsigned executeMs, bool stamped = false) {
    Written s(stamped);
    s.prepare("SELECT id FROM orders", 2).req("EXECUTE", 2).fetch(6, 1);
    s.prepare("SELECT name FROM customers WHERE id = ?", 1);
    for (unsigned i = 0; i < executions; ++i) s.bind(std::to_string(100 + i), 1).req("EXECUTE", executeMs).fetch(1, 3);
    return s.end();
}

// The trace with every time 0 ms (too short for the trace's milliseconds).
std::string zeroTimes(std::string trace) {
    for (size_t at = trace.find(" ("); at != std::string::npos; at = trace.find(" (", at + 1)) {
        const size_t end = trace.find(" MilliSeconds)", at);
        if (end != std::string::npos && trace.find_first_not_of("0123456789", at + 2) == end)
            trace.replace(at + 2, end - at - 2, "0");
    }
    return trace;
}

std::string reprepareSession(unsigned prepares, unsigned prepareMs) {
    Written s;
    for (unsigned i = 0; i < prepares; ++i)
        s.prepareBound("INSERT INTO t (id) VALUES (?)", std::to_string(i), prepareMs).req("EXECUTE", 6);
    return s.end();
}

std::string literalsSession(unsigned texts, unsigned executeMs) {
    Written s;
    for (unsigned i = 0; i < texts; ++i)
        s.prepare("SELECT a FROM t WHERE id = " + std::to_string(i), 4).req("EXECUTE", executeMs);
    return s.end();
}

std::string repeatedSession(unsigned executions, unsigned executeMs) {
    Written s;
    for (unsigned i = 0; i < executions; ++i)
        s.prepare("SELECT a FROM t WHERE id = 7", 4).req("EXECUTE", executeMs).fetch(1, 1);
    return s.end();
}

std::string rowsSession(unsigned rows, unsigned fetchMs) {
    Written s;
    s.prepare("SELECT a FROM big", 0).req("EXECUTE", 0).fetch(rows, fetchMs);
    return s.end();
}

std::string commitsSession(unsigned rows, unsigned commitMs) {
    Written s;
    for (unsigned i = 0; i < rows; ++i)
        s.run("INSERT INTO t VALUES (" + std::to_string(i) + ")", 1).req("COMMIT", commitMs);
    return s.end();
}

std::string errorsSession(unsigned failures) {
    Written s;
    for (unsigned i = 0; i < failures; ++i) s.failing("SELECT * FROM archive", 2);
    return s.end();
}

std::string transactionSession(unsigned pauseMs, unsigned pauses) {
    Written s(true);
    for (unsigned i = 0; i < pauses; ++i) s.run("UPDATE t SET a = 1", 1).pause(pauseMs);
    s.req("COMMIT", 1);
    return s.end();
}

}  // namespace

// Each kind planted with known figures: found once, with exactly them.
TEST(Findings, EachPlantedPatternIsFoundWithItsFigures) {
    struct Case {
        const char* name;
        std::string trace;
        FindingKind kind;
        uint64_t count, ms, savedMs;
        size_t statements;
    };
    const Case cases[] = {
        // 1 (prepare) + 6 x (1 bind + 5 execute + 3 fetch + 0 end); one of 6 kept.
        {"loop", loopSession(6, 5), FindingKind::loop, 6, 55, 46, 2},
        // The prepares' time: 6 x 10; one prepare kept.
        {"reprepare", reprepareSession(6, 10), FindingKind::reprepare, 6, 60, 50, 1},
        // 6 texts x (4 + 6); their prepares' 24 ms but one.
        {"literals", literalsSession(6, 6), FindingKind::literals, 6, 60, 20, 1},
        // 6 x (4 + 5 + 1 + 0); all but one.
        {"repeated", repeatedSession(6, 5), FindingKind::repeated, 6, 60, 50, 1},
        // 101 rows a request each of 1 ms and the end: 102 fetches.
        {"row-at-a-time", rowsSession(101, 1), FindingKind::rowAtATime, 102, 101, 100, 1},
        // 11 commits of 5 ms; one commit kept.
        {"commit-per-row", commitsSession(11, 5), FindingKind::commitPerRow, 11, 55, 50, 1},
        {"error-loop", errorsSession(6), FindingKind::errorLoop, 6, 12, 12, 1},
        // 1 ms update, 6 s pause, 1 ms commit: 6.002 s, 6 s of it idle.
        {"long-transaction", transactionSession(6000, 1), FindingKind::longTransaction, 1, 6002, 6000, 0},
        // Two pauses of 1.5 s between updates.
        {"idle-in-transaction", transactionSession(1500, 2), FindingKind::idleInTransaction, 2, 3000, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> found = findingsOf(c.trace);
        const Finding* f = kindIn(found, c.kind);
        ASSERT_NE(f, nullptr) << describe(found);
        EXPECT_EQ(f->count, c.count);
        EXPECT_EQ(f->ms, c.ms);
        EXPECT_EQ(f->savedMs, c.savedMs);
        EXPECT_EQ(f->statements.size(), c.statements);
        EXPECT_EQ(f->tag, kTag);
        EXPECT_LT(f->first.line, f->last.line);
        // Only the kind planted (a long transaction is idle too).
        const size_t expected = c.kind == FindingKind::longTransaction ? 2 : 1;
        EXPECT_EQ(found.size(), expected) << describe(found);
    }
}

// The loop names its source and the rows that drove it; stamped, its µs.
TEST(Findings, TheLoopNamesItsSourceAndItsMicroseconds) {
    const std::vector<Finding> found = findingsOf(loopSession(6, 5, true));
    const Finding* f = kindIn(found, FindingKind::loop);
    ASSERT_NE(f, nullptr) << describe(found);
    EXPECT_EQ(f->statements[0], "select name from customers where id = ?");
    EXPECT_EQ(f->statements[1], "select id from orders");
    EXPECT_EQ(f->rows, 6u);
    EXPECT_TRUE(f->stamped);
    EXPECT_EQ(f->us, 55000u);
    std::ostringstream text;
    writeFindingsText(text, found, 0, 1252, [](const Place& p) { return "t.log:" + std::to_string(p.line); });
    EXPECT_NE(text.str().find("one for each of the 6 rows of " + statementId("select id from orders", 1252)),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("change: one statement with a join or an IN list"), std::string::npos);
}

// The same work done the ordinary way gives no finding, nor do the
// fixtures of the other tests.
TEST(Findings, AnOrdinarySessionGivesNone) {
    Written s;
    s.prepare("SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.customer", 2)
        .req("EXECUTE", 2)
        .fetch(6, 1);
    s.prepareBound("INSERT INTO t (id) VALUES (?)", "0", 10).req("EXECUTE", 6);
    for (int i = 1; i < 12; ++i) s.bind(std::to_string(i), 1).req("EXECUTE", 6);
    s.req("COMMIT", 5);
    s.prepare("SELECT a FROM t WHERE id = 7", 4).req("EXECUTE", 5).fetch(1, 1);
    s.prepare("SELECT a FROM big", 0).req("EXECUTE", 0).fetch(99, 1);
    s.failing("SELECT * FROM archive", 2);
    s.req("ROLLBACK", 0);
    EXPECT_EQ(describe(findingsOf(s.end())), "none");
    for (const char* fixture : {"demo_session.trace", "page_fixture.trace", "text_lost.trace"}) {
        SCOPED_TRACE(fixture);
        std::ifstream in(std::string(TRACE_FIXTURE_DIR) + "/tools/tracereport/tests/" + fixture, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_FALSE(bytes.str().empty());
        EXPECT_EQ(describe(findingsOf(bytes.str())), "none");
    }
    EXPECT_EQ(describe(findingsOf(transactionSession(0, 3))), "none");
}

// Each threshold at its edge: at it nothing, one beyond a finding; the
// time condition where times were measured, the count alone where every
// time is 0 ms; and thresholds set as the option gives them.
TEST(Findings, ThresholdsAtTheirEdges) {
    struct Case {
        const char* name;
        std::string trace;
        const char* option;  // "" for the defaults
        FindingKind kind;
        bool found;
    };
    const Case cases[] = {
        {"loop of 5", loopSession(5, 6), "", FindingKind::loop, false},
        {"loop of 6", loopSession(6, 6), "", FindingKind::loop, true},
        // 1 + 6 x (1 + 5 + 3) = 55 ms
        {"loop of 55 ms, 56 asked", loopSession(6, 5), "loop=5/56", FindingKind::loop, false},
        {"loop of 55 ms, 55 asked", loopSession(6, 5), "loop=5/55", FindingKind::loop, true},
        {"loop of 0 ms", zeroTimes(loopSession(6, 5)), "", FindingKind::loop, true},
        {"repeated of 0 ms", zeroTimes(repeatedSession(6, 5)), "", FindingKind::repeated, true},
        {"loop over 3", loopSession(4, 6), "loop=3/0", FindingKind::loop, true},
        {"reprepare of 5", reprepareSession(5, 20), "", FindingKind::reprepare, false},
        {"reprepare of 49 ms", reprepareSession(7, 7), "", FindingKind::reprepare, false},
        {"reprepare of 56 ms", reprepareSession(7, 8), "", FindingKind::reprepare, true},
        {"literals of 5", literalsSession(5, 20), "", FindingKind::literals, false},
        {"literals of 6", literalsSession(6, 6), "", FindingKind::literals, true},
        {"repeated of 5", repeatedSession(5, 20), "", FindingKind::repeated, false},
        {"repeated of 6", repeatedSession(6, 5), "", FindingKind::repeated, true},
        {"100 fetches", rowsSession(99, 1), "", FindingKind::rowAtATime, false},
        {"101 fetches", rowsSession(100, 1), "", FindingKind::rowAtATime, true},
        {"10 commits", commitsSession(10, 10), "", FindingKind::commitPerRow, false},
        {"11 commits", commitsSession(11, 5), "", FindingKind::commitPerRow, true},
        {"5 failures", errorsSession(5), "", FindingKind::errorLoop, false},
        {"6 failures", errorsSession(6), "", FindingKind::errorLoop, true},
        // 1 ms, the pause, 1 ms
        {"transaction of 4.999 s", transactionSession(4997, 1), "", FindingKind::longTransaction, false},
        {"transaction of 5 s", transactionSession(4998, 1), "", FindingKind::longTransaction, true},
        {"pause of 999 ms", transactionSession(999, 1), "", FindingKind::idleInTransaction, false},
        {"pause of 1 s", transactionSession(1000, 1), "", FindingKind::idleInTransaction, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FindingThresholds t;
        std::string why;
        if (*c.option != 0) {
            ASSERT_TRUE(t.set(c.option, why)) << why;
        }
        const std::vector<Finding> found = findingsOf(c.trace, t);
        EXPECT_EQ(kindIn(found, c.kind) != nullptr, c.found) << describe(found);
    }
}

TEST(Findings, ThresholdOptionsAreCheckedAndSaidWhenWrong) {
    FindingThresholds t;
    std::string why;
    EXPECT_TRUE(t.set("row-at-a-time=500", why));
    EXPECT_EQ(t.count[(int)FindingKind::rowAtATime], 500u);
    EXPECT_EQ(t.ms[(int)FindingKind::rowAtATime], 50u);
    EXPECT_TRUE(t.set("loop=2/10", why));
    EXPECT_EQ(t.count[(int)FindingKind::loop], 2u);
    EXPECT_EQ(t.ms[(int)FindingKind::loop], 10u);
    for (const char* bad :
         {"loop", "lop=5", "loop=", "loop=x", "loop=5/", "loop=5/-1", "=5", "loop=1234567890123456"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(t.set(bad, why));
        EXPECT_NE(why.find(bad), std::string::npos) << why;
    }
    EXPECT_EQ(t.count[(int)FindingKind::loop], 2u);  // unchanged by a refused one
}

// The bound values' hash: the same values the same, other values other,
// none 0 (an execution's values are what tell a loop from a repeat).
TEST(Findings, BoundValuesAreTold) {
    Written s;
    s.prepareBound("INSERT INTO t (id) VALUES (?)", "1", 1).bind("2", 1).bind("1", 1).prepare("SELECT 1", 1);
    std::vector<uint64_t> hashes;
    for (const Recorded::Event& e : record(s.end()).events)
        if (!e.ended &&
            (e.r.kind == "PREPARE WITH BIND VARIABLES" || e.r.kind == "BIND VALUES" || e.r.kind == "PREPARE"))
            hashes.push_back(e.r.valuesHash);
    ASSERT_EQ(hashes.size(), 4u);
    EXPECT_NE(hashes[0], 0u);
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
    EXPECT_EQ(hashes[3], 0u);
}

// Saved at any request and restored, the detector goes on as one pass: the
// same findings; a state that is not one is refused and says where.
TEST(Findings, SavedAndRestoredMidStreamGivesWhatOnePassGives) {
    Written s(true);
    s.prepare("SELECT id FROM orders", 2).req("EXECUTE", 2).fetch(6, 1);
    s.prepare("SELECT name FROM customers WHERE id = ?", 1);
    for (int i = 0; i < 6; ++i) s.bind(std::to_string(i), 1).req("EXECUTE", 20).fetch(1, 3);
    for (int i = 0; i < 12; ++i)
        s.run("INSERT INTO t VALUES (" + std::to_string(i) + ")", 1).req("COMMIT", 5).pause(1200);
    s.run("UPDATE t SET a = 1", 1).pause(6000).req("COMMIT", 1);
    for (int i = 0; i < 6; ++i) s.failing("SELECT * FROM archive", 2);
    const Recorded seen = record(s.end());
    FindingsDetector whole;
    seen.replay(whole, 0, SIZE_MAX);
    whole.finish();
    ASSERT_GE(whole.findings().size(), 4u) << describe(whole.findings());
    for (size_t cut = 0; cut <= seen.events.size(); cut += 7) {
        SCOPED_TRACE(cut);
        FindingsDetector first, second;
        seen.replay(first, 0, cut);
        std::string error;
        ASSERT_TRUE(second.restore(first.save(), 1, error)) << error;
        EXPECT_EQ(second.save(), first.save());
        seen.replay(second, cut, SIZE_MAX);
        second.finish();
        EXPECT_EQ(describe(second.findings()), describe(whole.findings()));
        FindingsDetector again;
        ASSERT_TRUE(again.restore(second.save(), 1, error)) << error;
        EXPECT_EQ(again.save(), second.save());
    }
    FindingsDetector d;
    std::string error;
    const std::string saved = whole.save();
    EXPECT_FALSE(d.restore("{", 1, error));
    EXPECT_FALSE(d.restore("{\"connections\":[]}", 1, error));
    EXPECT_NE(error.find("findings"), std::string::npos) << error;
    std::string badKind = saved;
    badKind.replace(badKind.find("\"kind\":\"") + 8, 4, "xxxx");
    EXPECT_FALSE(d.restore(badKind, 1, error));
    EXPECT_NE(error.find("no kind of finding"), std::string::npos) << error;
    EXPECT_FALSE(d.restore(saved, 0, error));  // its places name a file the model does not have
    FindingThresholds other;
    ASSERT_TRUE(other.set("loop=9", error));
    EXPECT_FALSE(FindingsDetector(other).restore(saved, 1, error));
    EXPECT_NE(error.find("made with the thresholds loop=5/50 "), std::string::npos) << error;
    EXPECT_TRUE(d.findings().empty());  // nothing taken from a refused state
}

// A saved detector's tallies are lines of their fields: each field is
// checked as it is read back, and a damaged line is refused with its place.
TEST(Findings, ADamagedTallyLineIsRefusedWithItsPlace) {
    Written s;
    for (int i = 0; i < 3; ++i) s.run("SELECT a FROM t WHERE id = " + std::to_string(i), 1);
    const Recorded seen = record(s.end());
    FindingsDetector first;
    seen.replay(first, 0, seen.events.size() - 1);  // its connection still open
    const std::string saved = first.save();
    const size_t at = saved.find("\"executions\":[\"");
    ASSERT_NE(at, std::string::npos) << saved;
    const size_t from = at + 15, to = saved.find('"', from);
    const std::string line = saved.substr(from, to - from);
    std::string error;
    ASSERT_TRUE(FindingsDetector().restore(saved, 1, error)) << error;
    struct Case {
        std::string line;
        const char* error;
    };
    const Case cases[] = {
        {line + " 7", "more fields than a tally has"},
        {line.substr(0, line.rfind(' ')), "no field last"},
        {"x" + line, "executions[0].key: a count should be here"},
        {line.substr(0, line.rfind(':')) + ":x", "executions[0].last: a place file:line should be here"},
        {line.substr(0, line.rfind(' ')) + " 3:1", "executions[0].last: names file 3 of 1"},
        {"1" + line.substr(line.find(' ')), ""},  // another key: read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string damaged = saved;
        damaged.replace(from, to - from, c.line);
        FindingsDetector d;
        EXPECT_EQ(d.restore(damaged, 1, error), *c.error == 0) << error;
        if (*c.error != 0) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// The events between the model and the detector keep every field: the
// numbers at their bounds, steps back in line and time, no text and the
// texts beside them.
TEST(Findings, EventsKeepEveryField) {
    struct Case {
        FindingEvent::Type type;
        Role role;
        KindClass kind;
        bool hasText, stamped, error;
        uint32_t id, text;
        uint64_t shape, textHash, valuesHash, errorHash, ms, us, rows;
        int64_t startUs;
        uint32_t file;
        uint64_t line;
    };
    const Case cases[] = {
        {FindingEvent::Type::request, Role::other, KindClass::other, false, false, false, 0, kNoText, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0},
        {FindingEvent::Type::connection, Role::prepares, KindClass::bind, true, true, true, 7, 0, 1, 2, 3, 4, 127, 128,
         129, 1767225600000000, 1, 5},
        {FindingEvent::Type::request, Role::executes, KindClass::fetch, false, true, false, UINT32_MAX - 1, 1,
         UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, INT64_MIN, UINT32_MAX,
         UINT64_MAX},
        {FindingEvent::Type::ended, Role::runs, KindClass::commit, true, false, true, 3, 2, 0, 0, 0, 0, 1, 0, 0,
         INT64_MAX, 0, 2},
        {FindingEvent::Type::request, Role::follows, KindClass::rollback, false, false, false, 1, kNoText, 9, 0, 0, 0,
         0, 0, 0, -5, 0, 1},
    };
    FindingBatch b;
    for (const Case& c : cases) {
        FindingEvent e;
        e.type = c.type, e.role = c.role, e.kind = c.kind, e.hasText = c.hasText, e.stamped = c.stamped;
        e.error = c.error, e.id = c.id, e.text = c.text, e.shape = c.shape, e.textHash = c.textHash;
        e.valuesHash = c.valuesHash, e.errorHash = c.errorHash, e.ms = c.ms, e.us = c.us, e.rowsFetched = c.rows;
        e.startUs = c.startUs, e.place.file = c.file, e.place.line = c.line;
        b.put(e);
    }
    EXPECT_EQ(b.size(), sizeof cases / sizeof cases[0]);
    for (int pass = 0; pass < 2; ++pass) {  // read twice: rewind starts again
        b.rewind();
        FindingEvent e;
        for (const Case& c : cases) {
            SCOPED_TRACE(&c - cases);
            ASSERT_TRUE(b.next(e));
            EXPECT_EQ(e.type, c.type);
            EXPECT_EQ(e.role, c.role);
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.hasText, c.hasText);
            EXPECT_EQ(e.stamped, c.stamped);
            EXPECT_EQ(e.error, c.error);
            EXPECT_EQ(e.id, c.id);
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.shape, c.shape);
            EXPECT_EQ(e.textHash, c.textHash);
            EXPECT_EQ(e.valuesHash, c.valuesHash);
            EXPECT_EQ(e.errorHash, c.errorHash);
            EXPECT_EQ(e.ms, c.ms);
            EXPECT_EQ(e.us, c.us);
            EXPECT_EQ(e.rowsFetched, c.rows);
            EXPECT_EQ(e.startUs, c.startUs);
            EXPECT_EQ(e.place.file, c.file);
            EXPECT_EQ(e.place.line, c.line);
        }
        EXPECT_FALSE(b.next(e));
    }
    b.clear();
    FindingEvent e;
    b.rewind();
    EXPECT_FALSE(b.next(e));
    EXPECT_TRUE(b.empty());
}

// The detector on its thread, fed in batches, finds what it finds fed
// directly: a session long enough for several batches, on two connections
// that end and start again.
TEST(Findings, OnItsThreadTheDetectorFindsWhatItFindsDirectly) {
    Written s(true);
    s.prepare("SELECT id FROM orders", 2).req("EXECUTE", 2).fetch(3000, 1);
    s.prepare("SELECT name FROM customers WHERE id = ?", 1);
    for (int i = 0; i < 3000; ++i) s.bind(std::to_string(i), 1).req("EXECUTE", 2).fetch(1, 1);
    for (int i = 0; i < 12; ++i) s.run("INSERT INTO t VALUES (" + std::to_string(i) + ")", 1).req("COMMIT", 5);
    const Recorded seen = record(s.end() + s.end());
    ASSERT_GT(seen.events.size(), 3 * 4096u);
    FindingsDetector direct, behind;
    seen.replay(direct, 0, SIZE_MAX);
    direct.finish();
    {
        FindingsThread thread(behind);
        seen.replay(thread, 0, SIZE_MAX);
        EXPECT_TRUE(thread.finish());
    }
    ASSERT_GE(direct.findings().size(), 2u) << describe(direct.findings());
    EXPECT_EQ(describe(behind.findings()), describe(direct.findings()));
    EXPECT_EQ(behind.save(), direct.save());
}

// Findings of several runs merge: the same kind, connection and statement
// added into one, the rest ranked by their time.
TEST(Findings, MergedListsAddUpAndRank) {
    Finding a, b, c;
    a.kind = FindingKind::loop, a.connection = "0:5:71", a.statements = {"s"}, a.count = 6, a.ms = 10, a.us = 10000;
    a.first = {0, 10}, a.last = {0, 20};
    b = a, b.count = 8, b.ms = 30, b.us = 30000, b.first = {0, 30}, b.last = {0, 40};
    c = a, c.kind = FindingKind::repeated, c.ms = 35, c.us = 35000;
    std::vector<Finding> list;
    uint64_t leftOut = 0;
    mergeFindings(list, {a, c}, leftOut);
    mergeFindings(list, {b}, leftOut);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, FindingKind::loop);  // 40 ms before 35
    EXPECT_EQ(list[0].count, 14u);
    EXPECT_EQ(list[0].first.line, 10u);
    EXPECT_EQ(list[0].last.line, 40u);
    EXPECT_EQ(leftOut, 0u);
}

// In a run: the text's section after the totals, the page's table, the JSON's findings[]
// with their fields, the same with --jobs 8, with --state and with --merge;
// no section and an empty list when the thresholds let none pass.
TEST(Findings, ARunReportsThemTheSameWhateverHowItReads) {
    const std::string a = "findings_test_a.log", b = "findings_test_b.log", json = "findings_test.json",
                      state = "findings_test.state";
    std::ofstream(a, std::ios::binary) << loopSession(6, 5);
    std::ofstream(b, std::ios::binary) << commitsSession(11, 5);
    auto fileText = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string page = "findings_test.html";
    std::string out, err;
    ASSERT_EQ(tracetest::run({"--html", page, "--json", json, a, b}, out, err), 0) << err;
    const std::string text = out, report = fileText(json);
    EXPECT_NE(fileText(page).find("<table id=\"findings\"><tr>"), std::string::npos);
    EXPECT_NE(fileText(page).find("<td class=\"t\">loop<br>"), std::string::npos);
    const size_t section = text.find("\nFindings, by the time they involve\n");
    ASSERT_NE(section, std::string::npos) << text;
    EXPECT_LT(text.find("database time "), section);
    EXPECT_LT(section, text.find("Statements by total time"));
    EXPECT_NE(text.find("loop "), std::string::npos);
    EXPECT_NE(text.find("commit-per-row "), std::string::npos);

    JsonValue doc;
    std::string error;
    ASSERT_TRUE(JsonValue::parse(report, doc, error)) << error;
    const JsonValue* list = doc.find("findings");
    ASSERT_NE(list, nullptr) << report;
    ASSERT_EQ(list->items().size(), 2u);
    const JsonValue& loop = list->items()[0];  // 55 ms before 55 ms of commits: by kind
    EXPECT_EQ(loop.find("kind")->text(), "loop");
    EXPECT_EQ(loop.find("connection")->text(), kTag);
    ASSERT_EQ(loop.find("statements")->items().size(), 2u);
    EXPECT_EQ(loop.find("statements")->items()[1].text(), statementId("select id from orders", 1252));
    EXPECT_EQ(loop.find("count")->count(), 6u);
    EXPECT_EQ(loop.find("ms")->count(), 55u);
    EXPECT_EQ(loop.find("savedMs")->count(), 46u);
    EXPECT_EQ(loop.find("sourceRows")->count(), 6u);
    EXPECT_EQ(loop.find("us"), nullptr);  // no time stamps
    EXPECT_EQ(loop.find("first")->text().compare(0, a.size() + 1, a + ":"), 0);
    EXPECT_EQ(list->items()[1].find("last")->text().compare(0, b.size() + 1, b + ":"), 0);

    ASSERT_EQ(tracetest::run({"--jobs", "8", "--json", json, a, b}, out, err), 0) << err;
    EXPECT_EQ(out, text);
    EXPECT_EQ(fileText(json), report);
    remove(state.c_str());
    for (int pass = 0; pass < 2; ++pass) {  // the state made, then used with both files unchanged
        ASSERT_EQ(tracetest::run({"--state", state, "--json", json, a, b}, out, err), 0) << err;
        EXPECT_EQ(tracetest::withoutNotes(out), text);
        EXPECT_EQ(fileText(json), report);
    }
    ASSERT_EQ(tracetest::run({"--merge", "--json", json, state}, out, err), 0) << err;
    EXPECT_EQ(tracetest::withoutNotes(out), text);
    EXPECT_EQ(fileText(json), report);

    ASSERT_EQ(tracetest::run({"--find", "loop=6", "--find", "commit-per-row=11", "--html", page, "--json", json, a, b},
                             out, err),
              0);
    EXPECT_EQ(out.find("Findings"), std::string::npos);
    EXPECT_EQ(fileText(page).find("id=\"findings\""), std::string::npos);
    EXPECT_NE(fileText(json).find("\"findings\":[]"), std::string::npos);
    // Other thresholds than the state's: its files read anew, its merge refused.
    const std::string other = out;
    ASSERT_EQ(tracetest::run({"--find", "loop=6", "--find", "commit-per-row=11", "--state", state, a, b}, out, err), 0);
    EXPECT_EQ(tracetest::withoutNotes(out), other);
    EXPECT_NE(out.find("unchanged, but its findings cannot be used"), std::string::npos) << out;
    EXPECT_EQ(tracetest::run({"--merge", state}, out, err), 2);
    EXPECT_NE(err.find("give the --find options the state was made with"), std::string::npos) << err;
    EXPECT_EQ(tracetest::run({"--find", "loops=6", a}, out, err), 2);
    EXPECT_NE(err.find("--find \"loops=6\" is not KIND=COUNT"), std::string::npos) << err;
    for (const std::string& f : {a, b, json, state, page}) remove(f.c_str());
}

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The trace with its connection's tag replaced: the same session on another connection.
std::string onTag(std::string trace, const std::string& tag) {
    for (size_t at = trace.find(kTag); at != std::string::npos; at = trace.find(kTag, at + tag.size()))
        trace.replace(at, strlen(kTag), tag);
    return trace;
}

}  // namespace

// Compared with a baseline: a finding it did not have is new and a
// regression (exit 4), one it had and the run has not is gone, one in
// both stayed, whatever connection it is on; in the text, the JSON and the
// page. A baseline without findings[] (an older report) compares none and
// says so; one with a damaged findings[] is refused.
TEST(Findings, ComparedWithTheBaselineANewOneIsARegression) {
    const std::string loop = "findings_compare_loop.log", commits = "findings_compare_commits.log",
                      moved = "findings_compare_moved.log", base = "findings_compare_base.json",
                      json = "findings_compare.json", page = "findings_compare.html";
    std::ofstream(loop, std::ios::binary) << loopSession(6, 5);
    std::ofstream(commits, std::ios::binary) << commitsSession(11, 5);
    std::ofstream(moved, std::ios::binary) << onTag(loopSession(6, 5), "5e0a11");
    std::string out, err;
    ASSERT_EQ(run({"--json", base, loop, commits}, out, err), 0) << err;

    struct Case {
        const char* name;
        std::vector<std::string> files;
        int code;
        const char* summary;
        const char* line;  // a line of the text's comparison
        const char* change;
        bool regression;
    };
    const Case cases[] = {
        {"the same",
         {loop, commits},
         0,
         "findings: 0 new, 0 gone, 2 still there",
         "  (2 findings with identical figures)",
         "still there",
         false},
        {"on another connection",
         {moved, commits},
         0,
         "findings: 0 new, 0 gone, 2 still there",
         "  (2 findings with identical figures)",
         "still there",
         false},
        {"one gone",
         {loop},
         0,
         "findings: 0 new, 1 gone, 1 still there\n    finding gone        commit-per-row      count 11 -> -",
         "  (1 finding with identical figures)",
         "gone",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--baseline", base, "--json", json};
        args.insert(args.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(run(args, out, err), c.code) << err;
        EXPECT_NE(out.find(c.summary), std::string::npos) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("  no regression;"), std::string::npos) << out;
    }

    // The baseline of the loop alone, the run with the commits too.
    ASSERT_EQ(run({"--json", base, loop}, out, err), 0) << err;
    EXPECT_EQ(run({"--baseline", base, "--json", json, "--html", page, loop, commits}, out, err), 4) << err;
    EXPECT_NE(out.find("  1 regression;"), std::string::npos) << out;
    EXPECT_NE(out.find("findings: 1 new, 0 gone, 1 still there"), std::string::npos) << out;
    EXPECT_NE(out.find("  ! finding new         commit-per-row      count - -> 11       ms - -> 55"), std::string::npos)
        << out;
    JsonValue doc;
    std::string error;
    ASSERT_TRUE(JsonValue::parse(fileText(json), doc, error)) << error;
    const JsonValue* compared = doc.find("comparison")->find("findings");
    ASSERT_NE(compared, nullptr);
    EXPECT_TRUE(compared->find("compared")->boolean());
    EXPECT_EQ(compared->find("regressions")->count(), 1u);
    EXPECT_EQ(doc.find("comparison")->find("regressions")->count(), 1u);
    const JsonValue& added = compared->find("list")->items()[0];
    EXPECT_EQ(added.find("kind")->text(), "commit-per-row");
    EXPECT_EQ(added.find("change")->text(), "new");
    EXPECT_TRUE(added.find("regression")->boolean());
    EXPECT_TRUE(added.find("before")->isNull());
    EXPECT_EQ(added.find("after")->find("count")->count(), 11u);
    EXPECT_EQ(added.find("statements")->items().size(), 1u);
    const std::string html = fileText(page);
    EXPECT_NE(html.find("<table id=\"comparison-findings\">"), std::string::npos);
    EXPECT_NE(html.find("<tr class=\"warn\"><td class=\"t\"><b>regression</b>: new</td><td class=\"t\">commit-per-row"),
              std::string::npos)
        << html;

    // An older baseline: no findings[], none compared, said in each output.
    std::string text = fileText(base);
    const size_t at = text.find(",\"findings\":[");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.rfind('}') - at);  // findings[] is the report's last member
    std::ofstream(base, std::ios::binary) << text;
    EXPECT_EQ(run({"--baseline", base, "--json", json, "--html", page, loop, commits}, out, err), 0) << err;
    EXPECT_NE(out.find("findings not compared: the baseline lists none"), std::string::npos) << out;
    EXPECT_NE(fileText(page).find("<p id=\"comparison-findings\" class=\"muted\">findings not compared"),
              std::string::npos);
    ASSERT_TRUE(JsonValue::parse(fileText(json), doc, error)) << error;
    EXPECT_FALSE(doc.find("comparison")->find("findings")->find("compared")->boolean());

    // A damaged findings[]: refused, with where.
    const struct {
        const char* findings;
        const char* error;
    } damaged[] = {
        {"{}", "findings should be a list"},
        {"[{\"kind\":\"loops\",\"statements\":[],\"count\":1,\"ms\":0}]", "findings[0].kind: \"loops\" is no kind"},
        {"[{\"kind\":\"loop\",\"statements\":[7],\"count\":1,\"ms\":0}]", "findings[0].statements[0] should be"},
        {"[{\"kind\":\"loop\",\"statements\":[],\"ms\":0}]", "findings[0].count is missing"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.findings);
        std::string bad = text;
        bad.insert(bad.rfind('}'), std::string(",\"findings\":") + d.findings);
        std::ofstream(base, std::ios::binary) << bad;
        EXPECT_EQ(run({"--baseline", base, loop}, out, err), 2);
        EXPECT_NE(err.find(d.error), std::string::npos) << err;
    }
    for (const std::string& f : {loop, commits, moved, base, json, page}) remove(f.c_str());
}
