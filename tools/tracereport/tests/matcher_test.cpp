// The matcher of times to requests: a request takes the earliest pooled
// time written after its record, a guess when it stood on another tag's
// line; a result line right behind a timed line takes that time; read
// exactly, the pool is handed back; and a copy of its state matches as the
// original does.
#include <gtest/gtest.h>

#include "tools/tracereport/read/matcher.h"

using namespace tracereport;

namespace {

// A model, the table of live connections and a matcher; requests that wait
// for their times keep the pooled times from being left to no request.
struct Pool {
    Model model;
    ConnectionTable table;
    TimeMatcher matcher;
    uint32_t file = model.addFile("t");
    Live& open(const std::string& tag) {
        Live l;
        ConnectionInfo info;
        info.tag = tag;
        l.tag = tag;
        l.handle = model.startConnection(info);
        l.request.begin(Request(), 0, matcher.seq());
        matcher.waitFor(tag, l.request.start());
        return table.add(tag, l);
    }
    void add(uint64_t ms, const std::string& tag, uint64_t line) {
        matcher.pool({TimingPiece{ms, std::string_view()}}, tag, line, table, model, file);
    }
};

}  // namespace

TEST(Matcher, TheEarliestTimeAfterTheRecordAndGuesses) {
    Pool p;
    p.add(5, "a1", 1);  // seq 1: before the request began
    Live& a = p.open("a1");
    p.add(7, "b2", 2);  // seq 2: another tag's line
    p.add(9, "a1", 3);
    const Request& r = a.request.request();
    ASSERT_TRUE(p.matcher.claim(a));
    EXPECT_EQ(r.ms, 7u);
    EXPECT_TRUE(r.guessed);
    EXPECT_TRUE(a.timingSeen);
    ASSERT_TRUE(p.matcher.claim(a));  // it has its time: it takes no other
    EXPECT_EQ(r.ms, 7u);
    Request again;  // a shadow of the tag
    ASSERT_TRUE(p.matcher.claim(again, a.request.start(), a));
    EXPECT_EQ(again.ms, 9u);
    EXPECT_FALSE(again.guessed);  // its own tag's line
    Request none;
    EXPECT_FALSE(p.matcher.claim(none, a.request.start(), a));
    // Of a tag seen in two processes, every time is a guess.
    a.request.begin(Request(), 0, p.matcher.seq());
    p.matcher.waitFor("a1", a.request.start());
    p.add(11, "a1", 4);
    a.writers = Writers::seenTwo;
    Request shared;
    ASSERT_TRUE(p.matcher.claim(shared, a.request.start(), a));
    EXPECT_TRUE(shared.guessed);
}

TEST(Matcher, AResultLineRightBehindATimeTakesIt) {
    Pool p;
    Live& a = p.open("a1");
    p.add(4, "a1", 10);
    p.matcher.hint(a, 12);  // not the next line
    EXPECT_FALSE(a.request.timed());
    p.matcher.hint(a, 11);
    EXPECT_TRUE(a.request.timed());
    EXPECT_EQ(a.request.request().ms, 4u);
    EXPECT_FALSE(a.request.request().guessed);
}

TEST(Matcher, ReadExactlyThePoolIsHandedBack) {
    Pool p;
    Live& a = p.open("a1");
    p.add(3, "a1", 1);
    p.add(4, "b2", 2);
    EXPECT_FALSE(p.matcher.exact());
    std::deque<Pooled> back = p.matcher.becomeExact();
    EXPECT_TRUE(p.matcher.exact());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].tag, "a1");
    EXPECT_EQ(back[1].ms, 4u);
    p.matcher.hint(a, 3);  // no hints when read exactly
    EXPECT_FALSE(a.request.timed());
}

TEST(Matcher, ACopyOfItsStateMatchesAsTheOriginal) {
    Pool p;
    Live& a = p.open("a1");
    p.add(6, "a1", 1);
    p.add(8, "a1", 2);
    TimeMatcher copy = p.matcher;  // plain data: it may be saved and taken up again
    Request x, y;
    ASSERT_TRUE(p.matcher.claim(x, a.request.start(), a));
    ASSERT_TRUE(copy.claim(y, a.request.start(), a));
    EXPECT_EQ(x.ms, 6u);
    EXPECT_EQ(y.ms, 6u);
    EXPECT_EQ(copy.seq(), p.matcher.seq());
}
