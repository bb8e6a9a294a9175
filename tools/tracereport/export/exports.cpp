// The exports of one run together: the files opened and their writers
// made for the options given, the time series and the lanes always fed.
#include "tools/tracereport/export/exports.h"

#include <errno.h>

#include "tools/tracereport/base/file_identity.h"

namespace tracereport {

Exports::Exports(const ExportRequest& request) : request_(request), series_(request.intervalSeconds) {}

namespace {

// The stream an export goes to: standard output for "-", else the file
// opened; null with failed saying why when it cannot be opened.
std::ostream* outputFor(const std::string& path, std::ofstream& file, std::ostream* standardOutput,
                        std::string& failed) {
    if (path == "-" && standardOutput != nullptr) return standardOutput;
    errno = 0;
    file.open(path, std::ios::binary);
    if (file) return &file;
    failed = path + ": " + notWrittenWhy(path, errno);
    return nullptr;
}

}  // namespace

bool Exports::open(std::string& failed) {
    all_.add(&series_);
    all_.add(&lanes_);
    if (!request_.perfetto.empty()) {
        std::ostream* to = outputFor(request_.perfetto, perfettoFile_, request_.standardOutput, failed);
        if (to == nullptr) return false;
        perfetto_.reset(new PerfettoWriter(*to, request_.options));
        all_.add(perfetto_.get());
    }
    if (!request_.otlp.empty()) {
        std::ostream* to = outputFor(request_.otlp, otlpFile_, request_.standardOutput, failed);
        if (to == nullptr) return false;
        otlp_.reset(new OtlpWriter(*to, request_.options));
        all_.add(otlp_.get());
    }
    return true;
}

bool Exports::finish(std::string& failed) {
    struct File {
        RequestObserver* writer;
        std::ofstream& file;
        const std::string& path;
    };
    const File files[] = {{perfetto_.get(), perfettoFile_, request_.perfetto}, {otlp_.get(), otlpFile_, request_.otlp}};
    bool ok = true;
    for (const File& f : files) {
        if (f.writer == nullptr) continue;
        errno = 0;
        bool written = f.writer->finish();  // flushes its stream
        if (f.file.is_open()) f.file.close();
        if ((!written || f.file.fail()) && ok) {
            failed = f.path + ": " + notWrittenWhy(f.path, errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace tracereport
