// What the exports see of a trace: each finished request once, with its
// connection, the process that traced it and when it ran. The report calls
// every observer once per finished request from the same single pass over
// the traces; the observers write as they go (or keep bounded figures) and
// are finished once the input is read.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/text_hash.h"

namespace tracereport {

// When a request ran: its start in microseconds since the Unix epoch (UTC),
// the trace's own offset from UTC in minutes at that time (+60 for
// +01:00), its duration in microseconds, and whether these are estimated
// (a trace without its time stamps: requests placed one after another from
// the session's start) rather than read from the trace.
struct RequestTiming {
    int64_t startUs = 0;
    int32_t offsetMinutes = 0;
    uint64_t durationUs = 0;
    bool estimated = false;
};

// The process that traced a connection: its id (0 when the trace does not
// say) and its program's file name (empty when the trace does not say).
struct TracedProcess {
    uint32_t pid = 0;
    std::string program;
};

// The statement a request counts to: its fingerprint, in the traces' code
// page (empty for none), and statementKey() of it, worked out once for each
// statement by the model.
struct StatementRef {
    const std::string& fingerprint;
    uint64_t key;
    StatementRef(const std::string& f, uint64_t k) : fingerprint(f), key(k) {}
    // (For callers that have only the text: the key is worked out here.)
    StatementRef(const std::string& f) : fingerprint(f), key(statementKey(f)) {}
};

class RequestObserver {
public:
    virtual ~RequestObserver() = default;
    // A finished request of connection c. statement is the one the request
    // counts to: its own, or for an execute, describe or fetch the one its
    // connection prepared last (empty for requests without a statement).
    virtual void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r,
                         const StatementRef& statement, const RequestTiming& t) = 0;
    // The connection has ended (disconnect, shutdown or the end of the
    // input): what was kept for it may go.
    virtual void connectionEnded(const ConnectionInfo& c) {}
    // The input is read: writes what is left; false when an output could
    // not be written.
    virtual bool finish() { return true; }
};

// What tells one connection from every other of the input: its file, the
// line of its first request and its tag.
inline std::string connectionKey(const ConnectionInfo& c) {
    return std::to_string(c.file) + ":" + std::to_string(c.place.line) + ":" + c.tag;
}

// Several observers fed as one, in the order added, by one thread at a
// time: a run that reads several files at once feeds them from the first
// file's reading and keeps the others' requests apart (ObserverLog) to hand
// them on once all are read.
class Observers : public RequestObserver {
public:
    void add(RequestObserver* o) {
        if (o != nullptr) list_.push_back(o);
    }
    bool empty() const { return list_.empty(); }
    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override {
        for (RequestObserver* o : list_) o->request(c, process, r, statement, t);
    }
    void connectionEnded(const ConnectionInfo& c) override {
        for (RequestObserver* o : list_) o->connectionEnded(c);
    }
    bool finish() override {
        bool ok = true;
        for (RequestObserver* o : list_) ok = o->finish() && ok;
        return ok;
    }

private:
    std::vector<RequestObserver*> list_;
};

}  // namespace tracereport
