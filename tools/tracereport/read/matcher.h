// The matcher of times to requests. A file whose writers put every time on
// a line of its own tag is read exactly: each time goes to its tag's
// request. Until a file shows it, times wait in a pool and are matched to
// requests as an older driver's writers left them: a request takes the
// earliest time written after its record, or one directly followed by its
// results; a time taken from another connection's line is a guess. Its
// state is plain data: the pool, the requests that wait, and the mode.
#pragma once
#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/connections.h"
#include "tools/tracereport/read/tokenizer.h"

namespace tracereport {

// A time read but not yet given to its request, with where it stood.
struct Pooled {
    uint64_t ms;
    uint64_t seq;
    uint64_t line;
    std::string tag;
    std::string_view kind;  // of the interface name right before it (static vocabulary)
};

class TimeMatcher {
public:
    bool exact() const { return exact_; }
    bool anyTiming() const { return anyTiming_; }
    void sawTiming() { anyTiming_ = true; }
    // The sequence number of the last time read: a request started now may
    // take only times after it.
    uint64_t seq() const { return seq_; }

    // Times of a line of tag, to wait in the pool.
    void pool(const std::vector<TimingPiece>& timings, const std::string& tag, uint64_t line, ConnectionTable& live,
              ModelFeed& model, uint32_t file);
    // A request of tag that waits for its time, from start on.
    void waitFor(const std::string& tag, uint64_t start) { waitFor(tag, tagKey(tag), start); }
    // key: the tag's (tagKey), made as its line was read.
    void waitFor(const std::string& tag, uint64_t key, uint64_t start) { waiting_.emplace_back(tag, key, start); }
    // A shadow request of a shared tag, from start on; while reading, the
    // oldest are given up beyond a bound.
    void shadowWaits(const std::string& tag, uint64_t start, bool bounded = true);
    // The earliest time in the pool written after start goes to r, a
    // shadow of l: a guess unless it stood on a line of l's own tag (and
    // that tag is one process's).
    bool claim(Request& r, uint64_t start, Live& l);
    // Likewise to l's open request, unless it has its time.
    bool claim(Live& l);
    // A result line of l right behind a line that ends in a time: that time
    // is its request's, written with the results in one piece.
    void hint(Live& l, uint64_t line);
    // The file is read exactly from now on: the pool is handed back, for
    // its times to go to their tags; what none takes is put back.
    std::deque<Pooled> becomeExact();
    void putBack(Pooled p) { pool_.push_back(std::move(p)); }
    // Times that no waiting request can take (all began after them) belong
    // to requests without a record; they count on the connection of their line.
    void pruneOrphans(ConnectionTable& live, ModelFeed& model, uint32_t file);
    // Where the lines of the times pooled go, one for each, when set (a
    // part of a file's connections placed apart counts its own).
    void recordLines(std::vector<uint64_t>* lines) { pooledAt_ = lines; }
    // At the end of the file: no request waits any more.
    void endWaiting() { waiting_.clear(); }
    void endShadows() { shadows_.clear(); }
    void setSharedTag(const std::string& tag) { sharedTag_ = tag; }
    // Read exactly, with no time left in the pool and no request of a tag
    // of two processes that waits for one: what it holds is every
    // connection's own, but for the count of times read.
    bool aloneWithEach() const {
        return exact_ && pool_.empty() && waiting_.empty() && shadows_.empty() && sharedTag_.empty();
    }
    // Times read so far counted from seq on (a part placed apart from a
    // line on, as the matcher that placed the lines before had counted).
    void countFrom(uint64_t seq) { seq_ = seq; }

    // Its fields as an object of the reader's section (Out, In: as
    // OpenRequest's, with kind() for a kind of the vocabulary).
    template <class Out>
    void save(Out& o) const;
    template <class In>
    bool restore(const JsonValue& v, In& in);

private:
    // The earliest time written after start, taken from the pool for l.
    bool take(uint64_t start, Live& l, uint64_t& ms, bool& guessed);

    std::deque<Pooled> pool_;
    uint64_t seq_ = 0;
    bool anyTiming_ = false;
    // A request that waits: its tag, its start and the tag's key (by
    // which its connection is found without reading the tag again).
    struct Waiting {
        std::string first;
        uint64_t second;
        uint64_t key;
        Waiting() = default;
        Waiting(const std::string& tag, uint64_t start) : first(tag), second(start), key(tagKey(tag)) {}
        Waiting(const std::string& tag, uint64_t k, uint64_t start) : first(tag), second(start), key(k) {}
    };
    std::deque<Waiting> waiting_;  // of requests without a time
    std::deque<Waiting> shadows_;  // of shadow requests
    std::string sharedTag_;        // the last tag found shared by two processes
    bool exact_ = false;
    std::vector<uint64_t>* pooledAt_ = nullptr;
};

template <class Out>
void TimeMatcher::save(Out& o) const {
    o.open('{');
    o.key("exact").boolean(exact_);
    o.key("anyTiming").boolean(anyTiming_);
    o.key("seq").count(seq_);
    o.key("sharedTag").text(sharedTag_);
    o.key("pool").open('[');  // [ms, seq, line, tag, kind]
    for (const Pooled& p : pool_) {
        o.open('[');
        o.count(p.ms);
        o.count(p.seq);
        o.count(p.line);
        o.text(p.tag);
        o.text(std::string(p.kind));
        o.close(']');
    }
    o.close(']');
    for (const auto* list : {&waiting_, &shadows_}) {
        o.key(list == &waiting_ ? "waiting" : "shadows").open('[');  // [tag, start]
        for (const auto& w : *list) {
            o.open('[');
            o.text(w.first);
            o.count(w.second);
            o.close(']');
        }
        o.close(']');
    }
    o.close('}');
}

template <class In>
bool TimeMatcher::restore(const JsonValue& v, In& in) {
    const std::string at = "matcher";
    if (!in.flag(v, "exact", exact_, at) || !in.flag(v, "anyTiming", anyTiming_, at) || !in.count(v, "seq", seq_, at) ||
        !in.text(v, "sharedTag", sharedTag_, at))
        return false;
    const std::vector<JsonValue>* pool = in.list(v, "pool", at);
    if (pool == nullptr) return false;
    for (size_t i = 0; i < pool->size(); ++i) {
        const std::string here = at + ".pool[" + std::to_string(i) + "]";
        const std::vector<JsonValue>* p = in.tuple((*pool)[i], 5, here);
        Pooled x{};
        if (p == nullptr || !in.count((*p)[0], x.ms, here) || !in.count((*p)[1], x.seq, here) ||
            !in.count((*p)[2], x.line, here) || !in.bytes((*p)[3], x.tag, here) || !in.kind((*p)[4], x.kind, here))
            return false;
        if (!pool_.empty() && x.seq <= pool_.back().seq) return in.fail(here, "not in the order its times were read");
        pool_.push_back(std::move(x));
    }
    for (auto* list : {&waiting_, &shadows_}) {
        const char* name = list == &waiting_ ? "waiting" : "shadows";
        const std::vector<JsonValue>* items = in.list(v, name, at);
        if (items == nullptr) return false;
        for (const JsonValue& w : *items) {
            const std::string here = at + "." + name;
            const std::vector<JsonValue>* t = in.tuple(w, 2, here);
            Waiting x;
            if (t == nullptr || !in.bytes((*t)[0], x.first, here) || !in.count((*t)[1], x.second, here)) return false;
            x.key = tagKey(x.first);
            list->push_back(std::move(x));
        }
    }
    return true;
}

}  // namespace tracereport
