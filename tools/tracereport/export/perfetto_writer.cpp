// The trace-event JSON ("JSON object format": traceEvents with complete
// events "X" and metadata "M" naming processes and threads), written event
// by event; only each open connection's track is kept.
#include <stdio.h>

#include "tools/tracereport/base/encoding.h"
#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

PerfettoWriter::PerfettoWriter(std::ostream& out, const ExportOptions& options) : out_(out), options_(options) {
    out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
}

void PerfettoWriter::request(const ConnectionInfo& c, const TracedProcess& process, const Request& r,
                             const std::string& fingerprint, const RequestTiming& t) {
    if (finished_) return;
    const int cp = options_.codePage;
    const std::string key = connectionKey(c);
    auto it = tracks_.find(key);
    if (it == tracks_.end()) {
        if (tracks_.size() >= kTracks) tracks_.erase(tracks_.begin());
        const uint32_t pid = process.pid != 0 ? process.pid : kUnnamedProcess + c.file;
        if (processes_.size() < kTracks && processes_.insert(pid).second) {
            const std::string name = !process.program.empty() ? process.program
                                     : process.pid != 0       ? std::string("(program not named)")
                                                        : "(process not named, file " + std::to_string(c.file) + ")";
            item();
            out_ << "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" << pid
                 << ",\"tid\":0,\"args\":{\"name\":" << jsonQuoted(toUtf8(name, cp)) << "}}";
        }
        Track track{pid, nextTid_++, INT64_MIN};
        std::string name = c.tag;
        if (!c.shownDatabase().empty()) name += " " + c.shownDatabase();
        if (!c.user.empty()) name += " (" + c.user + ")";
        item();
        out_ << "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" << pid << ",\"tid\":" << track.tid
             << ",\"args\":{\"name\":" << jsonQuoted(toUtf8(name, cp)) << "}}"
             << ",\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":" << pid << ",\"tid\":" << track.tid
             << ",\"args\":{\"sort_index\":" << track.tid << "}}";
        it = tracks_.emplace(key, track).first;
    }
    Track& track = it->second;
    int64_t start = t.startUs;
    int64_t shift = 0;
    if (start < track.endUs) {
        shift = track.endUs - start;
        start = track.endUs;
        ++shifted_;
    }
    const uint64_t dur = t.durationUs;
    track.endUs = start + (int64_t)dur;
    const std::string& statement = options_.queryText && !r.text.empty() ? r.text : fingerprint;
    std::string name = r.kind.empty() ? std::string("(request)") : r.kind;
    if (!statement.empty()) name += ": " + oneLine(statement, 60);
    item();
    out_ << "{\"name\":" << jsonQuoted(toUtf8(name, cp)) << ",\"cat\":\""
         << (t.estimated ? "request,estimated" : "request") << "\",\"ph\":\"X\",\"ts\":" << start << ",\"dur\":" << dur
         << ",\"pid\":" << track.pid << ",\"tid\":" << track.tid
         << ",\"args\":{\"kind\":" << jsonQuoted(toUtf8(r.kind, cp));
    if (!statement.empty()) out_ << ",\"statement\":" << jsonQuoted(toUtf8(statement, cp));
    if (r.rowsAffected >= 0) out_ << ",\"rowsAffected\":" << r.rowsAffected;
    if (r.rowsFetched > 0) out_ << ",\"rowsFetched\":" << r.rowsFetched;
    if (isError(r))
        out_ << ",\"errorCode\":" << r.code << ",\"rc\":" << r.rc
             << ",\"message\":" << jsonQuoted(toUtf8(r.message, cp));
    if (t.estimated) out_ << ",\"estimated\":true";
    if (shift != 0) out_ << ",\"shiftedUs\":" << shift;
    out_ << ",\"file\":" << r.place.file << ",\"line\":" << r.place.line << "}}";
    ++events_;
}

void PerfettoWriter::connectionEnded(const ConnectionInfo& c) { tracks_.erase(connectionKey(c)); }

bool PerfettoWriter::finish() {
    if (!finished_) {
        finished_ = true;
        out_ << "\n],\"otherData\":{\"source\":\"tracereport\",\"events\":\"" << events_ << "\",\"shifted\":\""
             << shifted_ << "\"}}\n";
        out_.flush();
    }
    return (bool)out_;
}

}  // namespace tracereport
