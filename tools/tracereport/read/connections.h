// The state of the connections a trace reader follows, as plain data: for
// each live block tag its connection's phase, what its next untagged or
// statement line continues, its request still open, and whether another
// process writes with the same tag. A table finds them by tag.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/text_scan.h"
#include "tools/tracereport/read/tokenizer.h"

namespace tracereport {

// What the connection's next line may continue.
enum class Next : uint8_t {
    none,
    statement,       // the statement line of its record
    maybeStatement,  // an execute's statement, if a line without a header comes
    errorLine,       // the error line behind an empty line of the tag
    moreText,        // untagged lines continue the statement
    moreMessage,     // untagged lines continue the error message
    arguments,       // untagged lines are procedure arguments
};

// Where the connection is in its life.
enum class Phase : uint8_t { open, disconnected, shutDown };

// Who writes with its tag: one process; two were seen (reported) but now
// one; two now, whose requests wait as shadows.
enum class Writers : uint8_t { one, seenTwo, two };

// A request of a tag of two processes that waits for its time, with the
// time sequence at its start.
struct Shadow {
    Request request;
    uint64_t start;
};

struct Live {
    uint32_t slot = 0;    // in its table
    uint32_t handle = 0;  // the model's
    ConnectionInfo info;
    Phase phase = Phase::open;
    Writers writers = Writers::one;
    Next next = Next::none;
    bool hasRequest = false;
    Request cur;
    uint8_t flags = 0;   // of its request's kind (RequestFlag)
    uint64_t start = 0;  // times after this one may be its request's
    bool timingSeen = false;
    bool finishedOne = false;  // a request of it was counted
    uint64_t shutdownLine = 0;
    uint64_t lastLine = 0;  // its last line, with the untagged ones that continue it
    // The kind, from its interface name, of a request that wrote no record
    // and waits for its time (a description of the static vocabulary).
    std::string_view unrecorded;
    std::vector<Shadow> shadows;

    bool closed() const { return phase != Phase::open; }
    bool shared() const { return writers == Writers::two; }
    bool seenShared() const { return writers != Writers::one; }
    void continueNothing() { next = Next::none; }
};

// The live connections by tag. Slots are kept in a deque (a connection's
// place stays put while others come and go) and found by the tag's value;
// a small cache of slot numbers spares most lines the map.
class ConnectionTable {
public:
    // The map key of a block tag: its hexadecimal value.
    static uint64_t key(std::string_view tag) { return tagKey(tag); }
    // Most lines are of the tag of the line before, or of one found lately.
    Live* find(std::string_view tag) { return find(key(tag)); }
    // By the tag's key (a line's, made as the line was read).
    Live* find(uint64_t k) {
        if (lastSlot_ >= 0 && k == lastKey_) return &slots_[(size_t)lastSlot_];
        return findKey(k);
    }
    // Whether two tags of n bytes are the same: a tag has at most 16, which
    // two loads from each end cover, overlapping.
    static bool sameTag(const char* a, const char* b, size_t n) {
        if (n >= 8 && n <= 16) {
            uint64_t a0, a1, b0, b1;
            memcpy(&a0, a, 8), memcpy(&a1, a + n - 8, 8), memcpy(&b0, b, 8), memcpy(&b1, b + n - 8, 8);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        if (n >= 4 && n < 8) {
            uint32_t a0, a1, b0, b1;
            memcpy(&a0, a, 4), memcpy(&a1, a + n - 4, 4), memcpy(&b0, b, 4), memcpy(&b1, b + n - 4, 4);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        return sameBytes(a, b, n);
    }
    Live* findKey(uint64_t k) {
        const size_t c = (size_t)((k ^ (k >> 13)) % kCache);
        if (cacheKey_[c] == k && cacheSlot_[c] != 0) return &slots_[(size_t)(cacheSlot_[c] - 1)];
        return findInMap(k);
    }
    // A new connection on tag (none lives on it).
    Live& add(std::string_view tag, const Live& fresh);
    void erase(uint64_t k);
    // The tags and starts of all live connections.
    std::vector<std::pair<uint64_t, std::string>> starts() const;
    bool empty() const { return index_.empty(); }

    // The tag of the last tagged line (and its key), and its connection (none: -1).
    std::string lastTag;
    uint64_t lastKey() const { return lastKey_; }
    Live* last() { return lastSlot_ < 0 ? nullptr : &slots_[(size_t)lastSlot_]; }
    void setLast(std::string_view tag, Live* l) { setLast(tag, key(tag), l); }
    void setLast(std::string_view tag, uint64_t k, Live* l);
    void setLast(Live* l) { lastSlot_ = l == nullptr ? -1 : (int64_t)l->slot; }

private:
    friend struct ReaderState;
    Live* findInMap(uint64_t k);

    static constexpr size_t kCache = 61;
    std::deque<Live> slots_;
    std::vector<uint32_t> free_;
    std::unordered_map<uint64_t, uint32_t> index_;
    uint64_t cacheKey_[kCache] = {};
    int64_t cacheSlot_[kCache] = {};  // slot + 1; 0 for none
    int64_t lastSlot_ = -1;
    uint64_t lastKey_ = UINT64_MAX;  // of lastTag
};

}  // namespace tracereport
