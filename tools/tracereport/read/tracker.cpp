// Following connections: a request record of a tag starts a request of the
// tag's connection, or a new connection (after a disconnect or shutdown, or
// where a banner waits for one); a request is finished when the next begins
// or its connection ends. A tag whose request has no time when the next
// record comes is written by two processes, and its requests wait as
// shadows for times that no other request can have.
#include "tools/tracereport/read/tracker.h"

#include <algorithm>

#include "tools/tracereport/base/vocabulary.h"

namespace tracereport {

void ConnectionTracker::bannerEnded(int64_t session) {
    if (model_->keepsBanners()) return model_->bannerEnded(session);
    pendingSessions_.emplace_back(session, line);
    if (pendingSessions_.size() > 64) pendingSessions_.pop_front();
}

bool ConnectionTracker::takeSession(int64_t& session, std::string& key) {
    if (model_->keepsBanners()) return model_->claimSession(session, key);
    if (pendingSessions_.empty()) return false;
    session = pendingSessions_.front().first;
    pendingSessions_.pop_front();
    if (session >= 0) key = model_->sessionKey(session);
    return true;
}

void ConnectionTracker::countTimesBefore(const std::vector<uint64_t>& pooledAt, uint64_t fromLine, uint64_t base) {
    for (const auto& t : live_.starts()) {
        Live& l = *live_.find(t.second);
        const uint64_t at = l.request.request().place.line;
        if (at < fromLine) continue;  // begun before the parts: counted by the one matcher
        l.request.restart(base + (uint64_t)(std::lower_bound(pooledAt.begin(), pooledAt.end(), at) - pooledAt.begin()));
    }
}

bool ConnectionTracker::canHandOver() const {
    if (!matcher_.aloneWithEach()) return false;
    for (const auto& t : live_.starts()) {
        const Live& l = *const_cast<ConnectionTable&>(live_).find(t.second);
        if (l.shared() || !l.shadows.empty()) return false;
    }
    return true;
}

Live& ConnectionTracker::open(const ConnectionInfo& info, const std::string& tag) {
    Live fresh;
    fresh.tag = tag;
    fresh.handle = model_->startConnection(info);
    return live_.add(tag, fresh);
}

Live& ConnectionTracker::startRequest(const std::string& tag, uint64_t key, Request r, const KindInfo* known) {
    ++records;
    r.place = here();
    Live* l = find(key);
    const KindInfo kind = known != nullptr ? *known : vocabulary().info(r.kind);
    const uint8_t flags = kind.flags;
    r.role = kind.role;
    const bool connect = (flags & kConnects) != 0;
    const bool exact = matcher_.exact();
    // A banner not yet claimed starts this connection when the tag is free,
    // or when a connect comes on a tag that another process still holds.
    // A banner's first request follows it closely; one left unclaimed that
    // long (its connection went on a tag in use) claims nothing any more.
    // Where tags are unique among live connections (a file read exactly),
    // no connection goes on a tag in use, and a banner waits for its first
    // request however many lines of others come between.
    while (!exact && !pendingSessions_.empty() && pendingSessions_.front().second + kBannerReach < line)
        pendingSessions_.pop_front();
    // The shutdown that follows a disconnect still ends that connection's
    // session; it begins no new one.
    const bool endsItsSession = (flags & kShutsDown) != 0 && l != nullptr && l->phase == Phase::disconnected;
    int64_t claimed = -1;
    std::string claimedKey;
    const bool claims = !endsItsSession && (l == nullptr || (l->closed() && !l->shared()) || connect) &&
                        takeSession(claimed, claimedKey);
    if (l != nullptr && (claims || (connect && l->closed()) || (l->phase == Phase::shutDown && !l->shared()))) {
        if (!l->closed()) reportShared(*l, tag);
        const ConnectionInfo previous = info(*l);
        endConnection(tag);
        l = nullptr;
        if (!claims) {
            // A new connect in the same session.
            ConnectionInfo info;
            info.file = file_;
            info.session = previous.session;
            info.sessionKey = previous.sessionKey;
            info.pid = previous.pid;  // the same process
            info.program = previous.program;
            info.tag = tag;
            info.place = here();
            l = &open(info, tag);
        }
    }
    if (l == nullptr) {
        ConnectionInfo info;
        info.file = file_;
        info.tag = tag;
        info.place = here();
        if (claims) {
            info.session = claimed;
            info.sessionKey = claimedKey;
        }
        l = &open(info, tag);
    } else if (l->request.open()) {
        // A new record of a tag whose last request has no time yet: two
        // processes write with the same block address. Read exactly, its time
        // would have come on a line of its tag; else it may still wait in
        // the pool.
        const bool timed = l->request.timed() || (!exact && !l->shared() && matcher_.claim(*l));
        const bool twoWriters = exact ? l->timingSeen : matcher_.anyTiming() && (l->timingSeen || !l->finishedOne);
        if (!timed && twoWriters && !l->shared()) {
            model_->cannotPlaceApart();
            reportShared(*l, tag);
            l->writers = Writers::two;
            matcher_.setSharedTag(tag);
        }
        if (!timed && l->shared()) {
            if (l->shadows.size() >= 16) {
                model_->addRequest(l->handle, l->shadows.front().request);
                l->shadows.erase(l->shadows.begin());
            }
            const uint64_t start = l->request.start();
            l->shadows.push_back(Shadow{l->request.putAside(), start});
            matcher_.shadowWaits(tag, start);
        }
    }
    live_.setLast(tag, key, l);
    finishRequest(*l);
    l->request.begin(std::move(r), flags, matcher_.seq());
    l->unrecorded = std::string_view();
    if (!exact) matcher_.waitFor(tag, key, l->request.start());
    if ((flags & kDisconnects) && l->phase == Phase::open) l->phase = Phase::disconnected;
    if (flags & kShutsDown) {
        l->phase = Phase::shutDown;
        l->shutdownLine = line;
        ending_.push_back(Ending{tag, line, line});
    }
    if (connect) {
        ConnectionInfo changed = info(*l);
        changed.dbms = l->request.request().text;
        changeInfo(*l, changed);
    }
    return *l;
}

// The times at the end of a line of tag. Read exactly, they are the tag's,
// and so is a request named behind them; else they wait in the pool.
void ConnectionTracker::place(const std::vector<TimingPiece>& timings, const std::string& tag, uint64_t key,
                              std::string_view trailing) {
    if (timings.empty() && trailing.empty()) return;
    if (!matcher_.exact()) {
        // A name behind a time is of a request that wrote no record, whose
        // time is still to come; it may come once the file is read exactly.
        if (timings.empty()) return;
        Live* l = trailing.empty() || tag.empty() ? nullptr : find(key);
        if (l != nullptr) l->unrecorded = trailing;
        pool(timings, tag);
        return;
    }
    Live* l = tag.empty() ? nullptr : find(key);
    if (l == nullptr) {
        if (!timings.empty()) pool(timings, tag);
        return;
    }
    for (const TimingPiece& t : timings) {
        if (!l->shared()) {
            give(*l, t.ms, false, t.kind, line);
        } else if (!l->shadows.empty()) {
            // A tag of two processes: the oldest of its requests that wait,
            // which may as well be the other process's.
            Request& r = l->shadows.front().request;
            giveTime(r, t.ms, true);
            model_->addRequest(l->handle, r);
            l->shadows.erase(l->shadows.begin());
        } else {
            give(*l, t.ms, true, t.kind, line);
        }
    }
    // A name behind a request that has its time is of a later request, one
    // that wrote no record; its time is still to come.
    if (!trailing.empty() && !l->request.waits()) l->unrecorded = trailing;
}

// A time of l's tag: its request takes it when it waits for one; else it is
// the time of a request that wrote no record of its own (bound values
// without ShowBindings, a debug message without text), which then is the
// tag's current request and takes the error record that may follow.
void ConnectionTracker::give(Live& l, uint64_t ms, bool guessed, std::string_view kind, uint64_t atLine) {
    matcher_.sawTiming();
    l.timingSeen = true;
    if (!l.request.waits()) {
        finishRequest(l);
        Request r;
        if (kind.empty()) kind = l.unrecorded;
        r.kind = kind.empty() ? std::string("(no record)") : std::string(kind);
        const KindInfo info = vocabulary().info(r.kind);
        r.role = info.role;
        r.place = Place{file_, atLine};
        l.request.begin(std::move(r), info.flags, matcher_.seq());
        l.unrecorded = std::string_view();
    }
    l.request.time(ms, guessed);
}

// The times that wait in the pool stood on lines of their own tags too and
// go to them; what none can take is left as the pool leaves it.
void ConnectionTracker::becomeExact() {
    std::deque<Pooled> pooled = matcher_.becomeExact();
    for (Pooled& p : pooled) {
        Live* l = p.tag.empty() ? nullptr : find(p.tag);
        if (l != nullptr && !l->shared() && p.seq > l->request.start())
            give(*l, p.ms, false, p.kind, p.line);
        else
            matcher_.putBack(std::move(p));
    }
    matcher_.endWaiting();
    matcher_.pruneOrphans(live_, *model_, file_);
}

void ConnectionTracker::reportShared(Live& l, const std::string& tag) {
    problem(Problem::sharedTag, tag);
    if (l.writers == Writers::one) l.writers = Writers::seenTwo;
}

void ConnectionTracker::finishRequest(Live& l) {
    if (!l.request.open()) return;
    matcher_.claim(l);
    model_->addRequest(l.handle, l.request.close());
    l.finishedOne = true;
}

void ConnectionTracker::endConnection(const std::string& tag) {
    const uint64_t k = ConnectionTable::key(tag);
    Live* found = live_.findKey(k);
    if (found == nullptr) return;
    Live& l = *found;
    for (Shadow& shadow : l.shadows) {
        matcher_.claim(shadow.request, shadow.start, l);
        model_->addRequest(l.handle, shadow.request);
    }
    l.shadows.clear();
    if (l.request.open()) {
        const bool timed = matcher_.claim(l);
        const Next next = l.request.next();
        if (next == Next::statement || next == Next::errorLine || (!timed && l.timingSeen)) {
            model_->problem(Problem::truncatedRecord, l.request.request().place, l.request.request().kind);
            l.request.cutShort();
        }
        finishRequest(l);
    }
    model_->endConnection(l.handle, l.closed(), l.seenShared());
    live_.erase(k);
}

// A shutdown ends its connection once its time and error record had room
// to arrive. Read exactly, its time comes on a line of its tag however many
// lines of others come first: a connection with times waits for it.
void ConnectionTracker::endShutdowns(bool all) {
    while (!ending_.empty() && (all || ending_.front().since + 64 < line)) {
        Ending e = std::move(ending_.front());
        ending_.pop_front();
        model_->at(line, 2, e.order(), e.line);
        Live* l = find(e.tag);
        // A tag that two processes share ends with the file: the other may write on.
        if (l == nullptr || l->phase != Phase::shutDown || l->shared() || l->shutdownLine != e.line) continue;
        if (!all && matcher_.exact() && l->timingSeen && l->request.waits()) {
            e.since = line;
            ending_.push_back(std::move(e));
            continue;
        }
        endConnection(e.tag);
    }
}

// Open connections take their times oldest request first, each the
// earliest time left after its record; what is left goes to the requests
// of shared tags; then the connections end.
void ConnectionTracker::finish() {
    std::vector<std::pair<uint64_t, std::string>> tags = live_.starts();
    std::sort(tags.begin(), tags.end());
    for (const auto& t : tags) {
        Live& l = *live_.find(t.second);
        if (l.request.open() && !l.shared()) matcher_.claim(l);
        if (l.request.waits() && l.shared()) {
            const uint64_t start = l.request.start();
            l.shadows.push_back(Shadow{l.request.putAside(), start});
            matcher_.shadowWaits(t.second, start, false);
        }
    }
    matcher_.endWaiting();
    matcher_.pruneOrphans(live_, *model_, file_);
    for (const auto& t : tags) endConnection(t.second);
    matcher_.endShadows();
}

}  // namespace tracereport
