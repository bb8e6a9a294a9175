// Calendar texts of epoch microseconds at a fixed offset from UTC (days to
// a proleptic Gregorian date by the usual era arithmetic, so any year
// works), and the table of nice time steps.
#include "tools/tracereport/base/local_time.h"

#include <stdio.h>

namespace tracereport {

namespace {

// Turns epoch microseconds into local calendar texts and picks the time steps for a span.
// localTime() adds the offset, splits the sum into a day and the time within it, and has
// civilFromDays() make the date. niceStepFor() climbs from step to step through nextNiceStep(),
// and stepText() puts a step into words. Nothing here depends on the machine's time zone.
struct Civil {
    int64_t year;
    unsigned month, day;
};

// The date of a count of days since 1970-01-01.
Civil civilFromDays(int64_t z) {
    // Counts from 0000-03-01 instead: with years starting in March, the leap day comes last. Day 0
    // becomes 719468, which is era 4, year 369 of it, day 306, and so 1970-01-01.
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the next calendar year.
    return Civil{(int64_t)yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace

std::string offsetText(int32_t offsetMinutes) {
    // The sign is taken off first, so that -330 gives -05:30 and -30 still shows its minus as
    // -00:30.
    const int32_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char b[16];
    snprintf(b, sizeof b, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', (int)(a / 60), (int)(a % 60));
    return b;
}

std::string localTime(int64_t utcUs, int32_t offsetMinutes, TimeForm form) {
    const int64_t us = utcUs + (int64_t)offsetMinutes * 60000000;
    // Rounding down keeps inDay from 0 to below a day before 1970 too: -1 µs is day -1 at
    // 23:59:59.999.
    const int64_t day = floorDiv(us, 86400000000LL);
    const int64_t inDay = us - day * 86400000000LL;
    const Civil c = civilFromDays(day);
    const unsigned h = (unsigned)(inDay / 3600000000LL), mi = (unsigned)(inDay / 60000000 % 60),
                   s = (unsigned)(inDay / 1000000 % 60), ms = (unsigned)(inDay / 1000 % 1000);
    char b[64];
    switch (form) {
        case TimeForm::date: snprintf(b, sizeof b, "%04lld-%02u-%02u", (long long)c.year, c.month, c.day); break;
        case TimeForm::minute:
            snprintf(b, sizeof b, "%04lld-%02u-%02u %02u:%02u", (long long)c.year, c.month, c.day, h, mi);
            break;
        case TimeForm::second:
            snprintf(b, sizeof b, "%04lld-%02u-%02u %02u:%02u:%02u", (long long)c.year, c.month, c.day, h, mi, s);
            break;
        case TimeForm::clock: snprintf(b, sizeof b, "%02u:%02u", h, mi); break;
        case TimeForm::clockSecond: snprintf(b, sizeof b, "%02u:%02u:%02u", h, mi, s); break;
        case TimeForm::monthDay: snprintf(b, sizeof b, "%02u-%02u", c.month, c.day); break;
        case TimeForm::iso:
            snprintf(b, sizeof b, "%04lld-%02u-%02uT%02u:%02u:%02u.%03u%s", (long long)c.year, c.month, c.day, h, mi, s,
                     ms, offsetText(offsetMinutes).c_str());
            break;
    }
    return b;
}

const std::vector<uint64_t>& niceSteps() {
    static const std::vector<uint64_t> steps = {1, 5, 10, 30, 60, 300, 900, 3600, 21600, 86400, 604800, 2419200};
    return steps;
}

// Steps that are no multiple are passed over: 45 skips 60 and 300 and gives 900. The argument must
// not be 0, as it divides.
uint64_t nextNiceStep(uint64_t seconds) {
    for (uint64_t s : niceSteps())
        if (s > seconds && s % seconds == 0) return s;
    return seconds * 2;
}

std::string stepText(uint64_t seconds) {
    struct Unit {
        uint64_t seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {{86400, "day", "days"}, {3600, "h", "h"}, {60, "min", "min"}, {1, "s", "s"}};
    for (const Unit& u : units)
        if (seconds >= u.seconds && seconds % u.seconds == 0) {
            const uint64_t n = seconds / u.seconds;
            return std::to_string(n) + " " + (n == 1 ? u.one : u.many);
        }
    // Reached only for 0, since the unit of 1 s takes every other count.
    return std::to_string(seconds) + " s";
}

// Counts the steps rounded up, a begun one as whole. An hour in at most 100 steps passes 1, 5, 10
// and 30 s (120 steps) and ends at 60 s. A zero for either bound is taken as 1, as no nonempty
// span fits into 0 steps and a step of 0 would divide by zero.
uint64_t niceStepFor(uint64_t spanUs, size_t maxSteps, uint64_t minSeconds) {
    if (maxSteps == 0) maxSteps = 1;
    uint64_t step = minSeconds == 0 ? 1 : minSeconds;
    while ((spanUs + step * 1000000 - 1) / (step * 1000000) > maxSteps) step = nextNiceStep(step);
    return step;
}

}  // namespace tracereport
