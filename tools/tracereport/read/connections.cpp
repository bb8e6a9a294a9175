// The table of live connections: slots in a deque, a map from the tag's
// value to its slot, and a cache of slot numbers in front of the map.
#include "tools/tracereport/read/connections.h"

namespace tracereport {

Live* ConnectionTable::findInMap(uint64_t k) {
    auto it = index_.find(k);
    if (it == index_.end()) return nullptr;
    const size_t c = (size_t)((k ^ (k >> 13)) % kCache);
    cacheKey_[c] = k;
    cacheSlot_[c] = (int64_t)it->second + 1;
    return &slots_[it->second];
}

Live& ConnectionTable::add(std::string_view tag, const Live& fresh) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = (uint32_t)slots_.size();
        slots_.emplace_back();
    }
    Live& l = slots_[slot];
    l = fresh;
    l.slot = slot;
    index_[key(tag)] = slot;
    return l;
}

void ConnectionTable::erase(uint64_t k) {
    auto it = index_.find(k);
    if (it == index_.end()) return;
    const uint32_t slot = it->second;
    const size_t c = (size_t)((k ^ (k >> 13)) % kCache);
    if (cacheKey_[c] == k) cacheSlot_[c] = 0;
    if (lastSlot_ == (int64_t)slot) lastSlot_ = -1;
    slots_[slot] = Live();  // its texts and shadows go now
    free_.push_back(slot);
    index_.erase(it);
}

std::vector<std::pair<uint64_t, std::string>> ConnectionTable::starts() const {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const auto& kv : index_) out.emplace_back(slots_[kv.second].request.start(), slots_[kv.second].tag);
    return out;
}

void ConnectionTable::setLast(std::string_view tag, uint64_t k, Live* l) {
    // Most lines are of the tag of the line before.
    if (tag.size() != lastTag.size() || !sameTag(tag.data(), lastTag.data(), tag.size()))
        lastTag.assign(tag.data(), tag.size());
    lastKey_ = k;
    setLast(l);
}

}  // namespace tracereport
