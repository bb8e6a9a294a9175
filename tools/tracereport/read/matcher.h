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
              Model& model, uint32_t file);
    // A request of tag that waits for its time, from start on.
    void waitFor(const std::string& tag, uint64_t start);
    // A shadow request of a shared tag, from start on; while reading, the
    // oldest are given up beyond a bound.
    void shadowWaits(const std::string& tag, uint64_t start, bool bounded = true);
    // The earliest time in the pool written after start goes to r: a guess
    // unless it stood on a line of r's own tag (and that tag is one process's).
    bool claim(Request& r, uint64_t start, Live& l);
    // A result line of l right behind a line that ends in a time: that time
    // is its request's, written with the results in one piece.
    void hint(Live& l, uint64_t line);
    // The file is read exactly from now on: the pool is handed back, for
    // its times to go to their tags; what none takes is put back.
    std::deque<Pooled> becomeExact();
    void putBack(Pooled p) { pool_.push_back(std::move(p)); }
    // Times that no waiting request can take (all began after them) belong
    // to requests without a record; they count on the connection of their line.
    void pruneOrphans(ConnectionTable& live, Model& model, uint32_t file);
    // At the end of the file: no request waits any more.
    void endWaiting() { waiting_.clear(); }
    void endShadows() { shadows_.clear(); }
    void setSharedTag(const std::string& tag) { sharedTag_ = tag; }

private:
    friend struct ReaderState;
    std::deque<Pooled> pool_;
    uint64_t seq_ = 0;
    bool anyTiming_ = false;
    std::deque<std::pair<std::string, uint64_t>> waiting_;  // (tag, start) of requests without a time
    std::deque<std::pair<std::string, uint64_t>> shadows_;  // (tag, start) of shadow requests
    std::string sharedTag_;                                 // the last tag found shared by two processes
    bool exact_ = false;
};

}  // namespace tracereport
