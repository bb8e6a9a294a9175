// Requests, database time and errors per interval of wall-clock time, and
// the connections on one time axis: both fed one request at a time, both
// bounded in memory whatever the span of the traces, with their renderers
// (text, a JSON fragment, inline SVG for the page). Intervals and axis
// labels are in the trace's own offset from UTC.
#pragma once
#include <stdint.h>

#include <ostream>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/base/request_observer.h"

namespace tracereport {

// "10s", "5m", "1h", "1d" (a whole number and its unit, 1 s to 366 days)
// into seconds; false with the reason otherwise.
bool parseInterval(const std::string& text, uint64_t& seconds, std::string& error);

// The interval chosen for a span: the smallest nice step (local_time.h)
// that covers [firstUs, lastUs] with at most maxIntervals intervals aligned
// to the local clock at offsetMinutes.
uint64_t chooseInterval(int64_t firstUs, int64_t lastUs, int32_t offsetMinutes, size_t maxIntervals);

class TimeSeries : public RequestObserver {
public:
    static constexpr size_t kChosenIntervals = 120;   // at most, with a chosen interval
    static constexpr size_t kGivenIntervals = 10000;  // at most, with --interval: beyond it the interval is raised

    struct Bucket {
        uint64_t requests = 0, databaseUs = 0, errors = 0;
    };

    // givenSeconds 0: the interval is chosen from the span.
    explicit TimeSeries(uint64_t givenSeconds = 0, size_t maxIntervals = kChosenIntervals);

    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override {
        add(t, isError(r));
    }
    // A request: counted in the interval of its start; its database time
    // shared among the intervals it lasted into.
    void add(const RequestTiming& t, bool error);

    bool empty() const { return buckets_.empty(); }
    uint64_t intervalSeconds() const { return step_; }
    bool chosen() const { return given_ == 0; }
    uint64_t givenSeconds() const { return given_; }
    // The given interval had to be raised to keep at most kGivenIntervals.
    bool raised() const { return given_ != 0 && step_ != given_; }
    // The offset of the first request; every interval is aligned to it.
    int32_t offsetMinutes() const { return offset_; }
    // Requests whose offset differed from the first one's.
    uint64_t otherOffsets() const { return otherOffsets_; }
    uint64_t requests() const { return requests_; }
    uint64_t estimated() const { return estimated_; }
    const std::vector<Bucket>& buckets() const { return buckets_; }
    // The start of buckets()[i], in microseconds since the epoch (UTC).
    int64_t bucketStartUs(size_t i) const;

private:
    void coarsen(uint64_t factor);
    int64_t index(int64_t utcUs) const;

    uint64_t given_;
    size_t max_;
    uint64_t step_;
    int32_t offset_ = 0;
    int64_t first_ = 0;  // the bucket index of buckets_[0]
    std::vector<Bucket> buckets_;
    uint64_t requests_ = 0, estimated_ = 0, otherOffsets_ = 0;
};

// Requests per interval, one line each (runs of empty intervals as one).
void writeTimeSeriesText(std::ostream& out, const TimeSeries& s);
// The series as a JSON object (the value of the report's "timeSeries").
void writeTimeSeriesJson(JsonWriter& j, const TimeSeries& s);
void writeTimeSeriesJson(std::ostream& out, const TimeSeries& s);
// The series as an inline SVG chart: requests as bars, errors in red over
// them, database time as a line; labels in the trace's offset.
void writeTimeSeriesSvg(std::ostream& out, const TimeSeries& s);

// The connections on one time axis, one lane each: the first maxLanes by
// their first request, each with its requests in at most maxSegments bins
// of its own time (a bin doubles, neighbours merging, when the lane
// outgrows them), texts in the traces' code page.
class ConnectionLanes : public RequestObserver {
public:
    // The requests that started in one bin: from the first one's start to
    // the last one's end, the time they took, whether one failed.
    struct Segment {
        int64_t startUs, endUs;
        uint64_t busyUs;
        uint32_t requests;
        bool failed;
    };
    struct Lane {
        std::string key, tag, database, program;
        uint32_t pid = 0;
        int64_t firstUs = 0, lastUs = 0;
        int32_t offsetMinutes = 0;
        uint64_t requests = 0, errors = 0;
        bool estimated = false;
        int64_t binUs = 1000;
        std::map<int64_t, Segment> segments;  // by bin
    };

    explicit ConnectionLanes(size_t maxLanes = Limits::timelineConnections,
                             size_t maxSegments = Limits::timelineRequests);

    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;

    // The lanes kept, by their first request.
    std::vector<const Lane*> lanes() const;
    // Connections seen and not kept (at least this many).
    uint64_t leftOut() const { return leftOut_; }

private:
    size_t maxLanes_, maxSegments_;
    std::vector<Lane> lanes_;
    std::unordered_map<std::string, size_t> index_;
    std::unordered_set<std::string> dropped_;  // bounded: beyond it, leftOut_ counts at least
    uint64_t leftOut_ = 0;
    // The lanes of the connections met lately (requests come in runs of a
    // few connections, interleaved): by a connection's file, first line and
    // tag, its index; found by its first line and file, spared the key and
    // the map.
    struct Last {
        bool valid = false;
        uint32_t file = 0;
        uint64_t line = 0;
        std::string tag;
        size_t at = 0;
    };
    static constexpr size_t kRecent = 16;
    Last recent_[kRecent];
    Last& recent(const ConnectionInfo& c) { return recent_[(size_t)(c.place.line * 31 + c.file) % kRecent]; }
};

// The lanes as one inline SVG: a lane per connection from its first
// request to its last, its requests on it (red: failed), one time axis.
void writeConnectionLanesSvg(std::ostream& out, const ConnectionLanes& lanes, int codePage);

}  // namespace tracereport
