// The exports of a report's requests to other tools, written as the
// requests come (streamed, memory bounded): the trace-event JSON that the
// Perfetto UI and chrome://tracing open (--perfetto), and OpenTelemetry
// spans in the OTLP JSON file form, one export request a line (--otlp).
#pragma once
#include <stdint.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/export/time_series.h"

namespace tracereport {

struct ExportOptions {
    int codePage = 1252;  // of the traces' texts
    // The request's own statement text instead of the fingerprint, where it
    // has one (--otlp-text).
    bool queryText = false;
};

// Chrome trace-event JSON: a process per traced process, a track (thread)
// per connection, a complete event per request. Events of one track never
// overlap: one that would start before the end of the one before it
// (an estimate, or start times kept to the millisecond) starts at that end.
class PerfettoWriter : public RequestObserver {
public:
    // Process ids of processes the trace does not name: this plus the file index.
    static constexpr uint32_t kUnnamedProcess = 1000000000;
    // Tracks kept at once; beyond, the oldest go (and are named again if seen again).
    static constexpr size_t kTracks = 65536;

    PerfettoWriter(std::ostream& out, const ExportOptions& options);
    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;
    void connectionEnded(const ConnectionInfo& c) override;
    bool finish() override;

    uint64_t events() const { return events_; }
    uint64_t shifted() const { return shifted_; }

private:
    struct Track {
        uint32_t pid, tid;
        int64_t endUs;
    };
    std::ostream& out_;
    ExportOptions options_;
    std::unordered_map<std::string, Track> tracks_;
    std::unordered_set<uint32_t> processes_;
    uint32_t nextTid_ = 1;
    uint64_t events_ = 0, shifted_ = 0;
    bool first_ = true, finished_ = false;
    // Starts an item of traceEvents.
    void item() {
        out_ << (first_ ? "\n" : ",\n");
        first_ = false;
    }
};

// OTLP JSON (ExportTraceServiceRequest), a line per batch of at most
// spansPerLine spans (and about 1 MiB): a span per request, kind CLIENT,
// with the database client attributes; the resource is the traced process.
// Spans of one connection share a trace id.
class OtlpWriter : public RequestObserver {
public:
    OtlpWriter(std::ostream& out, const ExportOptions& options, size_t spansPerLine = 100);
    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;
    bool finish() override;

    uint64_t spans() const { return spans_; }
    uint64_t lines() const { return lines_; }

private:
    void flush();
    struct Pending {
        uint32_t pid;
        std::string program, span;
    };
    std::ostream& out_;
    ExportOptions options_;
    size_t perLine_;
    std::vector<Pending> pending_;
    size_t pendingBytes_ = 0;
    uint64_t spans_ = 0, lines_ = 0;
};

// The database system by the conventions' names ("sqlite", "postgresql",
// "oracle.db", ...; "other_sql" when not known) from a connection's DBMS and
// the engine behind it.
std::string dbSystemName(const ConnectionInfo& c);
// The ids of a connection's trace (32 hex digits) and of a request's span
// (16), the same in every run over the same input.
std::string traceIdOf(const ConnectionInfo& c);
std::string spanIdOf(const ConnectionInfo& c, const Request& r);

// What a run exports, as its options give it.
struct ExportRequest {
    std::string perfetto, otlp;              // files; empty: not written
    ExportOptions options;                   // code page, --otlp-text
    uint64_t intervalSeconds = 0;            // --interval; 0: chosen from the span
    std::ostream* standardOutput = nullptr;  // where an export named "-" goes
};

// Everything a run feeds from its requests in one: the files of the
// exports it was asked for, the time series and the lanes of the page.
// The run hands observer() to the reading of the traces (one thread at a
// time, as Observers are fed), finishes it once they are done and renders series() and lanes() in its outputs.
class Exports {
public:
    explicit Exports(const ExportRequest& request);
    // Opens the files asked for; false with the one that cannot be opened.
    bool open(std::string& failed);
    RequestObserver& observer() { return all_; }
    // Writes what is left; false with the first file that could not be written.
    bool finish(std::string& failed);
    const TimeSeries& series() const { return series_; }
    const ConnectionLanes& lanes() const { return lanes_; }

private:
    ExportRequest request_;
    std::ofstream perfettoFile_, otlpFile_;
    std::unique_ptr<PerfettoWriter> perfetto_;
    std::unique_ptr<OtlpWriter> otlp_;
    TimeSeries series_;
    ConnectionLanes lanes_;
    Observers all_;
};

}  // namespace tracereport
