// Matching times to requests: the pool of times that wait, the requests
// that wait for one, and the times left to no request.
#include "tools/tracereport/read/matcher.h"

#include <algorithm>

#include "tools/tracereport/base/vocabulary.h"
#include "tracedriver/records/record_texts.h"

namespace tracereport {

void TimeMatcher::pool(const std::vector<TimingPiece>& timings, const std::string& tag, uint64_t line,
                       ConnectionTable& live, ModelFeed& model, uint32_t file) {
    // Each time gets the next sequence number, from 1 on, so the pool stays sorted by seq; the
    // binary search in take and the front-first walk in pruneOrphans rely on that.
    for (const TimingPiece& t : timings) {
        pool_.push_back(Pooled{t.ms, ++seq_, line, tag, t.kind});
        anyTiming_ = true;
        if (pooledAt_ != nullptr) pooledAt_->push_back(line);
    }
    // A line without times changes nothing in the pool, so the pruning is left out for it.
    if (!timings.empty()) pruneOrphans(live, model, file);
}

void TimeMatcher::shadowWaits(const std::string& tag, uint64_t start, bool bounded) {
    shadows_.emplace_back(tag, start);
    // Only the entry here is dropped; the shadow itself stays in its connection's list, but
    // pruneOrphans no longer finds it.
    if (bounded && shadows_.size() > 100000) shadows_.pop_front();
}

bool TimeMatcher::take(uint64_t start, Live& l, uint64_t& ms, bool& guessed) {
    // The pool is in the order its times were read (by seq).
    const auto it =
        std::upper_bound(pool_.begin(), pool_.end(), start, [](uint64_t s, const Pooled& p) { return s < p.seq; });
    // The search gives the first time with seq above start: with start 5 and seqs 3, 5, 8 waiting
    // it is 8, as 5 had been read before the request began.
    if (it == pool_.end()) return false;
    ms = it->ms;
    guessed = l.seenShared() || it->tag != l.tag;
    l.timingSeen = true;
    pool_.erase(it);
    return true;
}

bool TimeMatcher::claim(Request& r, uint64_t start, Live& l) {
    // A request that has its time must not use up another one from the pool.
    if (r.hasTime) return true;
    uint64_t ms = 0;
    bool guessed = false;
    if (!take(start, l, ms, guessed)) return false;
    giveTime(r, ms, guessed);
    return true;
}

bool TimeMatcher::claim(Live& l) {
    if (l.request.timed()) return true;
    uint64_t ms = 0;
    bool guessed = false;
    if (!take(l.request.start(), l, ms, guessed)) return false;
    l.request.time(ms, guessed);
    return true;
}

void TimeMatcher::hint(Live& l, uint64_t line) {
    if (exact_ || !l.request.waits() || pool_.empty()) return;
    const Pooled& last = pool_.back();
    // Only the newest time counts, and only from the line directly before this one. One at or
    // below the request's start was read before the request began.
    if (last.line + 1 != line || last.seq <= l.request.start()) return;
    l.request.time(last.ms, l.seenShared() || last.tag != l.tag);
    l.timingSeen = true;
    // Last, because last refers into the pool.
    pool_.pop_back();
}

std::deque<Pooled> TimeMatcher::becomeExact() {
    exact_ = true;
    std::deque<Pooled> pooled;
    // The swap leaves the pool empty, so the caller can walk the returned times while putBack
    // appends. They must come back in seq order.
    pooled.swap(pool_);
    return pooled;
}

void TimeMatcher::pruneOrphans(ConnectionTable& live, ModelFeed& model, uint32_t file) {
    while (!waiting_.empty()) {
        const auto& w = waiting_.front();
        const Live* l = live.findKey(w.key);
        // An entry is stale once its connection is gone, its request is closed or timed, or a
        // newer request with another start is open.
        bool valid = l != nullptr && l->request.waits() && l->request.start() == w.second;
        // The first valid entry ends the pruning, but beyond 100000 entries valid ones go too,
        // which bounds the queue.
        if (valid && waiting_.size() <= 100000) break;
        waiting_.pop_front();
    }
    // With the front waiting from 7, times 6 and 7 are orphans and 8 stays. With nobody waiting,
    // the maximum empties the whole pool.
    const uint64_t oldest = waiting_.empty() ? UINT64_MAX : waiting_.front().second;
    while (!pool_.empty() && pool_.front().seq <= oldest) {
        Pooled p = pool_.front();
        pool_.pop_front();
        // A request of a tag that two processes share, waiting since before it.
        bool taken = false;
        for (auto s = shadows_.begin(); s != shadows_.end() && !taken;) {
            Live* l = live.findKey(s->key);
            std::vector<Shadow>* list = l == nullptr ? nullptr : &l->shadows;
            auto shadow = list == nullptr ? std::vector<Shadow>::iterator()
                                          : std::find_if(list->begin(), list->end(),
                                                         [&](const Shadow& x) { return x.start == s->second; });
            // The shadow is no longer there, so its entry goes; erase already gives the next one.
            if (list == nullptr || shadow == list->end()) {
                s = shadows_.erase(s);
                continue;
            }
            // This shadow began at or after the time, so it keeps waiting for a later one.
            if (shadow->start >= p.seq) {
                ++s;
                continue;
            }
            giveTime(shadow->request, p.ms, true);
            model.addRequest(l->handle, shadow->request);
            list->erase(shadow);
            shadows_.erase(s);
            taken = true;
        }
        if (taken) continue;
        // With a tag that two processes share, most likely the time of one
        // of its requests counted without it.
        Live* l = live.findKey(ConnectionTable::key(sharedTag_.empty() ? p.tag : sharedTag_));
        if (l != nullptr && !sharedTag_.empty()) {
            model.addUnmatchedTime(l->handle, p.ms);
            continue;
        }
        // The shared tag has no connection, so the tag of the time's own line is tried.
        if (l == nullptr) l = live.findKey(ConnectionTable::key(p.tag));
        if (l == nullptr) {
            model.problem(Problem::unplacedLine, Place{file, p.line},
                          recordtext::kTimingOpen + std::to_string(p.ms) + recordtext::kTimingClose);
            continue;
        }
        // Named by the interface name right before it, if any.
        Request r;
        r.kind = p.kind.empty() ? std::string("(no record)") : std::string(p.kind);
        r.role = vocabulary().info(r.kind).role;
        // The connection is that of the time's own line, so it is a guess only if that tag was
        // seen shared.
        giveTime(r, p.ms, l->seenShared());
        r.place = Place{file, p.line};
        model.addRequest(l->handle, r);
    }
}

}  // namespace tracereport
