// When requests ran, as the trace says it or as the report estimates it:
// the time-stamp lines a driver writes with [QVTRACE] TimeStamps=1
// ("^ AT <ISO time> <N> MicroSeconds", "^ PROCESS <pid> <program>"), the
// bounds of --since and --until to the second, and the start of a session
// from its banner (for traces without stamps).
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>

namespace tracereport {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

// "^ AT 2026-12-20T17:47:09.123+01:00 1234 MicroSeconds": the start in µs
// since the epoch (UTC), the offset in minutes and the duration in µs.
bool readStampLine(std::string_view content, int64_t& startUs, int32_t& offsetMinutes, uint64_t& durationUs);
// "^ PROCESS 500 sample.exe": the process id and the program (to the end).
bool readProcessLine(std::string_view content, uint32_t& pid, std::string_view& program);

// A bound of --since or --until: a local time of the trace (µs as if the
// local clock were UTC) or, when the text gave an offset, a UTC time.
struct TimeBound {
    bool set = false;
    bool utc = false;
    int64_t us = 0;
};
// "YYYY", "YYYY-MM", "YYYY-MM-DD", "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm:ss"
// (T for the blank also), and that with an offset ("Z", "+01:00"). upper:
// the end of what the text names (a date: the day after it begins).
bool readTimeBound(const std::string& text, bool upper, TimeBound& bound);
// A request that started at startUs (UTC) at offsetMinutes lies in [since, until).
bool withinBounds(const TimeBound& since, const TimeBound& until, int64_t startUs, int32_t offsetMinutes);

// A session's start from its banner key ("YYYY-MM-DD hh:mm"), as µs of its
// local clock; false when the key does not read so.
bool bannerStartUs(const std::string& key, int64_t& us);

}  // namespace tracereport
