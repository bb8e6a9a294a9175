// The time series and the lanes of connections: the interval chosen for a
// span, a given interval and its bound, intervals on the trace's own local
// clock (negative offsets, days before the epoch), requests on interval
// boundaries, database time shared among intervals, results that do not
// depend on the order of the requests, and the texts of the renderers.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/local_time.h"
#include "tools/tracereport/export/time_series.h"

using namespace tracereport;

namespace {

const int64_t S = 1000000;               // µs
// At offset 0 a step that divides a day starts an interval exactly here, so the expected counts
// below have no partial first interval.
const int64_t kDay0 = 1797724800LL * S;  // 2026-12-20T00:00:00Z
const uint64_t kMin = 60, kHour = 3600, kDay = 86400;

// With the defaults this is a request of zero length with an exact time at UTC. It is counted in
// its interval but adds no database time, so tests about counts can leave the duration out.
RequestTiming at(int64_t startUs, uint64_t durationUs = 0, int32_t offset = 0, bool estimated = false) {
    RequestTiming t;
    t.startUs = startUs;
    t.durationUs = durationUs;
    t.offsetMinutes = offset;
    t.estimated = estimated;
    return t;
}

// Adds one counter over the intervals. The pointer to member picks the counter, so the same loop
// can show that no request was lost or counted twice when intervals were joined.
uint64_t sum(const TimeSeries& s, uint64_t TimeSeries::Bucket::*field) {
    uint64_t n = 0;
    for (const TimeSeries::Bucket& b : s.buckets()) n += b.*field;
    return n;
}

TEST(TimeSeries, ChoosesTheSmallestNiceStepWithAtMost120Intervals) {
    // The spans stand on both sides of a change of step. The last instant needs an interval too:
    // 119 s touches 120 intervals of 1 s and keeps them, while 120 s would touch 121 and moves to
    // 5 s. In the same way 30 h less a second fills 120 intervals of 900 s, and one second more
    // moves to an hour.
    struct Case {
        uint64_t spanSeconds, step;
    } cases[] = {
        {0, 1},
        {119, 1},
        {120, 5},
        {599, 5},
        {600, 10},
        {1199, 10},
        {1200, 30},
        {3599, 30},
        {3600, 60},
        {7199, kMin},
        {7200, 5 * kMin},
        {36000 - 1, 300},
        {36000, 15 * kMin},
        {30 * kHour - 1, 900},
        {30 * kHour, kHour},
        {120 * kHour, 6 * kHour},
        {30 * kDay, kDay},
        {120 * kDay - 1, kDay},
        {1000 * kDay, 28 * kDay},
        {10000 * kDay, 112 * kDay},
    };
    for (const Case& c : cases) {
        const int64_t last = kDay0 + (int64_t)c.spanSeconds * S;
        EXPECT_EQ(chooseInterval(kDay0, last, 0, 120), c.step) << c.spanSeconds << " s";
        // Fed one request at a time, the series ends at the same step.
        TimeSeries s;
        // The first request alone fits steps of 1 s; the second stretches the span, so the series
        // has to coarsen what it already holds. The sum of 2 below shows that the first request
        // survives this.
        s.add(at(kDay0), false);
        s.add(at(last), false);
        EXPECT_EQ(s.intervalSeconds(), c.step) << c.spanSeconds << " s";
        EXPECT_LE(s.buckets().size(), 120u);
        EXPECT_EQ(sum(s, &TimeSeries::Bucket::requests), 2u);
    }
}

TEST(TimeSeries, NiceStepsAreMultiplesOfEachOtherAndNamedInWords) {
    const std::vector<uint64_t>& steps = niceSteps();
    // Because a step divides the next one, the bounds of a coarser interval are also bounds of
    // finer ones. Whole intervals can then be added together without splitting a count.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i] % steps[i - 1], 0u) << steps[i];
    // The largest unit that divides the step is used, up to days: 7200 becomes "2 h", but 90 is no
    // whole number of minutes and stays "90 s". A week is told in days.
    const std::pair<uint64_t, const char*> words[] = {{1, "1 s"},         {30, "30 s"},   {300, "5 min"},
                                                      {3600, "1 h"},      {21600, "6 h"}, {86400, "1 day"},
                                                      {604800, "7 days"}, {90, "90 s"},   {7200, "2 h"}};
    for (const auto& w : words) EXPECT_EQ(stepText(w.first), w.second);
}

TEST(TimeSeries, ReadsTheGivenIntervalsForms) {
    // 366 days is the longest form accepted here; 367 days is among the refused ones below.
    const std::pair<const char*, uint64_t> good[] = {{"10s", 10},   {"5m", 300}, {"1h", 3600},
                                                     {"1d", 86400}, {"90s", 90}, {"366d", 366 * 86400}};
    for (const auto& g : good) {
        uint64_t seconds = 0;
        std::string error;
        EXPECT_TRUE(parseInterval(g.first, seconds, error)) << g.first << ": " << error;
        EXPECT_EQ(seconds, g.second) << g.first;
    }
    // A number and one lower-case unit are both needed, with nothing between them, and zero is
    // refused like a sign or a fraction. The last text would fit 64 bits as a number but lies far
    // over the bound.
    for (const char* bad : {"", "10", "s", "10x", "1.5h", "-5m", "0s", "367d", "10 s", "5M", "1000000000000s"}) {
        // The 7 is a marker: a refused text must leave the caller's value as it was, and the error
        // must name the option.
        uint64_t seconds = 7;
        std::string error;
        EXPECT_FALSE(parseInterval(bad, seconds, error)) << bad;
        EXPECT_EQ(seconds, 7u) << bad;
        EXPECT_NE(error.find("--interval"), std::string::npos) << bad;
    }
}

TEST(TimeSeries, EmptyAndOneRequest) {
    // The renderers are called on a series without intervals, where there is no first start or
    // largest value to draw from; they give a plain message or an empty list instead.
    TimeSeries none;
    EXPECT_TRUE(none.empty());
    std::ostringstream text, json, svg;
    writeTimeSeriesText(text, none);
    writeTimeSeriesJson(json, none);
    writeTimeSeriesSvg(svg, none);
    EXPECT_EQ(text.str(), "Requests over time: no request times\n");
    EXPECT_NE(json.str().find("\"intervals\":[]"), std::string::npos);
    EXPECT_NE(svg.str().find("No request times"), std::string::npos);

    // One request of 2.5 s from half a second into a second: three 1 s
    // intervals, counted in the first, its time shared 0.5 + 1 + 1.
    TimeSeries one;
    // The request runs from 0.5 s to 3.0 s. Its end falls exactly on the start of a fourth
    // interval, which gets no time and is therefore not made.
    one.add(at(kDay0 + S / 2, 5 * S / 2), true);
    ASSERT_EQ(one.buckets().size(), 3u);
    EXPECT_EQ(one.intervalSeconds(), 1u);
    EXPECT_EQ(one.bucketStartUs(0), kDay0);
    EXPECT_EQ(one.buckets()[0].requests, 1u);
    EXPECT_EQ(one.buckets()[0].errors, 1u);
    EXPECT_EQ(one.buckets()[0].databaseUs, (uint64_t)S / 2);
    EXPECT_EQ(one.buckets()[1].databaseUs, (uint64_t)S);
    EXPECT_EQ(one.buckets()[2].databaseUs, (uint64_t)S);
    EXPECT_EQ(one.buckets()[1].requests + one.buckets()[2].requests, 0u);
}

TEST(TimeSeries, RequestsOnIntervalBoundaries) {
    // Intervals are half-open: a start at 10 s belongs to interval 1, one a microsecond earlier to
    // interval 0. A step passed to the constructor counts as given, so chosen() is false.
    TimeSeries s(10);
    s.add(at(kDay0), false);                  // the first instant of interval 0
    s.add(at(kDay0 + 10 * S - 1), false);     // its last
    s.add(at(kDay0 + 10 * S), false);         // the first of interval 1
    s.add(at(kDay0 + 5 * S, 10 * S), false);  // 5 s in each
    s.add(at(kDay0 + 15 * S, 5 * S), false);  // ends exactly where interval 2 starts: not in it
    ASSERT_EQ(s.buckets().size(), 2u);
    EXPECT_FALSE(s.chosen());
    EXPECT_FALSE(s.raised());
    // Interval 0 counts the starts at 0 s, at 10 s less 1 µs and at 5 s; interval 1 those at 10 s
    // and 15 s. A request is counted where it starts, even if its time is shared with the next
    // interval.
    EXPECT_EQ(s.buckets()[0].requests, 3u);
    EXPECT_EQ(s.buckets()[1].requests, 2u);
    EXPECT_EQ(s.buckets()[0].databaseUs, (uint64_t)(5 * S));
    // 5 s come from the request that began in interval 0, and 5 s from the one that runs from 15 s
    // to 20 s.
    EXPECT_EQ(s.buckets()[1].databaseUs, (uint64_t)(10 * S));
}

TEST(TimeSeries, IntervalsFollowTheTracesLocalClock) {
    // Days at -05:30 begin at 05:30 UTC: 04:00Z is the evening before.
    TimeSeries days(kDay);
    // 04:00Z is 22:30 on the 19th at -05:30, and 06:00Z is 00:30 on the 20th. Days cut at UTC
    // midnight would put both in one interval.
    days.add(at(kDay0 + 4 * 3600 * S, 0, -330), false);
    days.add(at(kDay0 + 6 * 3600 * S, 0, -330), false);
    ASSERT_EQ(days.buckets().size(), 2u);
    EXPECT_EQ(days.bucketStartUs(0), kDay0 - 86400 * S + 330 * 60 * S);
    EXPECT_EQ(localTime(days.bucketStartUs(0), -330, TimeForm::iso), "2026-12-19T00:00:00.000-05:30");
    EXPECT_EQ(localTime(days.bucketStartUs(1), -330, TimeForm::iso), "2026-12-20T00:00:00.000-05:30");

    // Hours at +05:45 begin at :15 UTC.
    TimeSeries hours(kHour);
    // 00:20Z is 06:05 at +05:45, so its hour starts at 06:00 local, which is 00:15Z. Cutting hours
    // on the UTC clock would give 05:45 local instead.
    hours.add(at(kDay0 + 20 * 60 * S, 0, 345), false);
    EXPECT_EQ(localTime(hours.bucketStartUs(0), 345, TimeForm::minute), "2026-12-20 06:00");
    EXPECT_EQ(hours.bucketStartUs(0), kDay0 + 15 * 60 * S);

    // A request at another offset is placed by its UTC time, and said.
    hours.add(at(kDay0 + 20 * 60 * S, 0, 60), false);
    // This is the same instant as the request before it, at +01:00. It shares that request's
    // interval and is counted as having another offset.
    EXPECT_EQ(hours.otherOffsets(), 1u);
    EXPECT_EQ(hours.buckets().size(), 1u);
}

TEST(TimeSeries, LocalTimesAndOffsets) {
    EXPECT_EQ(offsetText(0), "+00:00");
    EXPECT_EQ(offsetText(60), "+01:00");
    EXPECT_EQ(offsetText(-330), "-05:30");
    EXPECT_EQ(offsetText(345), "+05:45");
    EXPECT_EQ(localTime(kDay0 + 123000, 60, TimeForm::iso), "2026-12-20T01:00:00.123+01:00");
    EXPECT_EQ(localTime(kDay0 + 60 * S, -330, TimeForm::second), "2026-12-19 18:31:00");
    EXPECT_EQ(localTime(kDay0, -330, TimeForm::monthDay), "12-19");
    // One microsecond before the epoch must round down to the last millisecond of 1969. A division
    // that truncates towards zero would land in 1970.
    EXPECT_EQ(localTime(-1, 0, TimeForm::iso), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(localTime(0, -60, TimeForm::minute), "1969-12-31 23:00");
    // 2000 is a leap year although it is divisible by 100, because it is divisible by 400.
    EXPECT_EQ(localTime(951782400LL * S, 0, TimeForm::date), "2000-02-29");
    // Before the epoch, intervals still start on the local clock's steps.
    TimeSeries old(kMin);
    old.add(at(-90 * S, 0, -60), false);
    // The request is at 22:58:30 local, 3690 s before the local epoch. Rounding down gives 3720 s,
    // or 22:58:00; rounding towards zero would give 22:59:00, a start after the request itself.
    EXPECT_EQ(localTime(old.bucketStartUs(0), -60, TimeForm::second), "1969-12-31 22:58:00");
}

TEST(TimeSeries, SameResultWhateverTheOrderOfTheRequests) {
    std::vector<RequestTiming> requests;
    // 7919 and 300 have no common factor, so i * 7919 % 300 takes the values 0 to 299 once each in
    // a scrambled order. The starts are 37 s apart, and the durations grow with i up to 299 ms.
    for (int i = 0; i < 300; ++i)
        requests.push_back(at(kDay0 + (int64_t)(i * 7919 % 300) * 37 * S, (uint64_t)i * 1000, 60));
    TimeSeries forward, backward;
    for (const RequestTiming& t : requests) forward.add(t, false);
    std::reverse(requests.begin(), requests.end());
    for (const RequestTiming& t : requests) backward.add(t, false);
    EXPECT_EQ(forward.intervalSeconds(), backward.intervalSeconds());
    // The last start is 299 * 37 = 11063 s after the first. Steps of 60 s would need 185
    // intervals, so 300 s is chosen, with 37. Adding 299 ms covers the longest duration, and the 1
    // µs is taken off because a request's end is exclusive.
    EXPECT_EQ(forward.intervalSeconds(), chooseInterval(kDay0, kDay0 + 299 * 37 * S + 299 * 1000 - 1, 60, 120));
    ASSERT_EQ(forward.buckets().size(), backward.buckets().size());
    for (size_t i = 0; i < forward.buckets().size(); ++i) {
        EXPECT_EQ(forward.buckets()[i].requests, backward.buckets()[i].requests) << i;
        EXPECT_EQ(forward.buckets()[i].databaseUs, backward.buckets()[i].databaseUs) << i;
    }
    EXPECT_EQ(sum(forward, &TimeSeries::Bucket::requests), 300u);
}

TEST(TimeSeries, AGivenIntervalIsRaisedToStayBounded) {
    TimeSeries s(1);
    s.add(at(kDay0), false);
    s.add(at(kDay0 + 20000 * S), false);
    // The step doubles from 1 to 2 to 4 s, where 5001 intervals remain. The text below still names
    // the 1 s that was asked for, so a reader sees why the intervals differ.
    EXPECT_TRUE(s.raised());
    EXPECT_EQ(s.intervalSeconds(), 4u);  // 20001 and 10001 intervals are too many
    EXPECT_LE(s.buckets().size(), TimeSeries::kGivenIntervals);
    std::ostringstream text;
    writeTimeSeriesText(text, s);
    EXPECT_NE(text.str().find("--interval 1 s raised"), std::string::npos) << text.str();
}

TEST(TimeSeries, RenderersSayTheIntervalInTheTracesOffset) {
    TimeSeries s(kMin);
    // Minutes 0 to 9 and 21 to 29 get a request, 19 in total, which leaves a gap of 11 in 30
    // intervals. Minute 0 has an estimated time and minute 25 an error.
    for (int i = 0; i < 30; ++i)
        if (i < 10 || i > 20) s.add(at(kDay0 + 16 * 3600 * S + i * 60 * S, 2000, 60, i == 0), i == 25);
    std::ostringstream text, json, svg;
    writeTimeSeriesText(text, s);
    writeTimeSeriesJson(json, s);
    writeTimeSeriesSvg(svg, s);
    const std::string t = text.str();
    EXPECT_NE(t.find("per 1 min, times at UTC+01:00 (30 intervals; 1 of 19 requests with estimated times)"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("2026-12-20 17:00 "), std::string::npos) << t;
    EXPECT_NE(t.find("(11 empty intervals)"), std::string::npos) << t;
    // The first request is at 16:00 UTC, so this text would appear if a time were written on the
    // UTC clock.
    EXPECT_EQ(t.find("16:00"), std::string::npos) << t;

    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonValue::parse(json.str(), v, error)) << error;
    EXPECT_EQ(v.find("intervalSeconds")->count(), 60u);
    EXPECT_EQ(v.find("offset")->text(), "+01:00");
    const std::vector<JsonValue>& intervals = v.find("intervals")->items();
    ASSERT_EQ(intervals.size(), 30u);
    EXPECT_EQ(intervals[0].find("start")->text(), "2026-12-20T17:00:00.000+01:00");
    EXPECT_EQ(intervals[25].find("errors")->count(), 1u);
    // Minute 15 lies in the gap. The JSON lists it with zero requests, while the text folds the
    // whole gap into one line.
    EXPECT_EQ(intervals[15].find("requests")->count(), 0u);

    const std::string g = svg.str();
    EXPECT_EQ(g.find("<script"), std::string::npos);
    EXPECT_NE(g.find(">17:00</text>"), std::string::npos) << g;
    EXPECT_NE(g.find(">2026-12-20</text>"), std::string::npos) << g;
    EXPECT_NE(g.find("UTC+01:00"), std::string::npos);
    EXPECT_EQ(g.find(">16:"), std::string::npos) << g;
}

TEST(ConnectionLanes, KeepsTheFirstConnectionsAndBoundedDetail) {
    // Room for three connections, with at most 8 segments kept for a lane.
    ConnectionLanes lanes(3, 8);
    Request r;
    r.kind = "EXECUTE";
    auto connection = [](int k) {
        ConnectionInfo c;
        c.tag = "c" + std::to_string(k);
        c.database = "db" + std::to_string(k);
        c.place = Place{0, (uint64_t)k};
        return c;
    };
    // Connections 4, 3, 2 start first in the order fed; 0 and 1 come later
    // in the input but started earlier: they take the places of 4 and 3.
    for (int k : {4, 3, 2, 0, 1})
        lanes.request(connection(k), TracedProcess{7, "a.exe"}, r, std::string(), at(kDay0 + k * S, 1000, 60));
    Request failed = r;
    failed.failed = true;
    failed.code = -1;
    // With its first request connection 0 gets 101, far more than 8 segments can hold singly, so
    // neighbours have to share bins. The failed one in the middle shows whether an error stays
    // with its bin.
    for (int i = 0; i < 100; ++i)
        lanes.request(connection(0), TracedProcess{7, "a.exe"}, i == 50 ? failed : r, std::string(),
                      at(kDay0 + 10 * S + i * S, 1000, 60));
    lanes.request(connection(4), TracedProcess{7, "a.exe"}, r, std::string(), at(kDay0, 1000, 60));  // dropped for good
    const std::vector<const ConnectionLanes::Lane*> shown = lanes.lanes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]->tag, "c0");
    EXPECT_EQ(shown[1]->tag, "c1");
    EXPECT_EQ(shown[2]->tag, "c2");
    // Connections 3 and 4 are left out. The late request of 4, although it starts as early as
    // connection 0, neither brings it back nor counts it a second time.
    EXPECT_EQ(lanes.leftOut(), 2u);
    EXPECT_EQ(shown[0]->requests, 101u);
    EXPECT_EQ(shown[0]->errors, 1u);
    EXPECT_LE(shown[0]->segments.size(), 8u);
    // Joining bins must keep the totals: the requests of the segments add up to those of the lane.
    // A segment may pass its bin by the 1000 µs of a request that starts at the bin's end.
    uint64_t inSegments = 0, failedSegments = 0;
    for (const auto& kv : shown[0]->segments) {
        inSegments += kv.second.requests;
        failedSegments += kv.second.failed;
        EXPECT_LE(kv.second.endUs - kv.second.startUs, shown[0]->binUs + 1000);  // a bin's requests, no more
    }
    EXPECT_EQ(inSegments, 101u);
    EXPECT_EQ(failedSegments, 1u);  // the failed request marks its own bin only
    EXPECT_EQ(shown[0]->lastUs, kDay0 + 109 * S + 1000);

    std::ostringstream svg;
    writeConnectionLanesSvg(svg, lanes, 1252);
    const std::string g = svg.str();
    // The last request starts at 10 + 99 = 109 s, which is 01:01:49 on a clock that began at
    // 01:00:00.
    EXPECT_NE(g.find("from 2026-12-20 01:00:00 to 2026-12-20 01:01:49, times at UTC+01:00"), std::string::npos) << g;
    EXPECT_NE(g.find(">01:01:00</text>"), std::string::npos) << g;  // a tick on the local clock
    EXPECT_NE(g.find("2 more not shown"), std::string::npos);
    EXPECT_NE(g.find("c0 db0 (a.exe 7)"), std::string::npos);
    EXPECT_EQ(g.find("<script"), std::string::npos);
}

}  // namespace
