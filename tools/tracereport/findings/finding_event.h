// What the detector of findings takes of each request, worked out from the
// request as the model tells it: its connection as a number, the class of
// its kind, the keys of its statement, text and values, and its times. An
// event is plain data, so that the detector may run on a thread of its own
// behind a queue of them (findings_thread.h) or right behind the model.
#pragma once
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/request_observer.h"
#include "tools/tracereport/findings/tally_table.h"

namespace tracereport {

// What the detector tells apart of a request's kind.
enum class KindClass : uint8_t { other, bind, fetch, commit, rollback };

struct FindingEvent {
    // connection: a connection is known by the number id from now on (text
    // its key, tag its tag); request: a request of connection id; ended:
    // the connection of key text has ended (id, when it had one).
    enum class Type : uint8_t { connection, request, ended };
    Type type = Type::request;
    uint32_t id = 0;
    Role role = Role::other;
    KindClass kind = KindClass::other;
    bool hasText = false, stamped = false, error = false;
    uint64_t shape = 0;     // statementKey() of its statement, 0 for none
    uint64_t textHash = 0;  // of its own text, for a request that carries its statement
    uint64_t valuesHash = 0;
    uint64_t errorHash = 0;  // of its code and return code, where it is an error
    uint64_t ms = 0, us = 0, rowsFetched = 0;
    int64_t startUs = 0;
    Place place;
    // connection: its key; request: its statement's fingerprint the first
    // time the statement is told (else empty); ended: the connection's key.
    std::string text;
    std::string tag;  // connection: its tag
};

const uint32_t kNoConnectionId = UINT32_MAX;

// Makes the events of the requests as they come, in their order.
class FindingEvents {
public:
    // Appends the request's event to out, after a connection event when its
    // connection is new.
    void request(const ConnectionInfo& c, const Request& r, const StatementRef& statement,
                 std::vector<FindingEvent>& out);
    void connectionEnded(const ConnectionInfo& c, std::vector<FindingEvent>& out);
    // Every connection forgotten (the detector was restored or finished).
    void clear();

private:
    uint32_t idOf(const ConnectionInfo& c, std::vector<FindingEvent>& out);
    // Connections found without their keys: in a slot by their line.
    struct Recent {
        uint32_t file = 0;
        uint64_t line = 0;
        uint32_t id = kNoConnectionId;
        std::string tag;
    };
    static const size_t kRecent = 64;
    Recent recent_[kRecent];
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<uint32_t> freeIds_;
    uint32_t nextId_ = 0;
    TallyTable<char> told_;  // statements whose fingerprint was told
};

}  // namespace tracereport
