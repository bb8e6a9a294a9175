// Reading the time stamps of a trace and the time bounds of the command line.
#include "tools/tracereport/base/request_time.h"
#include "tracedriver/records/record_texts.h"

namespace tracereport {

namespace {

// n digits at s[i..] as a number in [low, high], or -1.
int64_t number(std::string_view s, size_t i, size_t n, int64_t low, int64_t high) {
    // The length test comes before the loop so that no index passes the end: callers may ask for
    // digits the text does not have and get -1. As -1 means failure, low must not be negative.
    if (i + n > s.size()) return -1;
    int64_t v = 0;
    for (size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v >= low && v <= high ? v : -1;
}

// month must be 1 to 12, as it indexes the table; both callers reject a bad month first. 2000 has
// a February of 29 days, 1900 one of 28.
unsigned daysIn(int64_t year, int64_t month) {
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && !leap ? 28 : kDays[month - 1];
}

// An offset "+hh:mm", "-hh:mm" or "Z" at s[i..], to its end.
bool readOffset(std::string_view s, size_t i, int32_t& minutes) {
    if (s.size() == i + 1 && s[i] == 'Z') {
        minutes = 0;
        return true;
    }
    // The size must match exactly, so nothing may follow the offset, and s[i + 3] is within the
    // text.
    if (s.size() != i + 6 || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return false;
    const int64_t h = number(s, i + 1, 2, 0, 23), m = number(s, i + 4, 2, 0, 59);
    if (h < 0 || m < 0) return false;
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    minutes = (int32_t)((h * 60 + m) * (s[i] == '-' ? -1 : 1));
    return true;
}

const int64_t kSecond = 1000000;

}  // namespace

// Counts years from March, so that a leap day is the last day of its year and January and February
// belong to the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080,
// and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates towards zero; the 399 makes it round down for negative years, which keeps
    // yoe in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// offsetMinutes is written before the duration is checked, so the three results belong together
// only when this returns true.
bool readStampLine(std::string_view s, int64_t& startUs, int32_t& offsetMinutes, uint64_t& durationUs) {
    // ^ AT 2026-12-20T17:47:09.123+01:00 1234 MicroSeconds
    if (s.compare(0, sizeof recordtext::kStampLead - 1, recordtext::kStampLead) != 0 || s.size() < 5 + 29 + 14)
        return false;
    // The stamp has a fixed width, so six characters remain at position 23: an offset in digits
    // passes, a "Z" does not.
    std::string_view t = s.substr(5, 29);
    // Year and month are checked before the day is read, because daysIn() needs a valid month.
    const int64_t year = number(t, 0, 4, 1, 9999), month = number(t, 5, 2, 1, 12);
    if (year < 0 || month < 0 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.')
        return false;
    const int64_t day = number(t, 8, 2, 1, daysIn(year, month)), hour = number(t, 11, 2, 0, 23),
                  minute = number(t, 14, 2, 0, 59), second = number(t, 17, 2, 0, 59), milli = number(t, 20, 3, 0, 999);
    if (day < 0 || hour < 0 || minute < 0 || second < 0 || milli < 0 || !readOffset(t, 23, offsetMinutes)) return false;
    std::string_view rest = s.substr(5 + 29);
    const std::string_view unit = " MicroSeconds";
    if (rest.size() < 2 + unit.size() || rest[0] != ' ' || rest.substr(rest.size() - unit.size()) != unit) return false;
    rest = rest.substr(1, rest.size() - 1 - unit.size());
    if (rest.empty() || rest.size() > 20) return false;
    uint64_t d = 0;
    for (char c : rest) {
        // Tests before multiplying, so d cannot wrap. At 1844674407370955161 a next digit 5 still
        // fits (it gives UINT64_MAX), a 6 is refused.
        if (c < '0' || c > '9' || d > (UINT64_MAX - (uint64_t)(c - '0')) / 10) return false;
        d = d * 10 + (uint64_t)(c - '0');
    }
    const int64_t local =
        ((daysFromCivil(year, (unsigned)month, (unsigned)day) * 24 + hour) * 60 + minute) * 60 + second;
    // The offset is taken off to get UTC: 17:47:09.123 at +60 minutes becomes 16:47:09.123.
    startUs = (local - (int64_t)offsetMinutes * 60) * kSecond + milli * 1000;
    durationUs = d;
    return true;
}

// program is a view into s and lives no longer than its bytes; it is empty when the line ends at
// the blank after the id.
bool readProcessLine(std::string_view s, uint32_t& pid, std::string_view& program) {
    if (s.compare(0, sizeof recordtext::kProcessLead - 1, recordtext::kProcessLead) != 0) return false;
    size_t i = 10;
    uint64_t v = 0;
    const size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - first < 10) v = v * 10 + (uint64_t)(s[i++] - '0');
    // At most ten digits were taken, so v cannot overflow before this range check; an eleventh
    // digit fails the test for the blank.
    if (i == first || v > UINT32_MAX || i >= s.size() || s[i] != ' ') return false;
    pid = (uint32_t)v;
    program = s.substr(i + 1);
    return true;
}

// The length of the text decides how far it is read; a field begun but not complete, as in
// "2026-1", makes number() fail.
bool readTimeBound(const std::string& s, bool upper, TimeBound& b) {
    int64_t year = number(s, 0, 4, 1, 9999);
    if (year < 0) return false;
    int64_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // The unit the text ends in: 0 year, 1 month, 2 day, 3 minute, 4 second.
    int unit = 0;
    size_t end = 4;
    if (s.size() > 4) {
        month = number(s, 5, 2, 1, 12);
        if (s[4] != '-' || month < 0) return false;
        unit = 1, end = 7;
    }
    if (s.size() > 7) {
        day = number(s, 8, 2, 1, daysIn(year, month));
        if (s[7] != '-' || day < 0) return false;
        unit = 2, end = 10;
    }
    if (s.size() > 10) {
        hour = number(s, 11, 2, 0, 23), minute = number(s, 14, 2, 0, 59);
        if ((s[10] != ' ' && s[10] != 'T') || hour < 0 || s.size() < 16 || s[13] != ':' || minute < 0) return false;
        unit = 3, end = 16;
        if (s.size() > 16 && s[16] == ':') {
            second = number(s, 17, 2, 0, 59);
            if (second < 0) return false;
            unit = 4, end = 19;
        }
    }
    int32_t offset = 0;
    b.utc = false;
    if (s.size() > end) {
        if (unit < 3 || !readOffset(s, end, offset)) return false;
        b.utc = true;
    }
    if (upper) {
        // Years and months differ in length, so their end is found by stepping the date: "2026-12"
        // becomes 2027-01-01. Days, minutes and seconds have fixed lengths and are added to t
        // below.
        if (unit == 0) ++year, month = 1;
        if (unit == 1 && ++month > 12) month = 1, ++year;
    }
    int64_t t = ((daysFromCivil(year, (unsigned)month, (unsigned)day) * 24 + hour) * 60 + minute) * 60 + second;
    if (upper) t += unit == 2 ? 86400 : unit == 3 ? 60 : unit == 4 ? 1 : 0;
    b.us = (t - (int64_t)offset * 60) * kSecond;
    b.set = true;
    return true;
}

bool withinBounds(const TimeBound& since, const TimeBound& until, int64_t startUs, int32_t offsetMinutes) {
    const int64_t local = startUs + (int64_t)offsetMinutes * 60 * kSecond;
    // Each bound picks its own clock, so one may be UTC and the other local. A start equal to
    // since is in, one equal to until is out.
    if (since.set && (since.utc ? startUs : local) < since.us) return false;
    if (until.set && (until.utc ? startUs : local) >= until.us) return false;
    return true;
}

bool bannerStartUs(const std::string& key, int64_t& us) {
    TimeBound b;
    // Sixteen characters leave room for date, hour and minute only, so no offset can be present
    // and b.us is local time.
    if (key.size() != 16 || !readTimeBound(key, false, b)) return false;
    us = b.us;
    return true;
}

}  // namespace tracereport
