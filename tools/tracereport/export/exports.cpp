// The exports of one run together: the files opened and their writers
// made for the options given, the time series and the lanes always fed.
#include "tools/tracereport/export/exports.h"

#include <errno.h>

#include "tools/tracereport/base/file_identity.h"

namespace tracereport {

Exports::Exports(const ExportRequest& request) : request_(request), series_(request.intervalSeconds) {}

bool Exports::open(std::string& failed) {
    all_.add(&series_);
    all_.add(&lanes_);
    if (!request_.perfetto.empty()) {
        errno = 0;
        perfettoFile_.open(request_.perfetto, std::ios::binary);
        if (!perfettoFile_) {
            failed = request_.perfetto + ": " + notWrittenWhy(request_.perfetto, errno);
            return false;
        }
        perfetto_.reset(new PerfettoWriter(perfettoFile_, request_.options));
        all_.add(perfetto_.get());
    }
    if (!request_.otlp.empty()) {
        errno = 0;
        otlpFile_.open(request_.otlp, std::ios::binary);
        if (!otlpFile_) {
            failed = request_.otlp + ": " + notWrittenWhy(request_.otlp, errno);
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
        errno = 0;
        bool written = f.writer->finish();
        f.file.close();
        if ((!written || f.file.fail()) && ok) {
            failed = f.path + ": " + notWrittenWhy(f.path, errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace tracereport
