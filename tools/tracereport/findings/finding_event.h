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

// An event: plain numbers, its texts kept beside it in its batch.
struct FindingEvent {
    // connection: a connection is known by the number id from now on (text
    // its key, the text after it its tag); request: a request of
    // connection id; ended: the connection of key text has ended (id, when
    // it had one).
    enum class Type : uint8_t { connection, request, ended };
    Type type = Type::request;
    Role role = Role::other;
    KindClass kind = KindClass::other;
    bool hasText = false, stamped = false, error = false;
    uint32_t id = 0;
    // connection and ended: its key's place in the batch's texts; request:
    // the place of its statement's fingerprint the first time the statement
    // is told, else kNoText.
    uint32_t text = 0;
    uint64_t shape = 0;     // statementKey() of its statement, 0 for none
    uint64_t textHash = 0;  // of its own text, for a request that carries its statement
    uint64_t valuesHash = 0;
    uint64_t errorHash = 0;  // of its code and return code, where it is an error
    uint64_t ms = 0, us = 0, rowsFetched = 0;
    int64_t startUs = 0;
    Place place;
};

// The fingerprints the detector keeps, of every connection, and so the most
// that events tell once (beyond them a shape is still told apart by its key,
// its fingerprint told again and named where the detector has room).
const size_t kShapesKept = 4 * Limits::statements;

const uint32_t kNoConnectionId = UINT32_MAX;
const uint32_t kNoText = UINT32_MAX;

// Events in their order, with their texts. An event is kept in a few bytes
// (most of its numbers are 0 or small, its line and start close to those of
// the event before): what one thread writes and another reads is small.
// A batch cleared keeps its memory for the next.
class FindingBatch {
public:
    void put(const FindingEvent& e);
    // The event after the one read last (from the first after clear() or
    // rewind()); false after the last.
    bool next(FindingEvent& e);
    void rewind() { at_ = 0, read_ = Delta(); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { used_ = 0, texts.clear(), count_ = 0, written_ = Delta(), rewind(); }
    void reserve(size_t events) { bytes_.resize(events * 24); }

    std::vector<std::string> texts;
    const std::string& textOf(const FindingEvent& e, uint32_t after = 0) const {
        static const std::string none;
        return e.text == kNoText ? none : texts[e.text + after];
    }

private:
    struct Delta {
        int64_t startUs = 0;
        uint64_t line = 0;
    };
    std::vector<char> bytes_;  // used_ of them, room after them
    size_t used_ = 0, count_ = 0, at_ = 0;
    Delta written_, read_;
};

// Makes the events of the requests as they come, in their order.
class FindingEvents {
public:
    // Appends the request's event to out, after a connection event when its
    // connection is new.
    void request(const ConnectionInfo& c, const Request& r, const StatementRef& statement, FindingBatch& out);
    void connectionEnded(const ConnectionInfo& c, FindingBatch& out);
    // Every connection forgotten (the detector was restored or finished).
    void clear();

private:
    uint32_t idOf(const ConnectionInfo& c, FindingBatch& out);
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
