// The recording of a part's feed, and its handing on in file order: each
// part's events come in blocks; the applying thread takes the event that
// stands first of all parts' next ones, once no part can still record one
// before it (each part says how far it has come).
#include "tools/tracereport/read/feed_recorder.h"

#include "tools/tracereport/base/fingerprint.h"

#include <algorithm>

namespace tracereport {

namespace {
// Blocks in flight for one part: a part that runs this far ahead waits.
const size_t kBlocksInFlight = 16;
// Distance in slots between the event in hand and the one prefetched, for the recorder's writes
// and the applying thread's reads alike. In a block of 256 the recorder prefetches up to slot 255,
// so from slot 252 on it asks for nothing.
const size_t kAhead = 4;

inline void pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

// The vector gets its full length here and must keep it: a Stream holds a condition variable,
// which cannot be moved, and each FeedRecorder keeps a reference to its element.
EventStreams::EventStreams(size_t parts) : streams(parts) {}

// The flag is set under the lock, so a thread that has just tested it and is about to sleep cannot
// miss the wake-up.
void EventStreams::abandon() {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    for (Stream& s : streams) s.wake.notify_all();
    applierWakes.notify_all();
}

FeedRecorder::FeedRecorder(EventStreams& streams, size_t part, size_t sessionsBefore, bool doubleByte)
    : streams_(streams), stream_(streams.streams[part]), sessions_(sessionsBefore), doubleByte_(doubleByte) {}

// Stamps a slot with the position last given to at() and returns it for the caller to fill. Slots
// are reused without being reset, so fields the caller leaves alone may hold an earlier event's
// values; apply must read only what that kind sets.
FedEvent& FeedRecorder::add(FedEvent::Kind kind) {
    // A full block goes out at the next add, not at the one that took its last slot: the caller
    // fills that slot only after add returns, and a published block belongs to the applying
    // thread.
    if (open_ != nullptr && open_->size == EventBlock::kEvents) {
        std::unique_lock<std::mutex> lock(streams_.mutex);
        handOn(lock);
    }
    if (open_ == nullptr) {
        std::unique_lock<std::mutex> lock(streams_.mutex);
        // With 16 blocks made and none spare, the part sleeps until the applying thread gives one
        // back. Giving up ends the wait too, and then a block beyond the bound is made, so add
        // always has a slot to return.
        stream_.wake.wait(
            lock, [&] { return !stream_.spare.empty() || stream_.blocks < kBlocksInFlight || streams_.abandoned; });
        if (!stream_.spare.empty()) {
            open_ = stream_.spare.back();
            stream_.spare.pop_back();
        } else {
            open_ = new EventBlock();
            // Ownership lies here until the EventStreams goes; open_, published, spare and the
            // applying thread's cursors hold bare pointers.
            streams_.blocks.emplace_back(open_);
            ++stream_.blocks;
        }
    }
    // A slot a few ahead was last read by the applying thread: asked for
    // early, to be written, it is here when its turn comes.
    if (open_->size + kAhead < EventBlock::kEvents) {
        const FedEvent& ahead = open_->events[open_->size + kAhead];
        for (size_t b = 0; b < sizeof(FedEvent); b += 64) __builtin_prefetch((const char*)&ahead + b, 1);
        __builtin_prefetch(ahead.request.text.data(), 1);
        __builtin_prefetch(ahead.request.fingerprint.data(), 1);
    }
    FedEvent& e = open_->events[open_->size++];
    e.kind = kind;
    e.key = key_;
    e.order = order_;
    e.then = then_;
    return e;
}

// (Under the lock.) The open block to the applying thread.
void FeedRecorder::handOn(std::unique_lock<std::mutex>&) {
    if (open_ != nullptr && open_->size != 0) {
        // A part's keys must not fall: the last key of the block becomes the bound for what
        // follows. After a last key of 41, another event with key 41 may still come, but none with
        // 40.
        const uint64_t last = open_->events[open_->size - 1].key;
        if (last > stream_.below) stream_.below = last;
        stream_.published.push_back(open_);
        open_ = nullptr;
    }
    // Counted even when no block went out, since a raised bound or a finished part can also let
    // the applying thread go on.
    streams_.handedOn.fetch_add(1, std::memory_order_release);
    if (streams_.applierWaits) streams_.applierWakes.notify_one();
}

bool FeedRecorder::publish(uint64_t below) {
    std::unique_lock<std::mutex> lock(streams_.mutex);
    handOn(lock);
    // Raised after handOn has notified but still under the lock, so the applying thread cannot
    // look at the stream before the new bound is in place.
    if (below > stream_.below) stream_.below = below;
    return !streams_.abandoned;
}

void FeedRecorder::close() {
    std::unique_lock<std::mutex> lock(streams_.mutex);
    // Set under the same lock that queues the last block; run() looks at done only when published
    // is empty, so that block is not lost.
    stream_.done = true;
    handOn(lock);
}

void FeedRecorder::problem(Problem kind, Place place, const std::string& excerpt) {
    FedEvent& e = add(FedEvent::Kind::problem);
    e.number = (uint64_t)kind;
    e.place = place;
    e.text.assign(excerpt);
}

// Answers at once with the number the model is expected to give, without waiting for the event to
// be applied: with 3 sessions before, the first gets 3 and the next 4.
int64_t FeedRecorder::addSession(const Session& s) {
    FedEvent& e = add(FedEvent::Kind::session);
    // Read only after add, which may have changed the open block: the index counts within the
    // block that carries the event.
    e.number = open_->sessions.size();
    open_->sessions.push_back(s);
    // (As the model numbers them: from those it held, up to its bound.)
    return sessions_ < Limits::sessions ? (int64_t)sessions_++ : -1;
}

// A session of -1 survives the trip through the unsigned number, as apply casts it back.
void FeedRecorder::bannerEnded(int64_t session) { add(FedEvent::Kind::bannerEnded).number = (uint64_t)session; }

// Records no event, so the applying side must learn of the same handle through FeedApplier::adopt
// before events that name it are applied.
uint32_t FeedRecorder::adopt(const ConnectionInfo& info) {
    infos_.push_back(info);
    return (uint32_t)infos_.size() - 1;
}

uint32_t FeedRecorder::startConnection(const ConnectionInfo& info) {
    uint32_t h;
    if (!free_.empty()) {
        h = free_.back();
        free_.pop_back();
        infos_[h] = info;
    } else {
        h = (uint32_t)infos_.size();
        infos_.push_back(info);
    }
    FedEvent& e = add(FedEvent::Kind::start);
    e.handle = h;
    e.number = open_->infos.size();
    open_->infos.push_back(info);
    return h;
}

void FeedRecorder::updateConnection(uint32_t handle, const ConnectionInfo& info) {
    infos_[handle] = info;
    FedEvent& e = add(FedEvent::Kind::update);
    e.handle = handle;
    e.number = open_->infos.size();
    open_->infos.push_back(info);
}

void FeedRecorder::endConnection(uint32_t handle, bool closed, bool shared) {
    FedEvent& e = add(FedEvent::Kind::end);
    e.handle = handle;
    e.closed = closed;
    e.shared = shared;
    // Free at once, though the model has yet to see the end. A later start may reuse the number
    // because one part's events are applied in the order recorded, so the old connection ends
    // before its entry is overwritten.
    free_.push_back(handle);
}

void FeedRecorder::addRequest(uint32_t handle, const Request& r) {
    FedEvent& e = add(FedEvent::Kind::request);
    e.handle = handle;
    e.request = r;
    // The fingerprint the model would make of the statement (one over
    // several lines, or whose line came behind another writer's), made
    // here, by as many threads as place the lines.
    if (Model::fingerprintsText(r)) {
        fingerprint(r.text, doubleByte_, e.request.fingerprint);
        e.request.fingerprinted = true;
    }
}

void FeedRecorder::addUnmatchedTime(uint32_t handle, uint64_t ms) {
    FedEvent& e = add(FedEvent::Kind::unmatched);
    e.handle = handle;
    e.number = ms;
}

uint64_t FeedRecorder::problemsSoFar() {
    // The 0 returned is no count: the count is taken when this mark is applied, and
    // problemsAtLast() gives the one from the latest mark.
    add(FedEvent::Kind::mark);
    return 0;
}

// The one call that waits for an answer: the banners waiting at this place are known only once all
// parts' earlier events are applied. On giving up it returns false and leaves session and key
// untouched.
bool FeedRecorder::claimSession(int64_t& session, std::string& key) {
    add(FedEvent::Kind::claim);
    std::unique_lock<std::mutex> lock(streams_.mutex);
    // Cleared before the claim is handed on, under one lock; otherwise the answer to an earlier
    // claim would end the wait at once.
    stream_.answered = false;
    handOn(lock);
    stream_.wake.wait(lock, [&] { return stream_.answered || streams_.abandoned; });
    if (!stream_.answered) return false;
    session = stream_.session;
    key = stream_.sessionKey;
    return stream_.claimed;
}

FeedApplier::FeedApplier(EventStreams& streams, Model& model)
    : streams_(streams), model_(model), handles_(streams.streams.size()) {}

bool FeedApplier::run() {
    // The applying thread's own copy of a stream's state, so that the scan takes the lock only
    // when a block is used up.
    struct Cursor {
        EventBlock* block = nullptr;
        size_t at = 0;
        uint64_t below = 0;
        bool done = false;
    };
    const size_t n = streams_.streams.size();
    std::vector<Cursor> cursors(n);
    for (;;) {
        size_t best = n;
        const FedEvent* first = nullptr;
        uint64_t limit = UINT64_MAX, second = UINT64_MAX;  // second: the least key of the other parts' next events
        bool all = true;                                   // every part is done
        for (size_t k = 0; k < n; ++k) {
            Cursor& c = cursors[k];
            if (c.block != nullptr && c.at == c.block->size) {
                // Given back at once (its part may wait for it), with the
                // next block of that part taken if there is one.
                EventBlock* b = c.block;
                // Emptied before it goes to spare, because from then on its part may fill it.
                b->size = 0;
                b->infos.clear();
                b->sessions.clear();
                c.block = nullptr;
                std::lock_guard<std::mutex> lock(streams_.mutex);
                EventStreams::Stream& s = streams_.streams[k];
                s.spare.push_back(b);
                s.wake.notify_one();
                if (!s.published.empty()) {
                    c.block = s.published.front();
                    c.at = 0;
                    s.published.pop_front();
                } else if (s.below > c.below) {
                    // Taken only when nothing is published: handOn raises below to the last key of
                    // the block it queues, so using that bound with the block still waiting would
                    // let other parts' events overtake it.
                    c.below = s.below;
                }
            }
            if (c.block != nullptr) {
                all = false;
                const FedEvent& e = c.block->events[c.at];
                if (first == nullptr || e.key < first->key ||
                    (e.key == first->key &&
                     (e.order < first->order || (e.order == first->order && e.then < first->then)))) {
                    // The displaced leader becomes the runner-up: with next keys 40, 37 and 38,
                    // second goes to 40 and then to 38, and 37 stays first.
                    if (first != nullptr && first->key < second) second = first->key;
                    first = &e;
                    best = k;
                } else if (e.key < second) {
                    second = e.key;
                }
            } else if (!c.done) {
                all = false;
                if (c.below < limit) limit = c.below;
            }
        }
        // Strictly less, since a part whose bound is 40 may still record key 40 with a smaller
        // order.
        if (first != nullptr && first->key < limit) {
            // It, and those of its part after it that stand before every
            // other part's next event.
            Cursor& c = cursors[best];
            // With limit 60, second 44 and keys 41, 43, 44 in the block, 41 and 43 go in one run;
            // 44 waits for the next scan, which settles the tie by order and then. The first event
            // needs no such test, as the scan has just chosen it.
            const uint64_t bound = std::min(limit, second);
            const FedEvent* events = c.block->events.data();
            const size_t size = c.block->size;
            do {
                // What an event a few ahead points to was written by another
                // thread: asked for early, it comes from that one's cache meanwhile.
                if (c.at + kAhead < size) {
                    const FedEvent& ahead = events[c.at + kAhead];
                    for (size_t b = 0; b < sizeof(FedEvent); b += 64) __builtin_prefetch((const char*)&ahead + b);
                    __builtin_prefetch(ahead.request.kind.data());
                    __builtin_prefetch(ahead.request.text.data());
                    __builtin_prefetch(ahead.request.fingerprint.data());
                }
                apply(best, *c.block, events[c.at]);
                ++c.at;
            } while (c.at < size && events[c.at].key < bound);
            continue;
        }
        if (all) return !streams_.abandoned;
        // What the parts have handed on since.
        std::unique_lock<std::mutex> lock(streams_.mutex);
        if (streams_.abandoned) return false;
        bool moved = false;
        for (size_t k = 0; k < n; ++k) {
            Cursor& c = cursors[k];
            EventStreams::Stream& s = streams_.streams[k];
            if (c.block != nullptr || c.done) continue;
            if (!s.published.empty()) {
                c.block = s.published.front();
                c.at = 0;
                s.published.pop_front();
                moved = true;
            } else if (s.done) {
                c.done = moved = true;
            } else if (s.below > c.below) {
                c.below = s.below;
                moved = true;
            }
        }
        if (!moved) {
            // Read under the lock that handOn counts under, so whatever is handed on after the
            // look above changes the number and ends the spin.
            const uint64_t seen = streams_.handedOn.load(std::memory_order_acquire);
            lock.unlock();
            for (int spin = 0; spin < 2000 && streams_.handedOn.load(std::memory_order_acquire) == seen; ++spin)
                pause();
            lock.lock();
            // Tested again under the lock, as a part may have handed on between the spin and here.
            // The wait needs no condition: a wake-up without cause only leads to another scan.
            if (streams_.handedOn.load(std::memory_order_acquire) == seen && !streams_.abandoned) {
                streams_.applierWaits = true;
                streams_.applierWakes.wait(lock);
                streams_.applierWaits = false;
            }
        }
    }
}

void FeedApplier::apply(size_t part, const EventBlock& b, const FedEvent& e) {
    std::vector<uint32_t>& handles = handles_[part];
    switch (e.kind) {
        case FedEvent::Kind::problem: model_.problem((Problem)e.number, e.place, e.text); break;
        case FedEvent::Kind::session: model_.addSession(b.sessions[e.number]); break;
        case FedEvent::Kind::bannerEnded:
            banners_.push_back((int64_t)e.number);
            // At most 64 banners wait; a 65th pushes out the oldest.
            if (banners_.size() > 64) banners_.pop_front();
            break;
        case FedEvent::Kind::start:
            if (handles.size() <= e.handle) handles.resize(e.handle + 1);
            handles[e.handle] = model_.startConnection(b.infos[e.number]);
            break;
        case FedEvent::Kind::update: model_.updateConnection(handles[e.handle], b.infos[e.number]); break;
        case FedEvent::Kind::end: model_.endConnection(handles[e.handle], e.closed, e.shared); break;
        case FedEvent::Kind::request: model_.addRequest(handles[e.handle], e.request); break;
        case FedEvent::Kind::unmatched: model_.addUnmatchedTime(handles[e.handle], e.number); break;
        case FedEvent::Kind::mark: problemsAtLast_ = model_.problemsSoFar(); break;
        case FedEvent::Kind::claim: {
            EventStreams::Stream& s = streams_.streams[part];
            // The oldest banner is used up by the claim even if its session is -1; the key is then
            // empty but the claim still succeeds.
            const bool claimed = !banners_.empty();
            int64_t session = -1;
            std::string key;
            if (claimed) {
                session = banners_.front();
                banners_.pop_front();
                if (session >= 0) key = model_.sessionKey(session);
            }
            std::lock_guard<std::mutex> lock(streams_.mutex);
            s.claimed = claimed;
            s.session = session;
            s.sessionKey = key;
            s.answered = true;
            s.wake.notify_one();
            break;
        }
    }
}

}  // namespace tracereport
