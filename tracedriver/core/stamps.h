// The opt-in time stamps of a session ([QVTRACE] TimeStamps=1): for each
// traced request the local wall-clock time at which it started and how long
// the real driver took by the performance counter, as the line
//   ^ AT 2026-12-20T17:47:09.123+01:00 1234 MicroSeconds
// and once per session, behind the first of those, the line
//   ^ PROCESS 500 sample.exe
// Both are lines of the session's own tag, and nothing continues them: a
// piece that would goes on a line of the tag of its own. Off, nothing is
// read or written.
#pragma once
#include "tracedriver/core/dbi.h"
#include "tracedriver/records/collector.h"

class RequestStamps {
public:
    RequestStamps();
    // The profile's value: on when not 0.
    void configure(int32_t setting) { enabled_ = setting != 0; }
    bool enabled() const { return enabled_; }

    // Right before the real driver's call: the clock, then the counter.
    void start();
    // Right after it: the counter (the clock when there is no counter).
    void stop();
    // The AT line of the request, and the PROCESS line behind the first.
    void write(TextCollector& out);

private:
    // The texts of the UTC minute given: the line's start up to its
    // minute in local time, and the offset. Made once a minute of UTC, so
    // that a change of daylight time, which falls on a whole minute, is
    // seen at its minute.
    void prepareMinute(ULONGLONG utcMinute);

    bool enabled_;
    bool processWritten_;
    bool counted_;          // both counter readings of this request succeeded
    LONGLONG frequency_;    // counts per second; 0 not asked yet, -1 no counter
    ULONGLONG started_;     // UTC, in 100 ns since 1601
    ULONGLONG ended_;       // the same, only read without a counter
    LARGE_INTEGER before_;  // the counter around the call
    LARGE_INTEGER after_;
    ULONGLONG textMinute_;  // the UTC minute of prefix_ and offset_; ~0: none
    char prefix_[32];       // "^ AT 2026-12-20T17:47:"
    char offset_[8];        // "+01:00"
};
