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

// The fields an event may have, in the order written; a mask says which
// are there (not 0).
enum Field { fId, fText, fShape, fTextHash, fValuesHash, fErrorHash, fMs, fUs, fRows, fStart, fFile, fLine };

uint64_t zigzag(int64_t v) { return ((uint64_t)v << 1) ^ (uint64_t)(v >> 63); }
int64_t unzigzag(uint64_t v) { return (int64_t)(v >> 1) ^ -(int64_t)(v & 1); }

}  // namespace

void FindingBatch::put(const FindingEvent& e) {
    char b[128];
    size_t n = 4;
    uint16_t mask = 0;
    auto number = [&](Field f, uint64_t v) {
        if (v == 0) return;
        mask |= (uint16_t)(1u << f);
        for (; v >= 0x80; v >>= 7) b[n++] = (char)(v | 0x80);
        b[n++] = (char)v;
    };
    auto hash = [&](Field f, uint64_t v) {
        if (v == 0) return;
        mask |= (uint16_t)(1u << f);
        memcpy(b + n, &v, 8);
        n += 8;
    };
    b[0] = (char)((uint8_t)e.type | (uint8_t)e.kind << 2 | e.hasText << 5 | e.stamped << 6 | e.error << 7);
    b[1] = (char)(uint8_t)e.role;
    number(fId, e.id);
    number(fText, (uint32_t)(e.text + 1));  // kNoText as 0
    hash(fShape, e.shape), hash(fTextHash, e.textHash), hash(fValuesHash, e.valuesHash);
    hash(fErrorHash, e.errorHash);
    number(fMs, e.ms), number(fUs, e.us), number(fRows, e.rowsFetched);
    number(fStart, zigzag(e.startUs - written_.startUs));
    number(fFile, e.place.file);
    number(fLine, zigzag((int64_t)(e.place.line - written_.line)));
    written_.startUs = e.startUs, written_.line = e.place.line;
    memcpy(b + 2, &mask, 2);
    bytes_.append(b, n);
    ++count_;
}

bool FindingBatch::next(FindingEvent& e) {
    if (at_ >= bytes_.size()) return false;
    const char* b = bytes_.data() + at_;
    size_t n = 4;
    uint16_t mask;
    memcpy(&mask, b + 2, 2);
    auto number = [&](Field f) -> uint64_t {
        if (!(mask & (1u << f))) return 0;
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t c = (uint8_t)b[n++];
            v |= (uint64_t)(c & 0x7f) << shift;
            if (c < 0x80) return v;
        }
    };
    auto hash = [&](Field f) -> uint64_t {
        if (!(mask & (1u << f))) return 0;
        uint64_t v;
        memcpy(&v, b + n, 8);
        n += 8;
        return v;
    };
    const uint8_t head = (uint8_t)b[0];
    e.type = (FindingEvent::Type)(head & 3);
    e.kind = (KindClass)(head >> 2 & 7);
    e.hasText = head >> 5 & 1, e.stamped = head >> 6 & 1, e.error = head >> 7 & 1;
    e.role = (Role)(uint8_t)b[1];
    e.id = (uint32_t)number(fId);
    e.text = (uint32_t)number(fText) - 1;
    e.shape = hash(fShape), e.textHash = hash(fTextHash), e.valuesHash = hash(fValuesHash);
    e.errorHash = hash(fErrorHash);
    e.ms = number(fMs), e.us = number(fUs), e.rowsFetched = number(fRows);
    e.startUs = read_.startUs + unzigzag(number(fStart));
    e.place.file = (uint32_t)number(fFile);
    e.place.line = read_.line + (uint64_t)unzigzag(number(fLine));
    read_.startUs = e.startUs, read_.line = e.place.line;
    at_ += n;
    return true;
}

uint32_t FindingEvents::idOf(const ConnectionInfo& c, FindingBatch& out) {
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
        FindingEvent e;
        e.type = FindingEvent::Type::connection;
        e.id = id;
        e.text = (uint32_t)out.texts.size();
        out.texts.push_back(key);
        out.texts.push_back(c.tag);
        out.put(e);
    }
    k.file = c.file, k.line = c.place.line, k.id = it->second, k.tag = c.tag;
    return it->second;
}

void FindingEvents::request(const ConnectionInfo& c, const Request& r, const StatementRef& statement,
                            FindingBatch& out) {
    const uint32_t id = idOf(c, out);
    FindingEvent e;
    e.id = id;
    e.role = r.role;
    e.kind = classOf(r.kind);
    e.hasText = !r.text.empty();
    e.stamped = r.stamped;
    e.error = isError(r);
    e.shape = statement.key;
    const bool carries = r.role == Role::prepares || r.role == Role::runs || (r.role == Role::executes && e.hasText);
    if (carries) e.textHash = textHash64(r.text);
    e.text = kNoText;
    if ((carries || r.role == Role::executes) && statement.key != 0 && told_.find(statement.key) == nullptr) {
        e.text = (uint32_t)out.texts.size();
        out.texts.push_back(statement.fingerprint);
        told_.findOrAdd(statement.key, kToldKept);
    }
    e.valuesHash = r.valuesHash;
    if (e.error) e.errorHash = pairKey((uint64_t)r.code, (uint64_t)r.rc);
    e.ms = r.ms, e.us = r.us, e.rowsFetched = r.rowsFetched;
    e.startUs = r.startUs;
    e.place = r.place;
    out.put(e);
}

void FindingEvents::connectionEnded(const ConnectionInfo& c, FindingBatch& out) {
    FindingEvent e;
    e.type = FindingEvent::Type::ended;
    e.text = (uint32_t)out.texts.size();
    out.texts.push_back(connectionKey(c));
    e.id = kNoConnectionId;
    auto it = ids_.find(out.texts.back());
    if (it != ids_.end()) e.id = it->second;
    out.put(e);
    if (it == ids_.end()) return;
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
