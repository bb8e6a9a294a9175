// The connection tracker: starts and ends the connections of block tags,
// opens and finishes their requests, ties banners to the connections they
// begin, and gives times to requests through the matcher. What it holds is
// plain data (the table of live connections, the matcher, the banners and
// shutdowns that wait); the model gets each request once it is finished.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/read/connections.h"
#include "tools/tracereport/read/matcher.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

class ConnectionTracker {
public:
    ConnectionTracker(ModelFeed& model, uint32_t file) : model_(&model), file_(file) {}

    // The line being read (1-based), and the records read so far.
    uint64_t line = 0;
    uint64_t records = 0;
    Place here() const { return Place{file_, line}; }
    void problem(Problem p, std::string_view excerpt) { model_->problem(p, here(), std::string(excerpt)); }

    ConnectionTable& live() { return live_; }
    const ConnectionTable& live() const { return live_; }
    TimeMatcher& matcher() { return matcher_; }
    const TimeMatcher& matcher() const { return matcher_; }
    Live* find(std::string_view tag) { return live_.find(tag); }
    Live* find(uint64_t key) { return live_.find(key); }

    // A session's banner ended: its connection begins with a later request.
    void bannerEnded(int64_t session);
    // A request record begins on tag (known: what its kind is, if found).
    Live& startRequest(const std::string& tag, Request r, const KindInfo* known = nullptr) {
        return startRequest(tag, ConnectionTable::key(tag), std::move(r), known);
    }
    // key: the tag's (ConnectionTable::key).
    Live& startRequest(const std::string& tag, uint64_t key, Request r, const KindInfo* known = nullptr);
    // A connection's info, which the model keeps, and its change (its DBMS,
    // its process, an item of its connect).
    const ConnectionInfo& info(const Live& l) const { return model_->connectionInfo(l.handle); }
    void changeInfo(const Live& l, const ConnectionInfo& info) { model_->updateConnection(l.handle, info); }
    // The times at the end of a line of tag, and the kind of a name behind them.
    void place(const std::vector<TimingPiece>& timings, const std::string& tag, std::string_view trailing) {
        place(timings, tag, ConnectionTable::key(tag), trailing);
    }
    void place(const std::vector<TimingPiece>& timings, const std::string& tag, uint64_t key,
               std::string_view trailing);
    void pool(const std::vector<TimingPiece>& timings, const std::string& tag) {
        matcher_.pool(timings, tag, line, live_, *model_, file_);
    }
    void hint(Live& l) { matcher_.hint(l, line); }
    // The file shows that each time stands on a line of its own tag.
    void becomeExact();
    // Shutdowns whose time and error record had room to arrive end their
    // connection (all: at the end of the file).
    void endShutdowns(bool all);
    // The end of the file: open connections take their times and end.
    void finish();

    // Its fields (its line, records, the banners and shutdowns that wait)
    // as an object of the reader's section; the table and the matcher are
    // objects of their own. sessions: the model's, which a banner names;
    // lines: the reader's, which must be its line.
    template <class Out>
    void save(Out& o) const;
    template <class In>
    bool restore(const JsonValue& v, In& in, size_t sessions, uint64_t lines);

    // ---- placing a file's connections apart ----
    // The checks of shutdowns that endShutdowns(false) would make at the
    // lines of other connections after the last one placed here, up to
    // (not with) the line before; checked(n): whether endShutdowns runs at
    // line n (every line with text or with a NUL byte). The connections
    // placed here change on none of those lines.
    template <class Checked>
    void checkShutdownsBefore(uint64_t from, uint64_t before, const Checked& checked);
    // Takes over the live connections, the shutdowns that wait and the
    // records of a tracker that placed some of this file's connections
    // (handle: the handle of this tracker's model for one of that one's).
    template <class Handle>
    void takeOver(ConnectionTracker& other, const Handle& handle);
    // A request began at a line: times read before it, of connections
    // without a request to take them, that the matcher counted (pooledAt:
    // their lines, sorted), as the matcher counts them for every request
    // that begins. Placed apart, each part counts only its own.
    void countTimesBefore(const std::vector<uint64_t>& pooledAt, uint64_t fromLine, uint64_t base);
    // Whether the connections can be handed to trackers of their own
    // (handOver): the file is read exactly, and no tag is two processes'.
    bool canHandOver() const;
    // Hands every live connection, with the shutdown it waits to end, to
    // parts[owner(key of its tag)] (handle(k, live): that part's handle
    // for it), and the tag of the last line to its owner; each part goes on
    // from this tracker's line and count of times.
    template <class Owner, class Handle>
    void handOver(const std::vector<ConnectionTracker*>& parts, const Owner& owner, const Handle& handle);
    // The sessions of the banners that wait for their connection, oldest first.
    std::vector<int64_t> waitingBanners() const {
        std::vector<int64_t> out;
        for (const auto& p : pendingSessions_) out.push_back(p.first);
        return out;
    }

private:
    bool takeSession(int64_t& session, std::string& key);
    void give(Live& l, uint64_t ms, bool guessed, std::string_view kind, uint64_t atLine);
    void reportShared(Live& l, const std::string& tag);
    void finishRequest(Live& l);
    void endConnection(const std::string& tag);
    Live& open(const ConnectionInfo& info, const std::string& tag);

    // A shutdown whose connection ends once its time and error record had
    // room to arrive: its tag, its line, and the line from which it waits.
    struct Ending {
        std::string tag;
        uint64_t line, since;
        // Its place in the order they wait in: by since, a shutdown that
        // just came before one that waits again (since past its line), then
        // by its line.
        uint64_t order() const { return since * 2 + (since != line ? 1 : 0); }
        bool operator<(const Ending& o) const { return order() != o.order() ? order() < o.order() : line < o.line; }
    };
    static constexpr uint64_t kBannerReach = 256;

    ModelFeed* model_;
    uint32_t file_;
    ConnectionTable live_;
    TimeMatcher matcher_;
    // Banners (and their line) whose connection has not begun.
    std::deque<std::pair<int64_t, uint64_t>> pendingSessions_;
    std::deque<Ending> ending_;
};

template <class Out>
void ConnectionTracker::save(Out& o) const {
    o.open('{');
    o.key("line").count(line);
    o.key("records").count(records);
    o.key("pendingSessions").open('[');  // [session + 1, line]
    for (const auto& p : pendingSessions_) {
        o.open('[');
        o.count((uint64_t)(p.first + 1));
        o.count(p.second);
        o.close(']');
    }
    o.close(']');
    o.key("ending").open('[');  // [tag, line, since]
    for (const Ending& e : ending_) {
        o.open('[');
        o.text(e.tag);
        o.count(e.line);
        o.count(e.since);
        o.close(']');
    }
    o.close(']');
    o.close('}');
}

template <class In>
bool ConnectionTracker::restore(const JsonValue& v, In& in, size_t sessions, uint64_t lines) {
    if (!in.count(v, "line", line, "tracker") || !in.count(v, "records", records, "tracker")) return false;
    if (line != lines) return in.fail("tracker.line", "not the reader's line");
    const std::vector<JsonValue>* pending = in.list(v, "pendingSessions", "tracker", 64);
    const std::vector<JsonValue>* ending = in.list(v, "ending", "tracker");
    if (pending == nullptr || ending == nullptr) return false;
    for (const JsonValue& p : *pending) {
        const std::vector<JsonValue>* pair = in.tuple(p, 2, "tracker.pendingSessions");
        uint64_t session = 0, at = 0;
        if (pair == nullptr || !in.count((*pair)[0], session, "tracker.pendingSessions") ||
            !in.count((*pair)[1], at, "tracker.pendingSessions"))
            return false;
        if (session > sessions) return in.fail("tracker.pendingSessions", "names a session the model lacks");
        pendingSessions_.emplace_back((int64_t)session - 1, at);
    }
    for (const JsonValue& e : *ending) {
        const std::vector<JsonValue>* triple = in.tuple(e, 3, "tracker.ending");
        Ending end;
        if (triple == nullptr || !in.bytes((*triple)[0], end.tag, "tracker.ending") ||
            !in.count((*triple)[1], end.line, "tracker.ending") || !in.count((*triple)[2], end.since, "tracker.ending"))
            return false;
        ending_.push_back(std::move(end));
    }
    return true;
}

template <class Checked>
void ConnectionTracker::checkShutdownsBefore(uint64_t from, uint64_t before, const Checked& checked) {
    while (!ending_.empty()) {
        uint64_t at = ending_.front().since + 65;  // the first line at which it is due
        if (at <= line) at = line + 1;
        if (at < from) at = from;
        while (at < before && !checked(at)) ++at;
        if (at >= before) return;
        line = at;
        endShutdowns(false);
    }
}

template <class Owner, class Handle>
void ConnectionTracker::handOver(const std::vector<ConnectionTracker*>& parts, const Owner& owner,
                                 const Handle& handle) {
    std::vector<std::pair<uint64_t, std::string>> tags = live_.starts();
    std::sort(tags.begin(), tags.end());
    for (const auto& t : tags) {
        const uint64_t key = ConnectionTable::key(t.second);
        const unsigned k = owner(key);
        Live l = *live_.find(t.second);
        l.handle = handle(k, l);
        parts[k]->live_.add(l.tag, l);
    }
    for (Ending& e : ending_) parts[owner(ConnectionTable::key(e.tag))]->ending_.push_back(std::move(e));
    ending_.clear();
    for (ConnectionTracker* p : parts) {
        p->line = line;
        p->matcher_.countFrom(matcher_.seq());
    }
    if (!live_.lastTag.empty()) {
        ConnectionTracker& last = *parts[owner(live_.lastKey())];
        last.live_.setLast(live_.lastTag, live_.lastKey(), last.live_.findKey(live_.lastKey()));
    }
    for (const auto& t : tags) live_.erase(ConnectionTable::key(t.second));
}

template <class Handle>
void ConnectionTracker::takeOver(ConnectionTracker& other, const Handle& handle) {
    for (const auto& t : other.live_.starts()) {
        Live l = *other.live_.find(t.second);
        l.handle = handle(l.handle);
        live_.add(l.tag, l);
    }
    for (Ending& e : other.ending_) ending_.push_back(std::move(e));
    std::sort(ending_.begin(), ending_.end());
    records += other.records;
    if (other.line > line) line = other.line;
}

}  // namespace tracereport
