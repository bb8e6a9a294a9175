// Times of the exports as the trace's own clock shows them: microseconds
// since the Unix epoch (UTC) with the trace's offset from UTC, turned into
// calendar texts here, never by a viewer's time zone. And the steps that
// time axes and intervals are made of (1 s, 5 s, ... 1 day, ...).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace tracereport {

// a / b rounded towards minus infinity (b > 0).
inline int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

enum class TimeForm {
    date,         // 2026-12-20
    minute,       // 2026-12-20 17:45
    second,       // 2026-12-20 17:45:09
    clock,        // 17:45
    clockSecond,  // 17:45:09
    monthDay,     // 12-20
    iso,          // 2026-12-20T17:45:09.123+01:00
};

// The local time of utcUs at offsetMinutes from UTC, in the form asked.
std::string localTime(int64_t utcUs, int32_t offsetMinutes, TimeForm form);
// An offset as ISO 8601 writes it: +01:00, -05:30, +00:00.
std::string offsetText(int32_t offsetMinutes);

// The nice steps of time in seconds, each a whole multiple of the one
// before: 1 s, 5 s, 10 s, 30 s, 1 min, 5 min, 15 min, 1 h, 6 h, 1 day,
// 7 days, 28 days; beyond, each twice the last.
const std::vector<uint64_t>& niceSteps();
// The nice step after this one (a multiple of it).
uint64_t nextNiceStep(uint64_t seconds);
// A step in words: "1 s", "5 min", "6 h", "1 day", "7 days"; other counts
// of seconds as the largest unit that divides them ("90 s", "2 h").
std::string stepText(uint64_t seconds);
// The first step from minSeconds on (minSeconds, then the nice steps that
// are multiples of it) that cuts the span into at most maxSteps steps.
uint64_t niceStepFor(uint64_t spanUs, size_t maxSteps, uint64_t minSeconds = 1);

}  // namespace tracereport
