// Events kept in a temporary file: each a kind byte and its fields, numbers
// as 8 bytes, texts as their length and bytes.
#include "tools/tracereport/read/observer_log.h"

#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <atomic>

namespace tracereport {

namespace {

enum : char { kRequest = 'R', kEnded = 'E' };

// After the first failed write ok stays false and the short-circuit skips the rest, so callers
// check once, at the end of an event.
struct Out {
    FILE* f;
    bool ok = true;
    // Written in the machine's own byte order, which suffices because the same process reads it
    // back.
    void num(uint64_t v) { ok = ok && fwrite(&v, sizeof v, 1, f) == 1; }
    void text(const std::string& s) {
        num(s.size());
        ok = ok && (s.empty() || fwrite(s.data(), 1, s.size(), f) == s.size());
    }
    // The file holds no field names, so the order here must match In::info exactly; a field added
    // to one must be added to the other at the same place.
    void info(const ConnectionInfo& c) {
        num(c.file), num((uint64_t)c.session), text(c.sessionKey), text(c.tag), text(c.dbms), text(c.user);
        text(c.database), text(c.server), text(c.driver), text(c.driverDatabase);
        num(c.place.file), num(c.place.line), num(c.pid), text(c.program);
    }
};

// The counterpart of Out: after a failed read, numbers come back as 0 and texts empty, and ok
// stays false.
struct In {
    FILE* f;
    bool ok = true;
    uint64_t num() {
        uint64_t v = 0;
        ok = ok && fread(&v, sizeof v, 1, f) == 1;
        return v;
    }
    std::string text() {
        const uint64_t n = num();
        std::string s;
        // A length above 1 GiB is refused before the resize, so a damaged length cannot ask for a
        // huge allocation.
        if (!ok || n > (1u << 30)) return ok = false, s;
        s.resize((size_t)n);
        ok = ok && (n == 0 || fread(&s[0], 1, (size_t)n, f) == n);
        return s;
    }
    // The comma operator runs left to right, so the fields are read in the order they were
    // written.
    void info(ConnectionInfo& c) {
        c.file = (uint32_t)num(), c.session = (int64_t)num(), c.sessionKey = text(), c.tag = text();
        c.dbms = text(), c.user = text(), c.database = text(), c.server = text(), c.driver = text();
        c.driverDatabase = text(), c.place.file = (uint32_t)num(), c.place.line = num(), c.pid = (uint32_t)num();
        c.program = text();
    }
};

// A file of its own that goes when it is closed: on Windows in the user's
// temporary folder (tmpfile() would make it in the root of the drive).
FILE* temporaryFile() {
#ifdef _WIN32
    // Logs may be made on several threads at once: the counter tells them apart within a process,
    // the process id between processes.
    static std::atomic<unsigned> made{0};
    const char* dir = getenv("TEMP");
    if (dir == nullptr) dir = getenv("TMP");
    const std::string name = std::string(dir != nullptr ? dir : ".") + "\\tracereport-" + std::to_string(_getpid()) +
                             "-" + std::to_string(made++) + ".tmp";
    // D deletes the file when it is closed; b keeps bytes that look like line breaks unchanged.
    return fopen(name.c_str(), "w+bD");
#else
    return tmpfile();
#endif
}

}  // namespace

ObserverLog::~ObserverLog() {
    if (file_ != nullptr) fclose(file_);
}

bool ObserverLog::ready() {
    // The file is made at the first event and tried only once. After any failure later events are
    // dropped, since replay would refuse them anyway.
    if (file_ == nullptr && !failed_) {
        file_ = temporaryFile();
        failed_ = file_ == nullptr;
    }
    return !failed_;
}

void ObserverLog::request(const ConnectionInfo& c, const TracedProcess& p, const Request& r,
                          const StatementRef& statement, const RequestTiming& t) {
    if (!ready()) return;
    Out o{file_};
    o.ok = fputc(kRequest, file_) != EOF;
    o.info(c);
    o.num(p.pid), o.text(p.program);
    // From here on the order must match replay. The request's own fingerprint is not stored; the
    // statement's, with its key, goes further down.
    o.text(r.kind), o.num((uint64_t)r.role), o.text(r.text), o.num(r.textCut), o.num(r.hasTime), o.num(r.guessed);
    o.num(r.ms), o.num(r.failed), o.num((uint64_t)r.code), o.num((uint64_t)r.rc), o.text(r.message);
    o.num((uint64_t)r.rowsAffected), o.num((uint64_t)r.columns), o.num(r.rowsFetched), o.num(r.place.file);
    // Signed values go through uint64_t and back: an offset of -60 is stored as 2^64 - 60, and
    // replay's casts make it -60 again.
    o.num(r.place.line), o.num(r.stamped), o.num((uint64_t)r.startUs), o.num((uint64_t)(int64_t)r.offsetMinutes);
    o.num(r.us), o.num(r.valuesHash);
    o.text(statement.fingerprint), o.num(statement.key);
    o.num((uint64_t)t.startUs), o.num((uint64_t)(int64_t)t.offsetMinutes), o.num(t.durationUs), o.num(t.estimated);
    failed_ = failed_ || !o.ok;
}

void ObserverLog::connectionEnded(const ConnectionInfo& c) {
    if (!ready()) return;
    Out o{file_};
    o.ok = fputc(kEnded, file_) != EOF;
    o.info(c);
    failed_ = failed_ || !o.ok;
}

bool ObserverLog::replay(RequestObserver& target) {
    // An incomplete log hands on nothing at all, while one without a file simply had no events.
    if (failed_) return false;
    if (file_ == nullptr) return true;
    // C requires a flush or a seek between writing and reading the same stream; the seek also goes
    // back to the first event.
    if (fflush(file_) != 0 || fseek(file_, 0, SEEK_SET) != 0) return false;
    In in{file_};
    ConnectionInfo c;
    TracedProcess p;
    Request r;
    std::string fingerprint;
    RequestTiming t;
    // The end of the file is expected only where a kind byte would stand. A file that ends inside
    // an event clears in.ok, and that event is not handed on, though earlier ones already were.
    for (int kind = fgetc(file_); kind != EOF && in.ok; kind = fgetc(file_)) {
        in.info(c);
        if (kind == kEnded) {
            if (in.ok) target.connectionEnded(c);
            continue;
        }
        // The length of an unknown event cannot be told, so there is no way to skip to the next.
        if (kind != kRequest) return false;
        p.pid = (uint32_t)in.num(), p.program = in.text();
        r.kind = in.text(), r.role = (Role)in.num(), r.text = in.text(), r.textCut = in.num() != 0;
        r.hasTime = in.num() != 0, r.guessed = in.num() != 0, r.ms = in.num(), r.failed = in.num() != 0;
        r.code = (int64_t)in.num(), r.rc = (int64_t)in.num(), r.message = in.text();
        r.rowsAffected = (int64_t)in.num(), r.columns = (int64_t)in.num(), r.rowsFetched = in.num();
        r.place.file = (uint32_t)in.num(), r.place.line = in.num(), r.stamped = in.num() != 0;
        r.startUs = (int64_t)in.num(), r.offsetMinutes = (int32_t)(int64_t)in.num(), r.us = in.num();
        r.valuesHash = in.num();
        fingerprint = in.text();
        const uint64_t key = in.num();
        t.startUs = (int64_t)in.num(), t.offsetMinutes = (int32_t)(int64_t)in.num(), t.durationUs = in.num();
        t.estimated = in.num() != 0;
        if (in.ok) target.request(c, p, r, StatementRef(fingerprint, key), t);
    }
    return in.ok;
}

}  // namespace tracereport
