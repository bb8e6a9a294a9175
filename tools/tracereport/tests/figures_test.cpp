// The figures' tables and the one JSON writer and reader: every row of a
// table sound (its state place, its member of its kind, the figure an older
// state takes it from), texts by the writer's policy, and a record written
// and read back by its rows.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "tools/tracereport/base/json_reader.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/model/figures.h"

using namespace tracereport;

namespace {

// Walks the table once, top to bottom, gathering places and names as it goes, so a check on a row
// sees only that row and the ones above it. Each member pointer that is set counts as one, which
// turns "one kind per row" into a sum.
template <class M, class V>
void expectSound(const Figures<M, V>& rows) {
    std::set<int> places;
    std::set<std::string> names, jsonNames;
    for (const Figure<M, V>& f : rows) {
        SCOPED_TRACE(f.name != nullptr ? f.name : f.json);
        const int members = (f.count != nullptr) + (f.integer != nullptr) + (f.text != nullptr) + (f.flag != nullptr) +
                            (f.place != nullptr) + (f.times != nullptr);
        const int shown = (f.shownCount != nullptr) + (f.shownInteger != nullptr) + (f.shownReal != nullptr) +
                          (f.shownText != nullptr) + (f.shownFlag != nullptr) + (f.shownPlace != nullptr);
        // At most one here, as a row may serve only the state or only the JSON. The stricter
        // "exactly one" is asked below, where the row's use is known.
        EXPECT_LE(members, 1);
        EXPECT_LE(shown, 1);
        if (f.json != nullptr) {
            EXPECT_TRUE(jsonNames.insert(f.json).second) << "a JSON name twice";
        }
        // A figure of the JSON is shown; one of the state is the model's.
        if ((f.where & (inReport | inBaseline | inComparison)) != 0 && f.json != nullptr) {
            EXPECT_EQ(1, shown);
        }
        // The least of records that had any: of a count, by a count.
        if (f.merge == Merge::least) {
            // Zero stands for "no value yet" in such a figure, so the merge needs the count in
            // "by" to tell an empty side from a true least.
            EXPECT_NE(nullptr, f.count);
            EXPECT_NE(nullptr, f.by);
        }
        // Place 0 means the row is not kept in the state. Leaving here also keeps a null name out
        // of the set of strings below, since only a row with a place must have one.
        if (f.stateAt == 0) continue;
        EXPECT_EQ(1, members);
        EXPECT_TRUE(places.insert(f.stateAt).second) << "two figures at one place of the state";
        EXPECT_TRUE(names.insert(f.name).second) << "a state name twice";
        if (f.older == Older::fromMs) {
            // An ASSERT, not an EXPECT: it leaves the function, so that the lookup below never
            // builds a string from a null pointer.
            ASSERT_NE(nullptr, f.from);
            EXPECT_EQ(1u, names.count(f.from)) << "taken from a figure not read before it";
        }
    }
    // The state's places run 1, 2, ... without a gap.
    if (!places.empty()) {
        // The places are distinct and the set is sorted, so the count equals the largest only
        // without a gap: 1, 2, 4 gives 3 against 4.
        EXPECT_EQ((int)places.size(), *places.rbegin());
    }
}

TEST(Figures, EveryTableIsSound) {
    expectSound(statementFigures());
    expectSound(errorGroupFigures());
    expectSound(slowFigures());
    expectSound(connectionFigures());
    expectSound(kindFigures());
    expectSound(Model::totalFigures());
}

// Compares the two written texts instead of the records field by field: write, read into a fresh
// record, write again. Whatever the reader drops or alters in a written figure shows as a
// difference.
TEST(Figures, ARecordWrittenAndReadBackByItsRowsIsTheSame) {
    StatementStats s;
    s.fingerprint = "select \xe9 from t";
    s.example = "SELECT \xe9 FROM t";
    s.place = {0, 12};
    // The ms are 2^53, the point from which a double no longer holds every whole number. The other
    // figures differ from one another, so a mix-up of two rows would show.
    s.calls = 3, s.ms = 9007199254740992ull, s.maxMs = 7, s.us = 12345, s.maxUs = 7001, s.rows = 4, s.errors = 1;
    s.minUs = 6999;
    s.rowsAsked = true;
    s.callTimes.add(7, 3);
    s.callTimesUs.add(7001, 3);
    JsonWriter o(JsonPolicy::state());
    o.open('{');
    writeStateFigures(o, statementFigures(), s);
    o.close('}');
    // The byte 0xE9 has to leave as an escape, which keeps the state plain ASCII whatever code
    // page the text came in.
    EXPECT_NE(std::string::npos, o.s.find("\"fingerprint\":\"select \\u00e9 from t\""));

    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonValue::parse(o.s, v, error)) << error;
    JsonReader in(error);
    in.files = 1;
    StatementStats back;
    ASSERT_TRUE(readStateFigures(in, statementFigures(), v, back, "s")) << error;
    JsonWriter again(JsonPolicy::state());
    again.open('{');
    writeStateFigures(again, statementFigures(), back);
    again.close('}');
    EXPECT_EQ(o.s, again.s);
}

// A statement's shortest call merges as the least of the sides that had
// calls: a side without any gives none.
TEST(Figures, TheShortestCallIsTheLeastOfTheSidesWithCalls) {
    struct Case {
        uint64_t intoCalls, intoMin, fromCalls, fromMin, min;
    };
    // In the third case the 0 of the side without calls must not win over 500; the fourth is its
    // mirror. With no calls on either side the figure stays 0.
    const Case cases[] = {
        {2, 500, 3, 300, 300}, {2, 300, 3, 500, 300}, {0, 0, 3, 500, 500}, {2, 300, 0, 0, 300}, {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.intoMin) + " and " + std::to_string(c.fromMin));
        StatementStats into, from;
        into.calls = c.intoCalls, into.minUs = c.intoMin;
        from.calls = c.fromCalls, from.minUs = c.fromMin;
        // The function given adds plain counts, so calls of 2 and 3 make 5, while the least goes
        // its own way: 500 and 300 make 300, not 800.
        mergeFigures(statementFigures(), into, from, [](uint64_t& total, uint64_t v) { total += v; });
        EXPECT_EQ(c.min, into.minUs);
        EXPECT_EQ(c.intoCalls + c.fromCalls, into.calls);
    }
}

// The state text has no "us", "maxUs" or "callTimesUs"; each is filled from its millisecond figure
// times 1000, so 1500 ms become 1500000. The call times are converted value by value and keep
// their counts, hence two calls with 1000000 as the largest.
TEST(Figures, AnOlderStateWithoutMicrosecondsTakesThemFromItsMilliseconds) {
    const std::string older =
        "{\"fingerprint\":\"f\",\"example\":\"e\",\"place\":[0,1],\"calls\":2,\"ms\":1500,\"maxMs\":1000,"
        "\"rows\":0,\"errors\":0,\"rowsAsked\":false,\"callTimes\":[[500,1],[1000,1]]}";
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonValue::parse(older, v, error)) << error;
    JsonReader in(error);
    in.files = 1;
    StatementStats s;
    ASSERT_TRUE(readStateFigures(in, statementFigures(), v, s, "s")) << error;
    EXPECT_EQ(1500000u, s.us);
    EXPECT_EQ(1000000u, s.maxUs);
    EXPECT_EQ(2u, s.callTimesUs.count());
    EXPECT_EQ(1000000u, s.callTimesUs.percentile(1.0));

    // A figure that was always kept is refused when it is missing.
    JsonValue cut;
    // Everything after the place is cut off, so "calls" is the figure the fault names.
    ASSERT_TRUE(JsonValue::parse("{\"fingerprint\":\"f\",\"example\":\"e\",\"place\":[0,1]}", cut, error));
    StatementStats t;
    EXPECT_FALSE(readStateFigures(in, statementFigures(), cut, t, "s"));
    EXPECT_EQ("s: \"calls\" is missing", error);
}

TEST(JsonWriter, TextsAndNumbersByItsPolicy) {
    struct Case {
        const char* what;
        JsonPolicy policy;
        std::string expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. The report writes it bare, the
    // state in quotes, and the negative one is treated alike, so size counts and not sign.
    const Case cases[] = {
        {"the report: UTF-8 from the code page, numbers as they are", JsonPolicy::report(1252),
         "{\"t\":\"caf\xc3\xa9 \\\"q\\\" \\u0001\",\"n\":9007199254740993,\"i\":-9007199254740993,\"r\":1.5000,"
         "\"x\":null,\"l\":[[1,2],true,null]}"},
        {"the state: bytes escaped into ASCII, large counts as texts", JsonPolicy::state(),
         "{\"t\":\"caf\\u00e9 \\\"q\\\" \\u0001\",\"n\":\"9007199254740993\",\"i\":\"-9007199254740993\","
         "\"r\":1.5000,\"x\":null,\"l\":[[1,2],true,null]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JsonWriter j(c.policy);
        j.open('{');
        j.key("t").text("caf\xe9 \"q\" \x01");
        j.key("n").count(9007199254740993ull);
        j.key("i").integer(-9007199254740993ll);
        j.key("r").real(1.5);
        // JSON has no infinity, so a real that is not finite is written as null under both
        // policies.
        j.key("x").real(HUGE_VAL);
        j.key("l").open('[');
        j.place({1, 2});
        j.boolean(true);
        j.null();
        j.close(']');
        j.close('}');
        EXPECT_EQ(c.expected, j.s);
    }
}

TEST(JsonReader, FaultsSaidInTheFormOfWhatIsRead) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonValue::parse("{\"n\":\"12\",\"t\":3,\"u\":\"caf\xc3\xa9\"}", v, error));
    struct Case {
        bool reportForm;
        const char* name;
        bool text;
        const char* fault;  // null: read
    };
    // The same document is read in both forms: "n" is a text of digits, "t" a number, "m" is not
    // there. Only the state form accepts "12" as a count, and the wording of a fault follows the
    // form too.
    const Case cases[] = {
        {false, "n", false, nullptr},  // a state's count may be a text of digits
        {true, "n", false, "s.n should be a whole number of 0 or more"},
        {false, "t", true, "s.t: a text should be here"},
        {true, "t", true, "s.t should be a text"},
        {false, "m", false, "s: \"m\" is missing"},
        {true, "m", false, "s.m is missing"},
        {true, "u", true, nullptr},
        {false, "u", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.reportForm ? " of a report" : " of a state"));
        error.clear();
        JsonReader in(error, c.reportForm);
        uint64_t n = 0;
        std::string t;
        const bool ok = c.text ? in.text(v, c.name, t, "s") : in.count(v, c.name, n, "s");
        EXPECT_EQ(c.fault == nullptr, ok);
        if (c.fault != nullptr) {
            EXPECT_EQ(c.fault, error);
        }
    }
    // A text: as it is in a report (UTF-8), as its bytes in a state.
    std::string t;
    // Without the second argument a reader takes the state form.
    JsonReader report(error, true), state(error);
    ASSERT_TRUE(report.text(v, "u", t, "s"));
    EXPECT_EQ("caf\xc3\xa9", t);
    ASSERT_TRUE(state.text(v, "u", t, "s"));
    // The two UTF-8 bytes C3 A9 are the one character U+00E9, which the state form turns back into
    // the single byte E9. This undoes the state writer's escape of that byte.
    EXPECT_EQ("caf\xe9", t);
}

}  // namespace
