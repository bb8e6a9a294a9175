// The exports of one run together: the files opened and their writers
// made for the options given, the time series and the lanes always fed.
#include "tools/tracereport/export/exports.h"

namespace tracereport {

Exports::Exports(const ExportRequest& request) : request_(request), series_(request.intervalSeconds) {}

bool Exports::open(std::string& failed) {
    all_.add(&series_);
    all_.add(&lanes_);
    if (!request_.perfetto.empty()) {
        perfettoFile_.open(request_.perfetto, std::ios::binary);
        if (!perfettoFile_) {
            failed = request_.perfetto;
            return false;
        }
        perfetto_.reset(new PerfettoWriter(perfettoFile_, request_.options));
        all_.add(perfetto_.get());
    }
    if (!request_.otlp.empty()) {
        otlpFile_.open(request_.otlp, std::ios::binary);
        if (!otlpFile_) {
            failed = request_.otlp;
            return false;
        }
        otlp_.reset(new OtlpWriter(otlpFile_, request_.options));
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
        bool written = f.writer->finish();
        f.file.close();
        if ((!written || f.file.fail()) && ok) {
            failed = f.path;
            ok = false;
        }
    }
    return ok;
}

}  // namespace tracereport
