// The state of the connections a trace reader follows, as plain data: for
// each live block tag its connection's phase, its open request (what its
// next untagged or statement line continues, open_request.h), and whether
// another process writes with the same tag; its info is the model's. A
// table finds them by tag.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/text_scan.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/open_request.h"
#include "tools/tracereport/read/tokenizer.h"

namespace tracereport {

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
    uint32_t handle = 0;  // the model's, which keeps its info
    std::string tag;      // by which its table finds it
    Phase phase = Phase::open;
    Writers writers = Writers::one;
    OpenRequest request;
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

    // Its fields as an object of the table's, with its info as the model
    // keeps it (Out, In: as OpenRequest's, with info() for a connection's
    // info and kind() for a kind of the vocabulary). Its slot, handle and
    // info are checked against the table and the model by the table.
    template <class Out>
    void save(Out& o, const ConnectionInfo& info) const {
        o.open('{');
        o.key("slot").count(slot);
        o.key("handle").count(handle);
        o.key("info");
        o.info(info);
        o.key("phase").count((uint64_t)phase);
        o.key("writers").count((uint64_t)writers);
        request.save(o);
        o.key("timingSeen").boolean(timingSeen);
        o.key("finishedOne").boolean(finishedOne);
        o.key("shutdownLine").count(shutdownLine);
        o.key("lastLine").count(lastLine);
        o.key("unrecorded").text(std::string(unrecorded));
        o.key("shadows").open('[');  // [request, start]
        for (const Shadow& s : shadows) {
            o.open('[');
            o.request(s.request);
            o.count(s.start);
            o.close(']');
        }
        o.close(']');
        o.close('}');
    }
    template <class In>
    bool restore(const JsonValue& e, In& in, const std::string& here) {
        uint64_t phaseValue = 0, writersValue = 0;
        ConnectionInfo info;
        const JsonValue* infoValue = in.member(e, "info", here);
        if (infoValue == nullptr || !in.count32(e, "handle", handle, here) ||
            !in.info(*infoValue, info, here + ".info") || !in.enumeration(e, "phase", 3, phaseValue, here) ||
            !in.enumeration(e, "writers", 3, writersValue, here) || !request.restore(e, in, here) ||
            !in.flag(e, "timingSeen", timingSeen, here) || !in.flag(e, "finishedOne", finishedOne, here) ||
            !in.count(e, "shutdownLine", shutdownLine, here) || !in.count(e, "lastLine", lastLine, here))
            return false;
        const JsonValue* kind = in.member(e, "unrecorded", here);
        if (kind == nullptr || !in.kind(*kind, unrecorded, here + ".unrecorded")) return false;
        tag = info.tag;
        phase = (Phase)phaseValue;
        writers = (Writers)writersValue;
        const std::vector<JsonValue>* list = in.list(e, "shadows", here, 16);
        if (list == nullptr) return false;
        for (size_t k = 0; k < list->size(); ++k) {
            const std::string item = here + ".shadows[" + std::to_string(k) + "]";
            const std::vector<JsonValue>* pair = in.tuple((*list)[k], 2, item);
            Shadow s;
            if (pair == nullptr || !in.request((*pair)[0], s.request, item) || !in.count((*pair)[1], s.start, item))
                return false;
            shadows.push_back(std::move(s));
        }
        return true;
    }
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

    // The table as an object of the reader's section: its slots, the free
    // ones, the last tag and the live connections by slot, with their info
    // as model keeps it. open: the model's handles, true for each open
    // connection, which one live connection of its tag must hold.
    template <class Out>
    void save(Out& o, const Model& model) const;
    template <class In>
    bool restore(const JsonValue& v, In& in, const Model& model, const std::vector<bool>& open);

private:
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

template <class Out>
void ConnectionTable::save(Out& o, const Model& model) const {
    o.open('{');
    o.key("slots").count(slots_.size());
    o.key("free").open('[');
    for (uint32_t f : free_) o.count(f);
    o.close(']');
    o.key("lastTag").text(lastTag);
    o.key("lastSlot").count((uint64_t)(lastSlot_ + 1));
    o.key("live").open('[');
    std::vector<uint32_t> live;  // by slot, so that a table is one text
    for (const auto& kv : index_) live.push_back(kv.second);
    std::sort(live.begin(), live.end());
    for (uint32_t slot : live) slots_[slot].save(o, model.connectionInfo(slots_[slot].handle));
    o.close(']');
    o.close('}');
}

template <class In>
bool ConnectionTable::restore(const JsonValue& v, In& in, const Model& model, const std::vector<bool>& open) {
    const std::string at = "connections";
    uint64_t slots = 0, lastSlot = 0;
    if (!in.count(v, "slots", slots, at) || !in.text(v, "lastTag", lastTag, at) ||
        !in.count(v, "lastSlot", lastSlot, at))
        return false;
    if (slots > (uint64_t)UINT32_MAX) return in.fail(at + ".slots", "beyond 32 bits");
    const std::vector<JsonValue>* live = in.list(v, "live", at, (size_t)slots);
    const std::vector<JsonValue>* free = in.list(v, "free", at, (size_t)slots);
    if (live == nullptr || free == nullptr) return false;
    slots_.assign((size_t)slots, Live());
    std::vector<char> used((size_t)slots, 0);
    std::vector<bool> held(open.size(), false);
    for (size_t i = 0; i < live->size(); ++i) {
        const std::string here = at + ".live[" + std::to_string(i) + "]";
        const JsonValue& e = (*live)[i];
        uint32_t slot = 0;
        if (!in.count32(e, "slot", slot, here)) return false;
        if (slot >= slots || used[slot]) return in.fail(here + ".slot", "not a slot, or one used twice");
        used[slot] = 1;
        Live& l = slots_[slot];
        l.slot = slot;
        if (!l.restore(e, in, here)) return false;
        if (l.handle >= open.size() || !open[l.handle] || held[l.handle])
            return in.fail(here + ".handle", "not an open connection of the model, or one used twice");
        held[l.handle] = true;
        if (model.connectionInfo(l.handle).tag != l.tag)
            return in.fail(here + ".info.tag", "not the tag of its connection in the model");
        if (!index_.emplace(key(l.tag), slot).second) return in.fail(here + ".info.tag", "a tag live twice");
    }
    if (held != open) return in.fail(at, "the model has open connections that no tag holds");
    for (const JsonValue& f : *free) {
        uint64_t s = 0;
        if (!in.count(f, s, at + ".free")) return false;
        if (s >= slots || used[(size_t)s]) return in.fail(at + ".free", "not a free slot, or one given twice");
        used[(size_t)s] = 1;
        free_.push_back((uint32_t)s);
    }
    if (live->size() + free->size() != slots) return in.fail(at, "its slots are neither live nor free");
    bool lastLive = lastSlot == 0;
    for (const auto& kv : index_) lastLive = lastLive || kv.second + 1 == lastSlot;
    if (!lastLive) return in.fail(at + ".lastSlot", "not a live slot");
    lastSlot_ = (int64_t)lastSlot - 1;
    lastKey_ = key(lastTag);
    return true;
}

}  // namespace tracereport
