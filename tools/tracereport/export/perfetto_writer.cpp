// The trace-event JSON ("JSON object format": traceEvents with complete
// events "X" and metadata "M" naming processes and threads), written event
// by event; only each open connection's track is kept.
#include <stdio.h>

#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {
namespace {

// A metadata event naming a process or a thread ("M"), its args {key: value}.
std::string metadata(int codePage, const char* name, uint32_t pid, uint32_t tid, const char* key,
                     const std::string& text, uint64_t count) {
    // An empty text selects the count as the argument's value, which is how thread_sort_index gets
    // a number through the same function as the names. A caller that means a name must therefore
    // pass a text that is not empty.
    JsonWriter j(JsonPolicy::report(codePage));
    j.open('{');
    j.key("name").utf8(name);
    j.key("ph").utf8("M");
    j.key("pid").count(pid);
    j.key("tid").count(tid);
    j.key("args").open('{');
    if (text.empty())
        j.key(key).count(count);
    else
        j.key(key).text(text);
    j.close('}');
    j.close('}');
    return j.s;
}

}  // namespace

// The head of the document is written at once, so a run without requests still gives valid JSON
// when finish() closes the array.
PerfettoWriter::PerfettoWriter(std::ostream& out, const ExportOptions& options) : out_(out), options_(options) {
    out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
}

void PerfettoWriter::request(const ConnectionInfo& c, const TracedProcess& process, const Request& r,
                             const StatementRef& statement, const RequestTiming& t) {
    // After finish() the array is closed, and an event written behind it would break the document.
    if (finished_) return;
    const int cp = options_.codePage;
    const std::string key = connectionKey(c);
    auto it = tracks_.find(key);
    if (it == tracks_.end()) {
        if (tracks_.size() >= kTracks) tracks_.erase(tracks_.begin());
        // The pid is settled when the track is made and kept in it, so later events of the
        // connection stay with the same process. A process without a pid gets one from its file's
        // index: file 3 gives 1000000003.
        const uint32_t pid = process.pid != 0 ? process.pid : kUnnamedProcess + c.file;
        // A process is named once, before its first track. The set stops growing at kTracks, after
        // which further processes get no name event but their requests are still written.
        if (processes_.size() < kTracks && processes_.insert(pid).second) {
            const std::string name = !process.program.empty() ? process.program
                                     : process.pid != 0       ? std::string("(program not named)")
                                                        : "(process not named, file " + std::to_string(c.file) + ")";
            item();
            out_ << metadata(cp, "process_name", pid, 0, "name", name, 0);
        }
        // Thread ids count up over all processes and are not reused; a connection seen again after
        // its track was erased gets a new one. The lowest possible end means that a track's first
        // event is not shifted.
        Track track{pid, nextTid_++, INT64_MIN};
        std::string name = c.tag;
        if (!c.shownDatabase().empty()) name += " " + c.shownDatabase();
        if (!c.user.empty()) name += " (" + c.user + ")";
        item();
        out_ << metadata(cp, "thread_name", pid, track.tid, "name", name, 0);
        item();
        out_ << metadata(cp, "thread_sort_index", pid, track.tid, "sort_index", std::string(), track.tid);
        it = tracks_.emplace(key, track).first;
    }
    Track& track = it->second;
    int64_t start = t.startUs;
    int64_t shift = 0;
    // With the track's end at 1500 and a request at 1200 lasting 100, the event is moved by 300 to
    // start at 1500, and the new end is 1600. The duration is kept, so one shift can push later
    // events too; the amount is shown as shiftedUs.
    if (start < track.endUs) {
        shift = track.endUs - start;
        start = track.endUs;
        ++shifted_;
    }
    const uint64_t dur = t.durationUs;
    track.endUs = start + (int64_t)dur;
    const std::string& shown = options_.queryText && !r.text.empty() ? r.text : statement.fingerprint;
    std::string name = r.kind.empty() ? std::string("(request)") : r.kind;
    if (!shown.empty()) name += ": " + oneLine(shown, 60);
    JsonWriter j(JsonPolicy::report(cp));
    j.open('{');
    j.key("name").text(name);
    j.key("cat").utf8(t.estimated ? "request,estimated" : "request");
    j.key("ph").utf8("X");
    j.key("ts").integer(start);
    j.key("dur").count(dur);
    j.key("pid").count(track.pid);
    j.key("tid").count(track.tid);
    j.key("args").open('{');
    j.key("kind").text(r.kind);
    if (!shown.empty()) j.key("statement").text(shown);
    if (r.rowsAffected >= 0) j.key("rowsAffected").integer(r.rowsAffected);
    if (r.rowsFetched > 0) j.key("rowsFetched").count(r.rowsFetched);
    if (isError(r)) {
        j.key("errorCode").integer(r.code);
        j.key("rc").integer(r.rc);
        j.key("message").text(r.message);
    }
    if (t.estimated) j.key("estimated").boolean(true);
    if (shift != 0) j.key("shiftedUs").integer(shift);
    j.key("file").count(r.place.file);
    j.key("line").count(r.place.line);
    j.close('}');
    j.close('}');
    item();
    out_ << j.s;
    ++events_;
}

// Frees the track, which keeps memory bound to the connections still open.
void PerfettoWriter::connectionEnded(const ConnectionInfo& c) { tracks_.erase(connectionKey(c)); }

// The tail is written once, however often this is called; later calls only report the stream's
// state. The totals come last because they are not known until the requests have ended.
bool PerfettoWriter::finish() {
    if (!finished_) {
        finished_ = true;
        JsonWriter j;
        j.open('{');
        j.key("source").utf8("tracereport");
        j.key("events").utf8(std::to_string(events_));
        j.key("shifted").utf8(std::to_string(shifted_));
        j.close('}');
        out_ << "\n],\"otherData\":" << j.s << "}\n";
        out_.flush();
    }
    return (bool)out_;
}

}  // namespace tracereport
