// The time stamps of stamps.h: one reading of the system clock in UTC (the
// local time is made from it with the offset the system gives for that
// minute, so time and offset always name the same instant), the performance
// counter around the real driver's call, and the calendar worked out here,
// so that nothing of the C runtime's time functions is needed. Numbers are
// formatted by wsprintfA, each piece of bounded length; the program's name,
// which may be long, is written as it stands.
#include "tracedriver/core/stamps.h"

#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/heap.h"

namespace {

const ULONGLONG kTicksPerMillisecond = 10000;  // of 100 ns
const ULONGLONG kTicksPerMinute = 600000000;   // of 100 ns
const DWORD kMinutesPerDay = 1440;
const LONG kMostBias = 24 * 60;  // a bias beyond a day is no offset
const ULONGLONG kNoMinute = ~(ULONGLONG)0;
const DWORD kLongestPath = 32768;  // with its NUL

ULONGLONG fileTimeValue(const FILETIME& t) { return (ULONGLONG)t.dwHighDateTime << 32 | t.dwLowDateTime; }

ULONGLONG systemClock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return fileTimeValue(now);
}

struct Civil {
    DWORD year, month, day;
};

// The date of a day counted from 1601-01-01 (day 0) in the proleptic
// Gregorian calendar: the day is counted from 0000-03-01 instead, so that
// the leap day ends each year of the count, then split in eras of 400 years.
Civil civilOf(DWORD days) {
    const DWORD z = days + 584694;  // 1601-01-01 is day 584694 from 0000-03-01
    const DWORD era = z / 146097;
    const DWORD dayOfEra = z - era * 146097;
    const DWORD yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const DWORD dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const DWORD shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    Civil c;
    c.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    c.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    c.year = yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

// "%lu" of a 64-bit count of more than 32 bits: the parts wsprintfA takes,
// at most 20 digits.
void formatLongCount(char* text, ULONGLONG n) {
    const ULONGLONG kBillion = 1000000000;
    const ULONGLONG high = n / kBillion;
    const unsigned long low = (unsigned long)(n % kBillion);
    if (high >> 32 == 0) {
        wsprintfA(text, "%lu%09lu", (unsigned long)high, low);
        return;
    }
    wsprintfA(text, "%lu%09lu%09lu", (unsigned long)(high / kBillion), (unsigned long)(high % kBillion), low);
}

// The program's file name: the part of GetModuleFileName(NULL) behind its
// last backslash (never a trail byte) or slash, as the system gives it.
void writeProgramName(TextCollector& out) {
    char local[MAX_PATH + 1];
    HeapText heap(kLongestPath);
    char* path = heap.data() != nullptr ? heap.data() : local;
    const DWORD size = heap.data() != nullptr ? kLongestPath : (DWORD)sizeof local;
    DWORD n = GetModuleFileNameA(nullptr, path, size);
    if (n >= size) n = size - 1;  // cut short: the system need not have ended it
    path[n] = 0;
    const char* name = path;
    if (const char* backslash = mbFindLastChar(path, '\\')) name = backslash + 1;
    const char* slash = strrchr(name, '/');
    if (slash != nullptr) name = slash + 1;
    out.writeText(name);
}

}  // namespace

RequestStamps::RequestStamps()
    : enabled_(false),
      processWritten_(false),
      counted_(false),
      frequency_(0),
      started_(0),
      ended_(0),
      before_(),
      after_(),
      textMinute_(kNoMinute),
      prefix_(),
      offset_() {}

void RequestStamps::start() {
    if (frequency_ == 0) {
        LARGE_INTEGER f;
        frequency_ = QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : -1;
    }
    started_ = systemClock();
    counted_ = frequency_ > 0 && QueryPerformanceCounter(&before_);
}

void RequestStamps::stop() {
    counted_ = counted_ && QueryPerformanceCounter(&after_);
    if (!counted_) ended_ = systemClock();
}

void RequestStamps::prepareMinute(ULONGLONG utcMinute) {
    if (utcMinute == textMinute_) return;
    TIME_ZONE_INFORMATION zone;
    const DWORD id = GetTimeZoneInformation(&zone);
    // Without a time zone the time is UTC, and the zone is asked again.
    const bool known = id != TIME_ZONE_ID_INVALID;
    LONG bias = known ? zone.Bias : 0;
    if (id == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    if (id == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (bias <= -kMostBias || bias >= kMostBias) bias = 0;

    const LONGLONG localMinute = (LONGLONG)utcMinute - bias;
    const ULONGLONG local = localMinute > 0 ? (ULONGLONG)localMinute : 0;
    const Civil date = civilOf((DWORD)(local / kMinutesPerDay));
    const DWORD ofDay = (DWORD)(local % kMinutesPerDay);
    wsprintfA(prefix_, "^ AT %04lu-%02lu-%02luT%02lu:%02lu:", (unsigned long)date.year, (unsigned long)date.month,
              (unsigned long)date.day, (unsigned long)(ofDay / 60), (unsigned long)(ofDay % 60));
    const DWORD offset = (DWORD)(bias > 0 ? bias : -bias);
    wsprintfA(offset_, "%c%02lu:%02lu", bias > 0 ? '-' : '+', (unsigned long)(offset / 60),
              (unsigned long)(offset % 60));
    textMinute_ = known ? utcMinute : kNoMinute;
}

void RequestStamps::write(TextCollector& out) {
    // The text of the minute, made once a minute; the seconds and
    // milliseconds are the same in UTC and local time.
    prepareMinute(started_ / kTicksPerMinute);
    const DWORD ofMinute = (DWORD)(started_ % kTicksPerMinute / kTicksPerMillisecond);

    ULONGLONG micro = 0;
    if (counted_) {
        const LONGLONG counts = after_.QuadPart - before_.QuadPart;
        if (counts > 0) {
            const ULONGLONG c = (ULONGLONG)counts, f = (ULONGLONG)frequency_;
            micro = c / f * 1000000 + c % f * 1000000 / f;
        }
    } else if (ended_ > started_) {
        micro = (ended_ - started_) / 10;
    }

    // One wsprintfA a request; a count beyond 32 bits (more than an hour)
    // as a text of its own.
    char line[96];
    if (micro >> 32 == 0) {
        wsprintfA(line, "%s%02lu.%03lu%s %lu MicroSeconds", prefix_, (unsigned long)(ofMinute / 1000),
                  (unsigned long)(ofMinute % 1000), offset_, (unsigned long)micro);
    } else {
        char count[24];
        formatLongCount(count, micro);
        wsprintfA(line, "%s%02lu.%03lu%s %s MicroSeconds", prefix_, (unsigned long)(ofMinute / 1000),
                  (unsigned long)(ofMinute % 1000), offset_, count);
    }
    out.writeLineOpener();
    out.writeText(line);

    if (!processWritten_) {
        processWritten_ = true;
        wsprintfA(line, "^ PROCESS %lu ", (unsigned long)GetCurrentProcessId());
        out.writeLineOpener();
        out.writeText(line);
        writeProgramName(out);
    }
    // What would continue the line (a blob's length, the interface name or
    // the time of a request without a record) goes on a line of its own:
    // these lines end where their form ends.
    out.closeLine();
}
