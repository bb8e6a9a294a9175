// The events of the detector of findings, made from the model's requests:
// connections numbered as they come (their numbers used again once they
// end), each statement's fingerprint told once.
#include "tools/tracereport/findings/finding_event.h"

#include <string.h>

#include "tools/tracereport/base/text_hash.h"
#include "tracedriver/records/commands.h"

namespace tracereport {

namespace {

// (At most as many fingerprints as the detector keeps: beyond them each is
// told again, and the detector names it where it has room.)
const size_t kToldKept = 4 * Limits::statements;

KindClass classOf(const std::string& kind) {
    static const std::string bind = requestCode(DBI_BIND_FOR_INPUT_PARMS)->description;
    if (kind.size() >= 6 && memcmp(kind.data(), "FETCH ", 6) == 0) return KindClass::fetch;
    if (kind == bind) return KindClass::bind;
    if (kind.size() == 6 && kind == "COMMIT") return KindClass::commit;
    if (kind.size() == 8 && kind == "ROLLBACK") return KindClass::rollback;
    return KindClass::other;
}

}  // namespace

uint32_t FindingEvents::idOf(const ConnectionInfo& c, std::vector<FindingEvent>& out) {
    Recent& k = recent_[(c.place.line * 0x9E3779B1u + c.file) % kRecent];
    if (k.id != kNoConnectionId && k.line == c.place.line && k.file == c.file && k.tag == c.tag) return k.id;
    const std::string key = connectionKey(c);
    auto it = ids_.find(key);
    if (it == ids_.end()) {
        uint32_t id = nextId_;
        if (!freeIds_.empty())
            id = freeIds_.back(), freeIds_.pop_back();
        else
            ++nextId_;
        it = ids_.emplace(key, id).first;
        FindingEvent& e = out.emplace_back();
        e.type = FindingEvent::Type::connection;
        e.id = id;
        e.text = key;
        e.tag = c.tag;
    }
    k.file = c.file, k.line = c.place.line, k.id = it->second, k.tag = c.tag;
    return it->second;
}

void FindingEvents::request(const ConnectionInfo& c, const Request& r, const StatementRef& statement,
                            std::vector<FindingEvent>& out) {
    const uint32_t id = idOf(c, out);
    FindingEvent& e = out.emplace_back();
    e.id = id;
    e.role = r.role;
    e.kind = classOf(r.kind);
    e.hasText = !r.text.empty();
    e.stamped = r.stamped;
    e.error = isError(r);
    e.shape = statement.key;
    const bool carries = r.role == Role::prepares || r.role == Role::runs || (r.role == Role::executes && e.hasText);
    if (carries) e.textHash = textHash64(r.text);
    if ((carries || r.role == Role::executes) && statement.key != 0 && told_.find(statement.key) == nullptr) {
        e.text = statement.fingerprint;
        told_.findOrAdd(statement.key, kToldKept);
    }
    e.valuesHash = r.valuesHash;
    if (e.error) e.errorHash = pairKey((uint64_t)r.code, (uint64_t)r.rc);
    e.ms = r.ms, e.us = r.us, e.rowsFetched = r.rowsFetched;
    e.startUs = r.startUs;
    e.place = r.place;
}

void FindingEvents::connectionEnded(const ConnectionInfo& c, std::vector<FindingEvent>& out) {
    FindingEvent& e = out.emplace_back();
    e.type = FindingEvent::Type::ended;
    e.text = connectionKey(c);
    e.id = kNoConnectionId;
    auto it = ids_.find(e.text);
    if (it == ids_.end()) return;
    e.id = it->second;
    freeIds_.push_back(it->second);
    for (Recent& k : recent_)
        if (k.id == it->second) k = Recent();
    ids_.erase(it);
}

void FindingEvents::clear() {
    for (Recent& k : recent_) k = Recent();
    ids_.clear();
    freeIds_.clear();
    nextId_ = 0;
    told_ = TallyTable<char>();
}

}  // namespace tracereport
