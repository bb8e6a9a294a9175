// The events of the detector of findings, made from the model's requests:
// connections numbered as they come (their numbers used again once they
// end), each statement's fingerprint told once.
#include "tools/tracereport/findings/finding_event.h"

#include <string.h>

#include <algorithm>

#include "tools/tracereport/base/text_hash.h"
#include "tracedriver/records/commands.h"

namespace tracereport {

namespace {

// Tells the kind of a request from its description. The bind description is looked up once and
// kept; "FETCH " must come with its trailing space, so a bare "FETCH" falls to other.
KindClass classOf(const std::string& kind) {
    static const std::string bind = requestCode(DBI_BIND_FOR_INPUT_PARMS)->description;
    if (kind.size() >= 6 && memcmp(kind.data(), "FETCH ", 6) == 0) return KindClass::fetch;
    if (kind == bind) return KindClass::bind;
    if (kind.size() == 6 && kind == "COMMIT") return KindClass::commit;
    if (kind.size() == 8 && kind == "ROLLBACK") return KindClass::rollback;
    return KindClass::other;
}

// An event is a head of 8 bytes (its flags, its role, and the width in
// bytes of each of its numbers, 4 bits each) and its numbers, each in as
// few bytes as it needs (none for 0). The numbers are written and read 8
// bytes at a time, without a branch for their widths: the buffer keeps 8
// bytes of room after the last.
const int kNumbers = 12;

// The bytes v needs: 0 for 0, else 1 to 8.
inline unsigned widthOf(uint64_t v) { return ((71u - (unsigned)__builtin_clzll(v | 1)) >> 3) * (unsigned)(v != 0); }

// Indexed by a number's width, 0 to 8 bytes: keeps its own bytes of the 8 read and drops those of
// whatever follows. Width 0 gives 0.
const uint64_t kWidthMask[9] = {
    0, 0xffull, 0xffffull, 0xffffffull, 0xffffffffull, 0xffffffffffull, 0xffffffffffffull, 0xffffffffffffffull, ~0ull};

// The step from one time to the next, wrapping (any two times, any order).
int64_t stepOf(int64_t to, int64_t from) { return (int64_t)((uint64_t)to - (uint64_t)from); }

// Maps a signed step to an unsigned one with small steps of either sign staying small: 0, -1, 1,
// -2 become 0, 1, 2, 3. Without it, -1 would take all eight bytes.
uint64_t zigzag(int64_t v) { return ((uint64_t)v << 1) ^ (uint64_t)(v >> 63); }
// Undoes zigzag: 3 is 1 with its low bit set, and 1 ^ -1 gives -2.
int64_t unzigzag(uint64_t v) { return (int64_t)(v >> 1) ^ -(int64_t)(v & 1); }

}  // namespace

// Appends one event. Start time and line are stored as steps from the event put before, so events
// can only be read back in the order they were put.
void FindingBatch::put(const FindingEvent& e) {
    // The head, twelve numbers at full width and the spare 8 bytes: 112.
    const size_t most = 8 + 8 * kNumbers + 8;
    if (bytes_.size() < used_ + most) bytes_.resize(std::max(bytes_.size() * 2, used_ + most + 4096));
    char* const start = &bytes_[used_];
    const uint64_t v[kNumbers] = {e.id,
                                  (uint32_t)(e.text + 1),  // kNoText as 0
                                  e.shape,
                                  e.textHash,
                                  e.valuesHash,
                                  e.errorHash,
                                  e.ms,
                                  e.us,
                                  e.rowsFetched,
                                  zigzag(stepOf(e.startUs, written_.startUs)),
                                  e.place.file,
                                  zigzag((int64_t)(e.place.line - written_.line))};
    // Type takes bits 0-1, kind 2-4, the flags 5-7, role 8-15, and the twelve widths bits 16-63.
    // The head is full: another number, a fifth type or a ninth kind needs a new layout here and
    // in next().
    uint64_t head =
        (uint64_t)((uint8_t)e.type | (uint8_t)e.kind << 2 | e.hasText << 5 | e.stamped << 6 | e.error << 7) |
        (uint64_t)(uint8_t)e.role << 8;
    char* p = start + 8;
    for (int k = 0; k < kNumbers; ++k) {
        const unsigned w = widthOf(v[k]);
        // Writes all 8 bytes but advances by the width only, so the next number overwrites the
        // unused high ones. This relies on little-endian order.
        memcpy(p, &v[k], 8);
        p += w;
        head |= (uint64_t)w << (16 + 4 * k);
    }
    memcpy(start, &head, 8);
    written_.startUs = e.startUs, written_.line = e.place.line;
    used_ = (size_t)(p - bytes_.data());
    ++count_;
}

// Reads the next event, or returns false at the end and leaves e alone. read_ adds up the steps
// that put() took.
bool FindingBatch::next(FindingEvent& e) {
    if (at_ >= used_) return false;
    const char* p = bytes_.data() + at_;
    uint64_t head;
    memcpy(&head, p, 8);
    p += 8;
    uint64_t v[kNumbers];
    for (int k = 0; k < kNumbers; ++k) {
        const unsigned w = (unsigned)(head >> (16 + 4 * k)) & 15;
        uint64_t n;
        // May reach past the last number, into the room put() reserved.
        memcpy(&n, p, 8);
        v[k] = n & kWidthMask[w];
        p += w;
    }
    e.type = (FindingEvent::Type)(head & 3);
    e.kind = (KindClass)(head >> 2 & 7);
    e.hasText = head >> 5 & 1, e.stamped = head >> 6 & 1, e.error = head >> 7 & 1;
    e.role = (Role)(uint8_t)(head >> 8);
    e.id = (uint32_t)v[0];
    // A stored 0 wraps back to kNoText.
    e.text = (uint32_t)v[1] - 1;
    e.shape = v[2], e.textHash = v[3], e.valuesHash = v[4], e.errorHash = v[5];
    e.ms = v[6], e.us = v[7], e.rowsFetched = v[8];
    e.startUs = (int64_t)((uint64_t)read_.startUs + (uint64_t)unzigzag(v[9]));
    e.place.file = (uint32_t)v[10];
    e.place.line = read_.line + (uint64_t)unzigzag(v[11]);
    read_.startUs = e.startUs, read_.line = e.place.line;
    at_ = (size_t)(p - bytes_.data());
    return true;
}

// The number of a connection, announcing it in the batch when it is new.
uint32_t FindingEvents::idOf(const ConnectionInfo& c, FindingBatch& out) {
    Recent& k = recent_[(c.place.line * 0x9E3779B1u + c.file) % kRecent];
    // The slot is shared by many connections, so file, line and tag must all match; otherwise the
    // key decides through ids_.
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
        // Goes into the batch before the request that caused it, so a reader knows the number by
        // then. The key is at e.text and the tag right after it.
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
    // An execute without text of its own gets no text hash, but may still tell its statement's
    // fingerprint below.
    const bool carries = r.role == Role::prepares || r.role == Role::runs || (r.role == Role::executes && e.hasText);
    if (carries) e.textHash = textHash64(r.text);
    e.text = kNoText;
    if ((carries || r.role == Role::executes) && statement.key != 0 && told_.find(statement.key) == nullptr) {
        e.text = (uint32_t)out.texts.size();
        out.texts.push_back(statement.fingerprint);
        told_.findOrAdd(statement.key, kShapesKept);
    }
    e.valuesHash = r.valuesHash;
    // Code and return code together, so failures differing in either are told apart.
    if (e.error) e.errorHash = pairKey((uint64_t)r.code, (uint64_t)r.rc);
    e.ms = r.ms, e.us = r.us, e.rowsFetched = r.rowsFetched;
    e.startUs = r.startUs;
    e.place = r.place;
    out.put(e);
}

// Reports the end with the connection's key, even for one that has no number; the event then
// carries kNoConnectionId.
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
    // The number may go to another connection next, so no slot may still answer with it. This must
    // precede the erase, which invalidates the iterator.
    for (Recent& k : recent_)
        if (k.id == it->second) k = Recent();
    ids_.erase(it);
}

// Numbers start at 0 again, and connections and fingerprints are told anew; whatever a reader
// remembers of earlier numbers no longer holds.
void FindingEvents::clear() {
    for (Recent& k : recent_) k = Recent();
    ids_.clear();
    freeIds_.clear();
    nextId_ = 0;
    told_ = TallyTable<char>();
}

}  // namespace tracereport
