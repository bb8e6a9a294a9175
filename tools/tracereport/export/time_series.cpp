// The time series and the lanes of connections: bucketing on a local
// clock that coarsens to the next nice step whenever the span outgrows the
// bound (a bucket of the coarser step is a whole number of finer ones, so
// counts merge exactly and the result does not depend on the order the
// requests came in), and their text, JSON and SVG forms.
#include "tools/tracereport/export/time_series.h"

#include <stdio.h>

#include <algorithm>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/base/local_time.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

namespace {

// Times here are in microseconds and steps in whole seconds, so each step is multiplied by this
// before it meets a time.
const int64_t kSecond = 1000000;
const uint64_t kLongest = 1000000000000000ULL;  // µs; a longer duration is taken as this (about 31 years)

// A trace text as UTF-8, escaped for HTML.
std::string h(const std::string& bytes, int codePage) { return htmlEscaped(toUtf8(bytes, codePage)); }

// With the quotient rounded down, the result lies in 0 to b - 1 for negative times too: -1 by 60
// gives 59, where the % operator would give -1.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Three decimals keep every microsecond: 1234 gives "1.234". The JSON uses this form, while the
// text and the chart use the shorter ms1.
std::string ms3(uint64_t us) {
    char b[32];
    snprintf(b, sizeof b, "%.3f", (double)us / 1000.0);
    return b;
}

std::string ms1(uint64_t us) {
    char b[32];
    snprintf(b, sizeof b, "%.1f", (double)us / 1000.0);
    return b;
}

// The form that names a time on an axis or a row whose steps are step
// seconds apart.
TimeForm rowForm(uint64_t step) {
    return step >= 86400 ? TimeForm::date : step >= 60 ? TimeForm::minute : TimeForm::second;
}
TimeForm tickForm(uint64_t step) {
    return step >= 86400 ? TimeForm::monthDay : step >= 60 ? TimeForm::clock : TimeForm::clockSecond;
}

}  // namespace

// The error is filled in first and cleared only on success, so each early return already has its
// message; seconds is left alone on failure.
bool parseInterval(const std::string& text, uint64_t& seconds, std::string& error) {
    error = "--interval takes a whole number with its unit (s, m, h or d): 10s, 5m, 1h, 1d; not \"" + text + "\"";
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Exactly one character must follow the digits, so "10" and "10 s" are refused. At most nine
    // digits keep stoull from throwing and the product with 86400 far within 64 bits.
    if (digits == 0 || digits > 9 || digits + 1 != text.size()) return false;
    uint64_t n = std::stoull(text.substr(0, digits));
    uint64_t unit = 0;
    switch (text[digits]) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return false;
    }
    // The limit itself is allowed: "366d" passes, "367d" and "0s" do not.
    if (n == 0 || n * unit > 366 * 86400ULL) {
        error = "--interval " + text + ": an interval is 1s to 366d";
        return false;
    }
    seconds = n * unit;
    error.clear();
    return true;
}

// Counts the local-clock intervals that the two times touch, not the length divided by the step:
// from 10.5 s to 12.1 s at step 1 there are three, 10, 11 and 12. Times in the wrong order are
// swapped, and a maximum of 0 means no limit, which gives one second.
uint64_t chooseInterval(int64_t firstUs, int64_t lastUs, int32_t offsetMinutes, size_t maxIntervals) {
    const int64_t off = (int64_t)offsetMinutes * 60 * kSecond;
    if (lastUs < firstUs) std::swap(firstUs, lastUs);
    uint64_t step = 1;
    for (;;) {
        const int64_t us = (int64_t)step * kSecond;
        const uint64_t n = (uint64_t)(floorDiv(lastUs + off, us) - floorDiv(firstUs + off, us)) + 1;
        if (n <= maxIntervals || maxIntervals == 0) return step;
        step = nextNiceStep(step);
    }
}

// A given interval is kept as the starting step under the fixed bound kGivenIntervals; otherwise
// the series starts at one second and coarsens as the span grows. The bound is at least 1, so that
// a lone bucket fits.
TimeSeries::TimeSeries(uint64_t givenSeconds, size_t maxIntervals)
    : given_(givenSeconds),
      max_(givenSeconds != 0 ? kGivenIntervals : std::max<size_t>(maxIntervals, 1)),
      step_(givenSeconds != 0 ? givenSeconds : 1) {}

// The absolute number of the bucket, counted from the epoch on the local clock. Adding the offset
// first lines buckets up with local hours and days: at +60 minutes and a step of a day, 23:30 UTC
// falls in the next day's bucket.
int64_t TimeSeries::index(int64_t utcUs) const {
    return floorDiv(utcUs + (int64_t)offset_ * 60 * kSecond, (int64_t)step_ * kSecond);
}

// The inverse of index() for the bucket at position i, back in UTC. first_ is the absolute number
// of buckets_[0], so every change at the front of the vector has to change first_ with it.
int64_t TimeSeries::bucketStartUs(size_t i) const {
    return (first_ + (int64_t)i) * (int64_t)step_ * kSecond - (int64_t)offset_ * 60 * kSecond;
}

// The factor must be whole, as a bucket is moved undivided into the one that holds it. With factor
// 5, buckets 7 to 12 become 1 and 2: 7 to 9 go into 1, 10 to 12 into 2. The step is changed even
// when there are no buckets yet, since one long request can outgrow the bound by itself.
void TimeSeries::coarsen(uint64_t factor) {
    const int64_t k = (int64_t)factor;
    if (!buckets_.empty()) {
        const int64_t first = floorDiv(first_, k);
        const int64_t last = floorDiv(first_ + (int64_t)buckets_.size() - 1, k);
        std::vector<Bucket> merged((size_t)(last - first + 1));
        for (size_t i = 0; i < buckets_.size(); ++i) {
            Bucket& m = merged[(size_t)(floorDiv(first_ + (int64_t)i, k) - first)];
            m.requests += buckets_[i].requests;
            m.databaseUs += buckets_[i].databaseUs;
            m.errors += buckets_[i].errors;
        }
        buckets_.swap(merged);
        first_ = first;
    }
    step_ *= factor;
}

void TimeSeries::add(const RequestTiming& t, bool error) {
    // The first request fixes the offset of the whole series. Later ones at another offset are
    // only counted, since their UTC start is enough to place them.
    if (requests_ == 0)
        offset_ = t.offsetMinutes;
    else if (t.offsetMinutes != offset_)
        ++otherOffsets_;
    ++requests_;
    if (t.estimated) ++estimated_;
    const int64_t start = t.startUs;
    const int64_t end = start + (int64_t)std::min(t.durationUs, kLongest);
    int64_t from, to;
    for (;;) {
        from = index(start);
        // The end is exclusive, so a request that ends exactly on a boundary does not touch the
        // next bucket. One without a duration has only its start to go by.
        to = index(end > start ? end - 1 : start);
        // The range checked is the union of the buckets held and those this request needs, before
        // anything is allocated; a far-off time thus coarsens the step instead of growing the
        // vector past max_. Coarsening changes what an index means, so from and to are computed
        // again on each turn.
        int64_t lo = from, hi = to;
        if (!buckets_.empty()) {
            lo = std::min(lo, first_);
            hi = std::max(hi, first_ + (int64_t)buckets_.size() - 1);
        }
        if ((uint64_t)(hi - lo) < max_) break;
        // A given interval is doubled, 10 s to 20 s to 40 s, and so remains a multiple of what was
        // asked for; a chosen one goes to the next nice step.
        coarsen(given_ == 0 ? nextNiceStep(step_) / step_ : 2);
    }
    if (buckets_.empty()) {
        first_ = from;
        buckets_.resize((size_t)(to - from + 1));
    } else {
        // The front is extended first, because the test for the back depends on the new first_ and
        // size.
        if (from < first_) {
            buckets_.insert(buckets_.begin(), (size_t)(first_ - from), Bucket());
            first_ = from;
        }
        if (to >= first_ + (int64_t)buckets_.size()) buckets_.resize((size_t)(to - first_ + 1));
    }
    // The request and its error count once, in the bucket where it starts; only its time is
    // spread. A bucket can therefore have database time and no requests.
    Bucket& b = buckets_[(size_t)(from - first_)];
    ++b.requests;
    if (error) ++b.errors;
    if (end == start) return;
    const int64_t us = (int64_t)step_ * kSecond;
    // At a step of one second, a request from 0.8 s to 1.3 s gives 200 ms to bucket 0 and 300 ms
    // to bucket 1. The shares add up to the clamped duration.
    for (int64_t i = from; i <= to; ++i) {
        const int64_t bs = bucketStartUs((size_t)(i - first_));
        const int64_t overlap = std::min(end, bs + us) - std::max(start, bs);
        if (overlap > 0) buckets_[(size_t)(i - first_)].databaseUs += (uint64_t)overlap;
    }
}

// ---- renderers of the series ----

namespace {

std::string intervalSaid(const TimeSeries& s) {
    std::string said = "per " + stepText(s.intervalSeconds());
    if (s.raised())
        said += " (--interval " + stepText(s.givenSeconds()) + " raised to keep at most " +
                std::to_string(TimeSeries::kGivenIntervals) + " intervals)";
    else if (s.chosen())
        said += " (chosen for the span)";
    return said;
}

// The width in px that a text of n characters takes at most in the page's
// 11 px sans-serif.
int textWidth(size_t n) { return (int)(n * 13 / 2); }

// Each part brings its own leading separator, so the result can be appended as it is and is empty
// when there is nothing to say.
std::string estimatedSaid(const TimeSeries& s) {
    std::string said;
    if (s.estimated() != 0)
        said += "; " + std::to_string(s.estimated()) + " of " + std::to_string(s.requests()) +
                " requests with estimated times";
    if (s.otherOffsets() != 0)
        said += "; " + std::to_string(s.otherOffsets()) + " at another offset, placed by their UTC time";
    return said;
}

}  // namespace

void writeTimeSeriesText(std::ostream& out, const TimeSeries& s) {
    if (s.empty()) {
        out << "Requests over time: no request times\n";
        return;
    }
    out << "Requests over time, " << intervalSaid(s) << ", times at UTC" << offsetText(s.offsetMinutes()) << " ("
        << s.buckets().size() << (s.buckets().size() == 1 ? " interval" : " intervals") << estimatedSaid(s) << ")\n";
    // Starts at 1 because it is a divisor below, and the series may have no bucket with requests
    // above it.
    uint64_t most = 1;
    for (const TimeSeries::Bucket& b : s.buckets()) most = std::max(most, b.requests);
    const TimeForm form = rowForm(s.intervalSeconds());
    out << format("  %-19s %10s %12s %8s\n", "from", "requests", "db ms", "errors");
    const std::vector<TimeSeries::Bucket>& all = s.buckets();
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run].requests == 0 && all[i + run].databaseUs == 0) ++run;
        // Two or more empty buckets in a row are folded into one line; a single one is printed as
        // a row of zeros, which takes no more room. A bucket with time from an earlier request is
        // not empty.
        if (run >= 2) {
            out << "  (" << run << " empty intervals)\n";
            i += run;
            continue;
        }
        const TimeSeries::Bucket& b = all[i];
        // Rounded up to at most 30 marks, so that a bucket with few requests still shows: 1 of
        // 1000 gives one mark, 0 gives none.
        const size_t bar = (size_t)((b.requests * 30 + most - 1) / most);
        out << format("  %-19s %10llu %12s %8llu  ", localTime(s.bucketStartUs(i), s.offsetMinutes(), form).c_str(),
                      (unsigned long long)b.requests, ms1(b.databaseUs).c_str(), (unsigned long long)b.errors)
            << std::string(bar, '#') << "\n";
        ++i;
    }
}

// Every bucket is written, empty ones too, so readers get evenly spaced intervals. The start
// appears both as local time and as UTC microseconds.
void writeTimeSeriesJson(JsonWriter& j, const TimeSeries& s) {
    j.open('{');
    j.key("intervalSeconds").count(s.intervalSeconds());
    j.key("chosen").boolean(s.chosen());
    j.key("raised").boolean(s.raised());
    j.key("offsetMinutes").integer(s.offsetMinutes());
    j.key("offset").utf8(offsetText(s.offsetMinutes()));
    j.key("requests").count(s.requests());
    j.key("estimated").count(s.estimated());
    j.key("otherOffsets").count(s.otherOffsets());
    j.key("intervals").open('[');
    for (size_t i = 0; i < s.buckets().size(); ++i) {
        const TimeSeries::Bucket& b = s.buckets()[i];
        j.open('{');
        j.key("start").utf8(localTime(s.bucketStartUs(i), s.offsetMinutes(), TimeForm::iso));
        j.key("startUs").integer(s.bucketStartUs(i));
        j.key("requests").count(b.requests);
        // Written as a raw number from its text, which keeps exactly three decimals.
        j.key("databaseMs").raw(ms3(b.databaseUs));
        j.key("errors").count(b.errors);
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

void writeTimeSeriesJson(std::ostream& out, const TimeSeries& s) {
    JsonWriter j;
    writeTimeSeriesJson(j, s);
    out << j.s;
}

void writeTimeSeriesSvg(std::ostream& out, const TimeSeries& s) {
    if (s.empty()) {
        out << "<p class=\"muted\" id=\"time-series-none\">No request times.</p>";
        return;
    }
    const std::vector<TimeSeries::Bucket>& all = s.buckets();
    const size_t n = all.size();
    // Shares 720 px among the buckets within 2 to 24 px each: 100 buckets get 7 px, while 1000
    // would get 0 and are raised to 2, so that chart grows wider instead.
    const int barW = std::max(2, std::min(24, 720 / (int)n));
    // The caption in two lines, and the chart at least as wide as they are
    // (a character of the 11 px font is at most about 6.5 px wide).
    const int32_t off = s.offsetMinutes();
    const std::string caption = intervalSaid(s) + ", times at UTC" + offsetText(off) + estimatedSaid(s);
    const std::string legend = "bars: requests (red: errors), line: database time";
    const int left = 56, top = 14, plotH = 150, height = top + plotH + 61;
    const int width = std::max(left + barW * (int)n + 70, left + textWidth(std::max(caption.size(), legend.size())));
    // Requests and database time each have their own maximum, and so their own scale; both start
    // at 1 to be usable as divisors.
    uint64_t most = 1, mostUs = 1;
    for (const TimeSeries::Bucket& b : all) most = std::max(most, b.requests), mostUs = std::max(mostUs, b.databaseUs);
    const uint64_t step = s.intervalSeconds();
    out << "<svg id=\"chart-time-series\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width
        << " " << height << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\">";
    out << "<text x=\"" << left - 4 << "\" y=\"" << top + 8 << "\" text-anchor=\"end\">" << most << "</text>";
    out << "<text x=\"" << left - 4 << "\" y=\"" << top + plotH << "\" text-anchor=\"end\">0</text>";
    out << "<line x1=\"" << left << "\" y1=\"" << top + plotH << "\" x2=\"" << left + barW * (int)n << "\" y2=\""
        << top + plotH << "\" stroke=\"#999\"/>";
    std::string line;
    for (size_t i = 0; i < n; ++i) {
        const TimeSeries::Bucket& b = all[i];
        const int x = left + (int)i * barW;
        // Heights are rounded up, so one request beside a maximum of 1000 still gets a pixel.
        // Errors use the requests' scale and are drawn over the same bar from the base; as an
        // error is counted with its request, red does not rise above blue. Inside this loop h is
        // the height and hides the function h.
        const int h = (int)((b.requests * (uint64_t)plotH + most - 1) / most);
        const int e = (int)((b.errors * (uint64_t)plotH + most - 1) / most);
        const std::string from = localTime(s.bucketStartUs(i), off, rowForm(step));
        out << "<g><title>" << htmlEscaped(from) << " (" << stepText(step) << "): " << b.requests << " requests, "
            << ms1(b.databaseUs) << " ms, " << b.errors << " errors</title>";
        if (h > 0)
            out << "<rect x=\"" << x << "\" y=\"" << top + plotH - h << "\" width=\"" << std::max(1, barW - 1)
                << "\" height=\"" << h << "\" fill=\"#4a7fb5\"/>";
        if (e > 0)
            out << "<rect x=\"" << x << "\" y=\"" << top + plotH - e << "\" width=\"" << std::max(1, barW - 1)
                << "\" height=\"" << e << "\" fill=\"#d9534f\"/>";
        out << "</g>";
        // The point sits at the middle of the bar, scaled by mostUs: half of the maximum is drawn
        // at 14 + 150 - 75 = 89.
        line += (i == 0 ? "" : " ") + std::to_string(x + barW / 2) + "," +
                std::to_string(top + plotH - (int)(b.databaseUs * (uint64_t)plotH / mostUs));
    }
    out << "<polyline points=\"" << line << "\" fill=\"none\" stroke=\"#e08a3c\" stroke-width=\"1.5\"/>";
    out << "<text x=\"" << left + barW * (int)n + 4 << "\" y=\"" << top + 8 << "\" fill=\"#e08a3c\">" << ms1(mostUs)
        << " ms</text>";
    // Ticks where the local clock is a whole multiple of a nice step; the
    // date under the first and wherever the day changes.
    const uint64_t tick = niceStepFor(n * step * (uint64_t)kSecond, 8, step);
    std::string lastDate;
    int lastX = -1000, lastWidth = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t localSecond = (int64_t)((s.bucketStartUs(i) + (int64_t)off * 60 * kSecond) / kSecond);
        // The first bucket gets a tick even when it is not on a multiple, so the axis has a label
        // at its left end.
        if (floorMod(localSecond, (int64_t)tick) != 0 && i != 0) continue;
        const int x = left + (int)i * barW;
        // A label starts where the one before ended, and a space more.
        const std::string label = localTime(s.bucketStartUs(i), off, tickForm(tick));
        // A label that would run into the one before is dropped together with its tick: after a
        // five-character label at 56, the next needs x of at least 95. lastDate is not touched
        // here, so a change of day is still shown at the next tick drawn.
        if (x - lastX < lastWidth) continue;
        lastX = x, lastWidth = textWidth(label.size() + 1);
        out << "<line x1=\"" << x << "\" y1=\"" << top + plotH << "\" x2=\"" << x << "\" y2=\"" << top + plotH + 4
            << "\" stroke=\"#999\"/><text class=\"tick\" x=\"" << x << "\" y=\"" << top + plotH + 16 << "\">" << label
            << "</text>";
        const std::string date = localTime(s.bucketStartUs(i), off, TimeForm::date);
        if (tick < 86400 && date != lastDate)
            out << "<text class=\"strip\" x=\"" << x << "\" y=\"" << top + plotH + 29 << "\">" << date << "</text>";
        lastDate = date;
    }
    out << "<text class=\"strip\" x=\"" << left << "\" y=\"" << height - 17 << "\">" << htmlEscaped(caption)
        << "</text><text class=\"strip\" x=\"" << left << "\" y=\"" << height - 4 << "\">" << legend << "</text></svg>";
}

// ---- the lanes of connections ----

ConnectionLanes::ConnectionLanes(size_t maxLanes, size_t maxSegments)
    : maxLanes_(std::max<size_t>(maxLanes, 1)), maxSegments_(std::max<size_t>(maxSegments, 2)) {}

void ConnectionLanes::request(const ConnectionInfo& c, const TracedProcess& process, const Request& r,
                              const StatementRef& statement, const RequestTiming& t) {
    const size_t kDroppedKept = 65536;
    size_t at;
    // Remembers where a recently seen connection went, so that most requests need neither its key
    // nor the index. An entry holds either a lane's position or SIZE_MAX for a connection that was
    // left out.
    Last& last = recent(c);
    if (last.valid && last.file == c.file && last.line == c.place.line && last.tag == c.tag) {
        at = last.at;
    } else {
        // Invalid until the outcome is known, because some paths below return without filling the
        // entry in again.
        last.valid = false;
        const std::string key = connectionKey(c);
        auto it = index_.find(key);
        if (it != index_.end()) {
            at = it->second;
        } else {
            const size_t kDropped = SIZE_MAX;
            auto remember = [&](size_t where) {
                last.valid = true, last.file = c.file, last.line = c.place.line, last.tag = c.tag;
                last.at = where;
            };
            if (dropped_.count(key) != 0) return remember(kDropped);
            if (lanes_.size() < maxLanes_) {
                at = lanes_.size();
                lanes_.emplace_back();
            } else {
                // Full: the lane that started last makes room for an earlier one.
                at = 0;
                // Finds the lane with the latest start. With lanes starting at 5 and 9, a
                // connection at 7 takes the place of the one at 9, while one at 9 or later is
                // itself left out, since a tie keeps the lane.
                for (size_t i = 1; i < lanes_.size(); ++i)
                    if (lanes_[i].firstUs > lanes_[at].firstUs) at = i;
                // A reference, so the address comparison below tells which of the two lost. It may
                // refer to the lane's own key, which is why the key is put into dropped_ before
                // the lane is cleared.
                const std::string& out = t.startUs < lanes_[at].firstUs ? lanes_[at].key : key;
                if (dropped_.size() < kDroppedKept) dropped_.insert(out);
                ++leftOut_;
                if (&out == &key) {
                    if (dropped_.count(key) != 0) remember(kDropped);
                    return;
                }
                // The index entry has to go while the lane still holds its old key, and the lane
                // is reset so that none of the old connection's counts or segments pass to the new
                // one.
                index_.erase(lanes_[at].key);
                lanes_[at] = Lane();
                for (Last& e : recent_) e.valid = e.valid && e.at != at;  // the lane's connection is another now
            }
            Lane& l = lanes_[at];
            l.key = key;
            l.tag = c.tag;
            l.database = c.shownDatabase();
            l.pid = process.pid;
            l.program = process.program;
            l.firstUs = l.lastUs = t.startUs;
            l.offsetMinutes = t.offsetMinutes;
            index_[key] = at;
        }
        last.valid = true, last.file = c.file, last.line = c.place.line, last.tag = c.tag;
        last.at = at;
    }
    // Reached through a remembered entry of a connection that was left out.
    if (at == SIZE_MAX) return;
    Lane& l = lanes_[at];
    const int64_t end = t.startUs + (int64_t)std::min(t.durationUs, kLongest);
    l.firstUs = std::min(l.firstUs, t.startUs);
    l.lastUs = std::max(l.lastUs, end);
    ++l.requests;
    const bool failed = isError(r);
    if (failed) ++l.errors;
    l.estimated = l.estimated || t.estimated;
    // Widens the segment to cover both and adds up the busy time. Overlapping requests can make
    // busyUs longer than the segment, so the drawing caps its density.
    auto merge = [](Segment& into, const Segment& s) {
        into.startUs = std::min(into.startUs, s.startUs);
        into.endUs = std::max(into.endUs, s.endUs);
        into.busyUs += s.busyUs;
        into.requests += s.requests;
        into.failed = into.failed || s.failed;
    };
    int64_t bin = floorDiv(t.startUs, l.binUs);
    const Segment one{t.startUs, end, (uint64_t)(end - t.startUs), 1, failed};
    // (Mostly the bin of the request before: the last one.)
    if (!l.segments.empty() && l.segments.rbegin()->first == bin) return merge(l.segments.rbegin()->second, one);
    // Limits the distance from the first bin to the last, the new one included, not the number of
    // bins in use. Each turn doubles the bin width and halves the keys, 6, 7 and 8 becoming 3, 3
    // and 4; rounding down makes that the same bin as dividing the start by the new width.
    // Segments keep their exact times, only their grouping coarsens.
    while (!l.segments.empty()) {
        const int64_t lo = std::min(bin, l.segments.begin()->first), hi = std::max(bin, l.segments.rbegin()->first);
        if ((uint64_t)(hi - lo) < maxSegments_) break;
        std::map<int64_t, Segment> merged;
        for (const auto& kv : l.segments) {
            auto m = merged.find(floorDiv(kv.first, 2));
            if (m == merged.end())
                merged.emplace(floorDiv(kv.first, 2), kv.second);
            else
                merge(m->second, kv.second);
        }
        l.segments.swap(merged);
        l.binUs *= 2;
        bin = floorDiv(t.startUs, l.binUs);
    }
    auto found = l.segments.find(bin);
    if (found == l.segments.end())
        l.segments.emplace(bin, one);
    else
        merge(found->second, one);
}

// The pointers lead into lanes_ and hold only until the next request is taken in. Equal starts are
// ordered by key, so the order does not hang on which lane was filled first.
std::vector<const ConnectionLanes::Lane*> ConnectionLanes::lanes() const {
    std::vector<const Lane*> v;
    for (const Lane& l : lanes_) v.push_back(&l);
    std::sort(v.begin(), v.end(), [](const Lane* a, const Lane* b) {
        return a->firstUs != b->firstUs ? a->firstUs < b->firstUs : a->key < b->key;
    });
    return v;
}

void writeConnectionLanesSvg(std::ostream& out, const ConnectionLanes& lanes, int codePage) {
    const std::vector<const ConnectionLanes::Lane*> shown = lanes.lanes();
    if (shown.empty()) {
        out << "<p class=\"muted\" id=\"lanes-none\">No request times.</p>";
        return;
    }
    int64_t t0 = shown[0]->firstUs, t1 = shown[0]->lastUs;
    bool estimated = false;
    for (const ConnectionLanes::Lane* l : shown) {
        t0 = std::min(t0, l->firstUs), t1 = std::max(t1, l->lastUs);
        estimated = estimated || l->estimated;
    }
    // All times in the chart use the offset of the earliest lane, so the rows share one axis.
    const int32_t off = shown[0]->offsetMinutes;
    // At least 1, as it is divided by when all requests share a single instant.
    const double span = (double)std::max<int64_t>(t1 - t0, 1);
    const int left = 280, plotW = 760, row = 18, top = 44;
    const int height = top + (int)shown.size() * row + 24, width = left + plotW + 20;
    // Maps t0 to 280 and t1 to 1040, the two ends of the plot.
    auto xOf = [&](int64_t us) { return left + (double)(us - t0) * plotW / span; };
    out << "<svg id=\"chart-lanes\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width
        << " " << height << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\">";
    // The axis: ticks where the local clock is a whole multiple of a nice step.
    const uint64_t tick = niceStepFor((uint64_t)(t1 - t0), 8, 1);
    const int64_t tickUs = (int64_t)tick * kSecond, offUs = (int64_t)off * 60 * kSecond;
    out << "<text class=\"strip\" x=\"" << left << "\" y=\"12\">from " << localTime(t0, off, TimeForm::second) << " to "
        << localTime(t1, off, TimeForm::second) << ", times at UTC" << offsetText(off)
        << (estimated ? " (some estimated)" : "") << "</text>";
    // Rounds up to the first multiple at or after t0 on the local clock: with ticks of 10 s and a
    // start at 12:00:07, the first is at 12:00:10. Each is turned back to UTC before it is placed.
    for (int64_t k = floorDiv(t0 + offUs + tickUs - 1, tickUs); k * tickUs - offUs <= t1; ++k) {
        const int64_t at = k * tickUs - offUs;
        const double x = xOf(at);
        char b[32];
        snprintf(b, sizeof b, "%.1f", x);
        out << "<line x1=\"" << b << "\" y1=\"" << top - 8 << "\" x2=\"" << b << "\" y2=\""
            << top + (int)shown.size() * row << "\" stroke=\"#eee\"/><text class=\"tick\" x=\"" << b << "\" y=\""
            << top - 10 << "\" text-anchor=\"middle\">" << localTime(at, off, tickForm(tick)) << "</text>";
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        const ConnectionLanes::Lane& l = *shown[i];
        const int y = top + (int)i * row;
        std::string label = l.tag;
        if (!l.database.empty()) label += " " + l.database;
        if (!l.program.empty() || l.pid != 0)
            label += " (" + l.program + (l.pid != 0 ? " " + std::to_string(l.pid) : std::string()) + ")";
        out << "<g class=\"lane\"><title>" << h(label, codePage) << ": " << l.requests << " requests, " << l.errors
            << " errors, " << localTime(l.firstUs, off, TimeForm::second) << " to "
            << localTime(l.lastUs, off, TimeForm::second) << "</title>";
        // The row shows a shortened label and the title above the full one. Shortening comes
        // before escaping, so the cut cannot fall inside an HTML entity.
        out << "<text x=\"" << left - 6 << "\" y=\"" << y + 12 << "\" text-anchor=\"end\">"
            << h(oneLine(label, 44), codePage) << "</text>";
        char b[96];
        // The pale bar spans the whole time of the connection, at least 1 px wide, and the
        // segments are drawn over it, so the gaps between them stay visible.
        snprintf(b, sizeof b, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"#eef2f7\"/>",
                 xOf(l.firstUs), y + 3, std::max(1.0, xOf(l.lastUs) - xOf(l.firstUs)), row - 6);
        out << b;
        // A bin's requests from the first start to the last end, as dense as
        // the share of that time they took.
        for (const auto& kv : l.segments) {
            const ConnectionLanes::Segment& sg = kv.second;
            const int64_t length = sg.endUs - sg.startUs;
            // 60 ms busy in a segment of 100 ms gives an opacity of 0.6; 20 ms would give 0.2 and
            // is raised to 0.35 to stay visible. A segment without length is drawn solid. One
            // failed request turns its whole segment red.
            const double density = length <= 0 ? 1.0 : std::max(0.35, std::min(1.0, (double)sg.busyUs / length));
            char r[160];
            snprintf(r, sizeof r,
                     "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" fill-opacity=\"%.2f\"/>",
                     xOf(sg.startUs), y + 3, std::max(1.0, xOf(sg.endUs) - xOf(sg.startUs)), row - 6,
                     sg.failed ? "#d9534f" : "#4a7fb5", density);
            out << r;
        }
        out << "</g>";
    }
    out << "<text class=\"strip\" x=\"" << left << "\" y=\"" << height - 6 << "\">" << shown.size()
        << " connections by their first request";
    if (lanes.leftOut() != 0) out << "; " << lanes.leftOut() << " more not shown";
    out << "; red: failed</text></svg>";
}

}  // namespace tracereport
