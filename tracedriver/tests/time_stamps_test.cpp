// The time stamps of [QVTRACE] TimeStamps=1: each traced request's line
// "^ AT <local time with its offset> <N> MicroSeconds" behind its time
// piece, and once per session "^ PROCESS <pid> <program>" behind the first;
// with the clock, the counter, the time zone and the program's path answered
// by the test (testbed/support/clock_answers.h), compared byte for byte.
// Off, the driver reads none of them.
#include <string.h>

#include <string>

#include "testbed/support/clock_answers.h"
#include "tracedriver/tests/harness.h"
#include "tracedriver/tests/trace_writer.h"

namespace {

// At this frequency ten counts make one microsecond, so the tests derive N by dividing the
// difference of two readings by ten and rounding down: 12340 counts give 1234, 9 counts give 0.
const int64_t kFrequency = 10000000;  // Wine's counter: 100 ns a count
// The biases are minutes to add to local time to get UTC: the general one, the one for standard
// time and the one for daylight time, then which of the two applies. Here -60 + 0 gives +01:00.
const ZoneAnswer kBerlinWinter = {-60, 0, -60, TIME_ZONE_ID_STANDARD};
// The same zone with daylight time in force: -60 + -60 = -120 minutes, shown as +02:00.
const ZoneAnswer kBerlinSummer = {-60, 0, -60, TIME_ZONE_ID_DAYLIGHT};

// Fixture that turns the stamps on and replaces what they are made of. The answers for clock,
// counter and ticks are lists handed out one value per reading; when a list runs out its last
// value stays, which is why a test with several requests can give a single clock value and expect
// the same stamp each time.
class TimeStamps : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Clears answers and read counts left by an earlier test; it must come before the defaults
        // below, which it would otherwise wipe out.
        resetClockAnswers();
        forwardClockRows();
        setProfile("TimeStamps", 1);
        answerTimeZone(kBerlinWinter);
        // One value means both readings of a request are equal, so the duration is 0 microseconds
        // unless a test gives its own pair.
        answerCounter({0}, kFrequency);
        answerProgramPath("C:\\apps\\sample.exe");
    }
    // The base class is torn down first, so the answers stay in place until it has finished.
    void TearDown() override {
        DriverTest::TearDown();
        resetClockAnswers();
    }

    // Builds the expected stamp line. The opener starts a new line with the block's tag, and the
    // micro text is passed ready-made so that a test states the exact digits it expects.
    static std::string at(const DbiCallBlock* b, const std::string& time, const std::string& micro) {
        return opener(b) + "^ AT " + time + " " + micro + " MicroSeconds";
    }
    // The driver runs inside the test's own process here, so the expected id is the test's own.
    // The name defaults to the base name of the path answered in SetUp.
    static std::string process(const DbiCallBlock* b, const std::string& name = "sample.exe") {
        return opener(b) + "^ PROCESS " + std::to_string(GetCurrentProcessId()) + " " + name;
    }
    // A session started by a request that writes nothing (so no stamp yet),
    // and the trace offset behind it.
    DbiCallBlock* quietlyStarted() {
        DbiCallBlock* b = newBlock();
        // This request starts the session, so the profile settings are read now: a test must
        // change them before calling this helper. The session's first stamp, and with it the
        // process line, is still to come.
        call(b, 10);  // DBI_INDEX_INFO: no description, no record
        // The banner lies before this offset, so expectations built on written() don't include it.
        mark_ = traceSize();
        return b;
    }
    std::string written() const { return traceFrom(mark_); }
    // Tests move this forward themselves to leave out requests that merely prepare the case.
    size_t mark_ = 0;
};

TEST_F(TimeStamps, ASessionWithEveryRequestStampedByteForByte) {
    // With the names on, each request also shows its command's name, even request 10, which
    // otherwise writes nothing.
    setProfile("ShowDBINames", 1);
    DbiCallBlock* b = newBlock();
    // The scripted driver's answers: three affected rows, and a COMMIT that fails with return code
    // 942, so that lines written after a stamp (the row count, the error) are covered too.
    onRequest([](DbiCallBlock* block) {
        block->errorCode = 0;
        if (block->command == DBI_GET_AFFECTED_ROWS) block->resultValue = 3;
        if (block->command == DBI_COMMIT) {
            block->errorCode = -1;
            block->driverReturnCode = 942;
            strcpy(block->errorText, "ORA-00942: table or view does not exist");
        }
    });
    char statement[] = "SELECT name FROM emp";
    // Two readings for each of the five timed requests: 2, 0, 45, 1 and 17 milliseconds. Request
    // 10 takes none; if it did, all later pairs would shift.
    setTicks({100, 102, 200, 200, 300, 345, 400, 401, 500, 517});
    // One UTC value per stamped request. The first three fall in minute 16:47 and the last two in
    // 16:48, which makes the two readings of the time zone counted at the end.
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123), fileTimeOf(2026, 12, 20, 16, 47, 9, 130),
                 fileTimeOf(2026, 12, 20, 16, 47, 10, 0), fileTimeOf(2026, 12, 20, 16, 48, 0, 999),
                 fileTimeOf(2026, 12, 20, 16, 48, 1, 5)});
    // Pairs around each call, at ten counts a microsecond: 12340 counts give 1234, 9 give 0,
    // 450000 give 45000, 10000 give 1000, and 170001 give 17000 with the rest dropped. They
    // deliberately differ from the ticks, so that a mix-up of the two sources would show.
    answerCounter({1000, 13340, 20000, 20009, 30000, 480000, 500000, 510000, 600000, 770001}, kFrequency);

    call(b, DBI_CURSOR_CONNECT);
    b->requestText = statement;
    call(b, DBI_PREPARE);
    b->requestText = nullptr;
    call(b, 10);  // no record, no time, no stamp
    call(b, DBI_GET_AFFECTED_ROWS);
    call(b, DBI_COMMIT);
    b->errorCode = 0;
    call(b, DBI_SHUTDOWN_INTERFACE);

    // The order within a request is record, name, time, stamp, and then what the result adds, such
    // as the row count or the error. The process line follows the first stamp alone. GET AFFECTED
    // ROWS has an opener of its own, as has each record here.
    const std::string expected =
        banner() + opener(b) + "OPEN CURSOR:(DBI_CURSOR_CONNECT) (2 MilliSeconds)" +
        at(b, "2026-12-20T17:47:09.123+01:00", "1234") + process(b) + opener(b) + "PREPARE:" + opener(b) +
        "SELECT name FROM emp(DBI_PREPARE) (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.130+01:00", "0") + opener(b) +
        "(DBI_INDEX_INFO)" + opener(b) + "GET AFFECTED ROWS:(DBI_GET_AFFECTED_ROWS) (45 MilliSeconds)" +
        at(b, "2026-12-20T17:47:10.000+01:00", "45000") + opener(b) + "^ 3 Rows Affected " + opener(b) +
        "COMMIT:(DBI_COMMIT) (1 MilliSeconds)" + at(b, "2026-12-20T17:48:00.999+01:00", "1000") + opener(b) +
        "\r\n Error -1 (rc 942) : ORA-00942: table or view does not exist" + opener(b) +
        "SHUTDOWN DATABASE INTERFACE:(DBI_SHUTDOWN_INTERFACE) (17 MilliSeconds)" +
        at(b, "2026-12-20T17:48:01.005+01:00", "17000");
    EXPECT_EQ(expected, trace());
    // One reading of the clock and two of the counter per stamped request;
    // the frequency once; the time zone once a minute.
    EXPECT_EQ(5, clockReads());
    EXPECT_EQ(10, counterReads());
    EXPECT_EQ(1, frequencyReads());
    EXPECT_EQ(2, zoneReads());
}

// The callback runs while the request is inside the called driver, so the counts it takes there
// separate the readings before the call from those after it.
TEST_F(TimeStamps, TheClockIsReadRightBeforeTheCallAndTheCounterAroundIt) {
    DbiCallBlock* b = quietlyStarted();
    int clockDuring = -1, counterDuring = -1;
    std::string seen;
    onRequest([&](DbiCallBlock*) {
        clockDuring = clockReads();
        counterDuring = counterReads();
        seen = written();
    });
    call(b, DBI_COMMIT);
    EXPECT_EQ(1, clockDuring);
    // One reading of the counter before the call; the second, which closes the duration, comes
    // after it and is seen in the total of two below.
    EXPECT_EQ(1, counterDuring);
    EXPECT_EQ(2, counterReads());
    EXPECT_EQ(opener(b) + "COMMIT:", seen);  // the stamp follows the call
}

TEST_F(TimeStamps, OffNothingOfTheClockIsReadAndTheTraceIsAsEver) {
    // Set before the block's first request, because the session reads its settings when it starts.
    setProfile("TimeStamps", 0);
    DbiCallBlock* b = newBlock();
    call(b, DBI_CURSOR_CONNECT);
    call(b, DBI_COMMIT);
    call(b, DBI_SHUTDOWN_INTERFACE);
    EXPECT_EQ(banner() + opener(b) + "OPEN CURSOR: (0 MilliSeconds)" + opener(b) + "COMMIT: (0 MilliSeconds)" +
                  opener(b) + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)",
              trace());
    // Zero for all four sources, the frequency and the zone included: a session without stamps
    // does not even prepare for them.
    EXPECT_EQ(0, clockReads());
    EXPECT_EQ(0, counterReads());
    EXPECT_EQ(0, frequencyReads());
    EXPECT_EQ(0, zoneReads());
}

TEST_F(TimeStamps, WithoutTimingTheStampStandsWhereTheTimeWouldAndAnyNonZeroValueTurnsThemOn) {
    // Takes the "(0 MilliSeconds)" piece away, so the stamp follows the record directly. The
    // microseconds don't depend on this setting: 70 counts still give 7.
    setProfile("TIMING", 0);
    // A negative value stands for any setting other than 1 and 0.
    setProfile("TimeStamps", -1);
    DbiCallBlock* b = quietlyStarted();
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    answerCounter({0, 70}, kFrequency);
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT:" + at(b, "2026-12-20T17:47:09.123+01:00", "7") + process(b), written());
}

// A piece that continues the line written last (the interface name of a
// request without a record, the time of one whose record is empty, a blob's
// length) never continues a stamp: it stands on a line of the tag of its own,
// as it does when another writer wrote in between.
TEST_F(TimeStamps, NothingContinuesAStampLine) {
    // Leaves the bind request without a record, so its time piece has nothing of its own to
    // continue and would join the line written last, here a stamp.
    setProfile("ShowBindings", 0);
    DbiCallBlock* b = quietlyStarted();
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    // Static because the block's result carries the address of the length, not the length, and the
    // tracer reads through it after the callback has returned.
    static int32_t length = 77;
    onRequest([](DbiCallBlock* block) {
        if (block->command == DBI_READ_BLOB) block->resultValue = (int32_t)(uintptr_t)&length;
    });
    // Uses up the session's process line, so that the mark set next leaves just stamps to look at.
    call(b, DBI_COMMIT);
    mark_ = traceSize();
    call(b, DBI_BIND_FOR_INPUT_PARMS);  // no record without ShowBindings; its time and stamp still come
    call(b, DBI_READ_BLOB);
    const std::string stamp = at(b, "2026-12-20T17:47:09.123+01:00", "0");
    const std::string blob = opener(b) + "BLOB READ: COLUMN= TABLE= CLAUSE= (0 MilliSeconds)";
    // Two pieces are put on lines of their own here: the bind's time, which comes after the stamp
    // of the COMMIT, and the blob's length, which comes after the stamp of its own request. The
    // blob's time still continues its record, since no stamp lies between them.
    EXPECT_EQ(opener(b) + " (0 MilliSeconds)" + stamp + blob + stamp + opener(b) + " LENGTH=77", written());

    // With names (a session of its own: the settings are read at its start).
    setProfile("ShowDBINames", 1);
    // The first session keeps the settings it started with, so the changed one needs a new block
    // and a new session.
    DbiCallBlock* c = quietlyStarted();
    call(c, DBI_COMMIT);
    mark_ = traceSize();
    call(c, 10);
    call(c, DBI_BIND_FOR_INPUT_PARMS);
    // The first name gets an opener because a stamp was written last. The second name and its time
    // then continue that line, since what stands before them is a name and not a stamp. Request 10
    // still has no time and no stamp.
    EXPECT_EQ(opener(c) + "(DBI_INDEX_INFO)" + "(DBI_BIND_FOR_INPUT_PARMS) (0 MilliSeconds)" +
                  at(c, "2026-12-20T17:47:09.123+01:00", "0"),
              written());
}

// ---- the wall-clock time and its offset ----

struct ClockCase {
    // Becomes part of the test's name, for which GoogleTest needs unique names of letters, digits
    // and underscores.
    const char* name;
    // UTC as a file time, in units of 100 nanoseconds.
    uint64_t utc;
    ZoneAnswer zone;
    const char* shown;
};

// Derives from the fixture so that each case starts with SetUp's answers and replaces just the
// zone and the clock.
class ClockCases : public TimeStamps, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockCases, ShowTheLocalTimeWithItsOffset) {
    DbiCallBlock* b = quietlyStarted();
    // Setting the zone after the session has started is early enough: it is read for a stamp, and
    // the quiet start writes none.
    answerTimeZone(GetParam().zone);
    answerClock({GetParam().utc});
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, GetParam().shown, "0") + process(b), written());
}

// The offset is the negated sum of the general bias and the one in force. Minus4Daylight: 300 - 60
// = 240 minutes, so 03:30 UTC on July 1 becomes 23:30 on June 30 with -04:00. StandardBiasCounts:
// 0 - 60 gives +01:00, so the standard bias must not be dropped. Other cases carry the shift over
// a day, a year and the ends of February. A bias of a whole day is refused, and the time then
// stays UTC with +00:00.
INSTANTIATE_TEST_SUITE_P(Zones, ClockCases,
                         ::testing::Values(ClockCase{"Plus1",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 123),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-20T17:47:09.123+01:00"},
                                           ClockCase{"Utc",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 0),
                                                     {0, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-20T16:47:09.000+00:00"},
                                           ClockCase{"Minus5",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 999),
                                                     {300, 0, -60, TIME_ZONE_ID_STANDARD},
                                                     "2026-12-20T11:47:09.999-05:00"},
                                           ClockCase{"Minus4Daylight",
                                                     fileTimeOf(2026, 7, 1, 3, 30, 0, 500),
                                                     {300, 0, -60, TIME_ZONE_ID_DAYLIGHT},
                                                     "2026-06-30T23:30:00.500-04:00"},
                                           ClockCase{"Plus2Daylight",
                                                     fileTimeOf(2026, 7, 1, 10, 0, 0, 0),
                                                     {-60, 0, -60, TIME_ZONE_ID_DAYLIGHT},
                                                     "2026-07-01T12:00:00.000+02:00"},
                                           ClockCase{"PlusHalfHour",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 1),
                                                     {-330, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-20T22:17:09.001+05:30"},
                                           ClockCase{"MinusHalfHour",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 1),
                                                     {210, 0, -60, TIME_ZONE_ID_STANDARD},
                                                     "2026-12-20T13:17:09.001-03:30"},
                                           ClockCase{"MinusHalfHourDaylight",
                                                     fileTimeOf(2026, 7, 1, 0, 15, 0, 0),
                                                     {210, 0, -60, TIME_ZONE_ID_DAYLIGHT},
                                                     "2026-06-30T21:45:00.000-02:30"},
                                           ClockCase{"Plus545",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 123),
                                                     {-345, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-20T22:32:09.123+05:45"},
                                           ClockCase{"Plus14",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 123),
                                                     {-840, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-21T06:47:09.123+14:00"},
                                           ClockCase{"StandardBiasCounts",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 123),
                                                     {0, -60, -120, TIME_ZONE_ID_STANDARD},
                                                     "2026-12-20T17:47:09.123+01:00"},
                                           ClockCase{"IntoTheNewYear",
                                                     fileTimeOf(2026, 12, 31, 23, 59, 59, 999),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2027-01-01T00:59:59.999+01:00"},
                                           ClockCase{"BackIntoTheOldYear",
                                                     fileTimeOf(2027, 1, 1, 0, 0, 0, 0),
                                                     {300, 0, -60, TIME_ZONE_ID_STANDARD},
                                                     "2026-12-31T19:00:00.000-05:00"},
                                           ClockCase{"AtMidnight",
                                                     fileTimeOf(2026, 12, 20, 23, 0, 0, 0),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-21T00:00:00.000+01:00"},
                                           ClockCase{"LeapDay",
                                                     fileTimeOf(2028, 2, 28, 23, 30, 0, 0),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2028-02-29T00:30:00.000+01:00"},
                                           ClockCase{"NoLeapDayIn2100",
                                                     fileTimeOf(2100, 2, 28, 23, 30, 0, 0),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2100-03-01T00:30:00.000+01:00"},
                                           ClockCase{"LeapDayIn2000",
                                                     fileTimeOf(2000, 2, 28, 23, 30, 0, 0),
                                                     {-60, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2000-02-29T00:30:00.000+01:00"},
                                           ClockCase{"BiasBeyondADayIsNoOffset",
                                                     fileTimeOf(2026, 12, 20, 16, 47, 9, 123),
                                                     {-1440, 0, 0, TIME_ZONE_ID_UNKNOWN},
                                                     "2026-12-20T16:47:09.123+00:00"}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST_F(TimeStamps, TheOffsetIsAskedOnceAMinuteSoADaylightChangeShowsAtItsMinute) {
    DbiCallBlock* b = quietlyStarted();
    // The first two values are the first and the last millisecond of one minute, the third is the
    // start of the next.
    answerClock({fileTimeOf(2026, 3, 29, 0, 59, 0, 0), fileTimeOf(2026, 3, 29, 0, 59, 59, 999),
                 fileTimeOf(2026, 3, 29, 1, 0, 0, 0)});
    call(b, DBI_COMMIT);
    // Changed before the second request on purpose: that request still shows +01:00, because the
    // offset read for minute 00:59 is kept. The third, at 01:00 UTC, asks again and jumps from
    // 01:59 to 03:00 local time.
    answerTimeZone(kBerlinSummer);  // the change at 01:00 UTC
    call(b, DBI_COMMIT);
    EXPECT_EQ(1, zoneReads());
    call(b, DBI_COMMIT);
    EXPECT_EQ(2, zoneReads());
    const std::string commit = opener(b) + "COMMIT: (0 MilliSeconds)";
    EXPECT_EQ(commit + at(b, "2026-03-29T01:59:00.000+01:00", "0") + process(b) + commit +
                  at(b, "2026-03-29T01:59:59.999+01:00", "0") + commit + at(b, "2026-03-29T03:00:00.000+02:00", "0"),
              written());
}

TEST_F(TimeStamps, WithoutTheTimeZoneTheTimeIsUtcAndTheZoneIsAskedAgain) {
    DbiCallBlock* b = quietlyStarted();
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123), fileTimeOf(2026, 12, 20, 16, 47, 9, 200)});
    // Fails the first reading of the zone and lets the later ones through.
    planFaults(FaultMode::kOnce, 1, "GetTimeZoneInformation");
    call(b, DBI_COMMIT);
    call(b, DBI_COMMIT);
    EXPECT_EQ(1, faultFailures("GetTimeZoneInformation"));
    // Both requests lie in the same minute, yet the second shows +01:00: a failed reading is not
    // kept for the minute as a good one is. Time and offset change together, so each stamp still
    // names the right instant.
    const std::string commit = opener(b) + "COMMIT: (0 MilliSeconds)";
    EXPECT_EQ(commit + at(b, "2026-12-20T16:47:09.123+00:00", "0") + process(b) + commit +
                  at(b, "2026-12-20T17:47:09.200+01:00", "0"),
              written());
}

// ---- the duration ----

struct DurationCase {
    // One pair of counter readings with its frequency, and the microseconds expected as text.
    const char* name;
    int64_t frequency;
    int64_t before;
    int64_t after;
    const char* micro;
};

class Durations : public TimeStamps, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(Durations, AreTheCountersMicroseconds) {
    DbiCallBlock* b = quietlyStarted();
    // The clock stands still, so a duration taken from it instead of the counter would be 0 and
    // fail the cases with a longer one.
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    answerCounter({GetParam().before, GetParam().after}, GetParam().frequency);
    call(b, DBI_COMMIT);
    EXPECT_EQ(
        opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.123+01:00", GetParam().micro) + process(b),
        written());
}

// The result is counts * 1000000 / frequency, rounded down: 1234 counts at 3579545 give 344. A
// counter that runs backwards gives 0, not a negative or huge number. In Long, multiplying all the
// counts by 1000000 first would overflow 64 bits although the result fits, so whole seconds and
// the rest have to be converted apart or in a wider type.
INSTANTIATE_TEST_SUITE_P(Counters, Durations,
                         ::testing::Values(DurationCase{"Wine", 10000000, 1000, 13340, "1234"},
                                           DurationCase{"RoundedDown", 10000000, 0, 9, "0"},
                                           DurationCase{"PmTimerOneSecond", 3579545, 7, 3579552, "1000000"},
                                           DurationCase{"PmTimerPart", 3579545, 0, 1234, "344"},
                                           DurationCase{"SlowCounter", 1000, 0, 1, "1000"},
                                           DurationCase{"Backwards", 10000000, 5000, 4000, "0"},
                                           DurationCase{"TenDays", 10000000, 0, 8640000000000, "864000000000"},
                                           DurationCase{"Long", 10000000, 0, 4611686018427387904, "461168601842738790"},
                                           DurationCase{"Longest", 1, 0, 4294967296000, "4294967296000000000"}),
                         [](const ::testing::TestParamInfo<DurationCase>& info) {
                             return std::string(info.param.name);
                         });

// Without a counter (its frequency or a reading fails) the duration comes
// from a second reading of the clock.
TEST_F(TimeStamps, WithoutACounterTheDurationIsTheClocks) {
    // A session of its own for each failure, so the process line is expected in both rounds.
    for (const char* failing : {"QueryPerformanceFrequency", "QueryPerformanceCounter"}) {
        SCOPED_TRACE(failing);
        DbiCallBlock* b = quietlyStarted();
        // Sets the read counts back so that each round can expect exactly two clock readings. It
        // also drops the answers from SetUp, so the zone and the path are given again below.
        resetClockAnswers();
        answerTimeZone(kBerlinWinter);
        answerProgramPath("C:\\apps\\sample.exe");
        // If the counter were used, 5 counts would show as 0 microseconds, so the expected number
        // can come from the clock alone.
        answerCounter({0, 5}, kFrequency);
        // The second reading is 12345678 units of 100 nanoseconds later, which is 1234567
        // microseconds with the rest dropped.
        answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123), fileTimeOf(2026, 12, 20, 16, 47, 9, 123) + 12345678});
        // The frequency fails at its first reading. The counter fails at its second, the one after
        // the call, so the duration must fall back to the clock even when the failure shows that
        // late; the clock reading from before the call serves as the start.
        planFaults(FaultMode::kOnce, strcmp(failing, "QueryPerformanceCounter") == 0 ? 2 : 1, failing);
        call(b, DBI_COMMIT);
        EXPECT_EQ(1, faultFailures(failing));
        EXPECT_EQ(2, clockReads());
        EXPECT_EQ(
            opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.123+01:00", "1234567") + process(b),
            written());
        // Ends this session before the next round plans its own failure.
        shutdown(b);
    }
}

// ---- the process line ----

struct ProgramCase {
    // Becomes part of the test's name. The two strings below are std::string since some cases
    // build theirs at run time.
    const char* name;
    std::string path;
    std::string shown;
};

class ProgramNames : public TimeStamps, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramNames, AreTheBaseNameOfTheProgramsPath) {
    // Answered before the session starts, so the path is in place whenever the driver asks for it.
    answerProgramPath(GetParam().path);
    DbiCallBlock* b = quietlyStarted();
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.123+01:00", "0") +
                  process(b, GetParam().shown),
              written());
}

// Both kinds of slash end a folder, and a path without one is the name itself. LongerThanMaxPath
// has 412 characters, more than MAX_PATH, so a buffer of that size would cut off the name at its
// end. LongestName has 251 + 4 = 255 characters and must come out whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramNames,
    ::testing::Values(ProgramCase{"WithBlanks", "C:\\Program Files\\Order Entry\\order entry.exe", "order entry.exe"},
                      ProgramCase{"NoFolder", "sample.exe", "sample.exe"},
                      ProgramCase{"Slashes", "C:/apps/tools/run.exe", "run.exe"},
                      ProgramCase{"UncPath", "\\\\server\\share\\app.exe", "app.exe"},
                      ProgramCase{"LongerThanMaxPath", "C:\\" + std::string(400, 'd') + "\\deep.exe", "deep.exe"},
                      ProgramCase{"LongestName", "C:\\apps\\" + std::string(251, 'n') + ".exe",
                                  std::string(251, 'n') + ".exe"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

TEST_F(TimeStamps, AProgramNameWhoseTrailByteIsABackslashStaysWhole) {
    // In a code page without double-byte characters, 0x5C is a separator wherever it stands, so
    // the expectation below would not hold.
    if (GetACP() != 932) GTEST_SKIP() << "double-byte code page only";
    // 0x95 0x5C is one character (a trail byte 0x5C), not a folder's end.
    answerProgramPath("C:\\apps\\\x95\x5C\x8E\x9A.exe");
    DbiCallBlock* b = quietlyStarted();
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    call(b, DBI_COMMIT);
    // A byte-wise search for the last backslash would stop inside the first character and leave
    // just the last two bytes and the extension. The name has to be found by stepping over whole
    // characters.
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.123+01:00", "0") +
                  process(b, "\x95\x5C\x8E\x9A.exe"),
              written());
}

TEST_F(TimeStamps, WithoutTheProgramsPathOrMemoryForItTheProcessLineStillComes) {
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    // The path unknown: the process id alone, the name empty.
    DbiCallBlock* a = quietlyStarted();
    // The line keeps its form when the path can't be read: the blank behind the process id stays
    // and nothing follows it.
    planFaults(FaultMode::kOnce, 1, "GetModuleFileNameA");
    call(a, DBI_COMMIT);
    EXPECT_EQ(1, faultFailures("GetModuleFileNameA"));
    EXPECT_EQ(opener(a) + "COMMIT: (0 MilliSeconds)" + at(a, "2026-12-20T17:47:09.123+01:00", "0") + process(a, ""),
              written());
    // No memory for the long path's buffer: a path of MAX_PATH on the stack.
    DbiCallBlock* b = quietlyStarted();
    // From its first call on, each allocation by jkAlloc fails while the request runs. The path
    // answered in SetUp is short enough for the stack buffer, so the name still comes out whole.
    planFaults(FaultMode::kFromThereOn, 1, "jkAlloc");
    call(b, DBI_COMMIT);
    // Lifted before the shutdowns, so that the sessions end under normal conditions.
    clearFaults();
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + at(b, "2026-12-20T17:47:09.123+01:00", "0") + process(b),
              written());
    shutdown(a);
    shutdown(b);
    // Checked after both sessions have ended: neither failure may leave memory behind.
    EXPECT_EQ(0, jkTestOutstanding());
}

// Two sessions take turns in one process, and one of them ends and starts again on its block. Each
// session gets the process line once, so neither a flag for the process nor one for the block's
// address would give this trace.
TEST_F(TimeStamps, TheProcessLineComesOncePerSessionBehindItsFirstStamp) {
    answerClock({fileTimeOf(2026, 12, 20, 16, 47, 9, 123)});
    const std::string stamp = "^ AT 2026-12-20T17:47:09.123+01:00 0 MicroSeconds";
    DbiCallBlock* a = newBlock();
    DbiCallBlock* b = newBlock();
    call(a, DBI_CURSOR_CONNECT);
    call(b, DBI_CURSOR_CONNECT);
    call(a, DBI_COMMIT);
    call(b, DBI_COMMIT);
    shutdown(a);
    call(a, DBI_CURSOR_CONNECT);  // a new session on the same block
    call(a, DBI_COMMIT);
    // The lines of both blocks are mixed in the file. They are picked out by tag, so the expected
    // lines below start with the tag and have no line break.
    const std::string ta = tag(a), tb = tag(b), pid = std::to_string(GetCurrentProcessId());
    const std::vector<std::string> expectedA = {ta + "OPEN CURSOR: (0 MilliSeconds)",
                                                ta + stamp,
                                                ta + "^ PROCESS " + pid + " sample.exe",
                                                ta + "COMMIT: (0 MilliSeconds)",
                                                ta + stamp,
                                                ta + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)",
                                                ta + stamp,
                                                ta + "OPEN CURSOR: (0 MilliSeconds)",
                                                ta + stamp,
                                                ta + "^ PROCESS " + pid + " sample.exe",
                                                ta + "COMMIT: (0 MilliSeconds)",
                                                ta + stamp};
    const std::vector<std::string> expectedB = {tb + "OPEN CURSOR: (0 MilliSeconds)", tb + stamp,
                                                tb + "^ PROCESS " + pid + " sample.exe",
                                                tb + "COMMIT: (0 MilliSeconds)", tb + stamp};
    EXPECT_EQ(expectedA, connectionLines(trace(), ta));
    EXPECT_EQ(expectedB, connectionLines(trace(), tb));
}

// Several processes, each with connections on threads of its own, on one
// trace file: every connection's stamps and its one process line are lines
// of its own tag, in its order, and the process line names its process.
TEST_F(TimeStamps, ManyWritersOnOneFileKeepTheirStampsOnTheirOwnLines) {
    // Makes 3 * 2 = 6 connections, each with 1 + 60 + 1 = 62 stamped requests and one process
    // line.
    const int kProcesses = 3, kThreads = 2, kRequests = 60;
    std::vector<PROCESS_INFORMATION> children;
    WriterOptions options;
    options.threads = kThreads;
    options.requests = kRequests;
    // The writers run by a clock that stands still, so one stamp text fits all their requests.
    options.timeStamps = true;
    ASSERT_TRUE(startTraceWriters(tracePath(), 0, kProcesses, options, &children));
    // The wait is handed the list of children itself, so the ids needed for the process lines are
    // copied out first.
    std::vector<DWORD> ids;
    for (const PROCESS_INFORMATION& pi : children) ids.push_back(pi.dwProcessId);
    EXPECT_EQ(0, awaitTraceWriters(&children, 120000));

    const std::string all = trace();
    const std::string stamp = "^ AT 2026-12-20T17:47:09.123+01:00 0 MicroSeconds";
    size_t expected = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            // The block lies in the child's memory at a fixed address and does not exist here; the
            // address alone serves to form the tag.
            const std::string tb = tag(reinterpret_cast<const DbiCallBlock*>(blockAddress(p, t)));
            // The writers answer no program path, so their process lines show the name of their
            // own executable.
            std::vector<std::string> lines = {tb + "OPEN CURSOR: (0 MilliSeconds)", tb + stamp,
                                              tb + "^ PROCESS " + std::to_string(ids[p]) + " trace_writer.exe"};
            for (int r = 0; r < kRequests; ++r) {
                lines.push_back(tb + "COMMIT: (0 MilliSeconds)");
                lines.push_back(tb + stamp);
            }
            lines.push_back(tb + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)");
            lines.push_back(tb + stamp);
            EXPECT_EQ(lines, connectionLines(all, tb)) << "process " << p << " thread " << t;
            // Adds up the size the whole file should have: two characters of line break before
            // each line, and below one banner per connection.
            for (const std::string& line : lines) expected += 2 + line.size();
            expected += banner().size();
        }
    // Comparing by tag passes over anything that carries no expected tag. The total size closes
    // that gap: a stray, doubled or lost piece changes it even when each connection's own lines
    // look right.
    EXPECT_EQ(expected, foldTimeLines(all).size());
}

}  // namespace
