// The trace reader: takes a trace file as a stream of bytes, in pieces of
// any size, and hands sessions, connections and finished requests to a
// model. It keeps a bounded part of each line (its head and its end), so
// memory stays flat whatever the file holds; what it cannot place is
// counted as a problem with its file and line, never fatal.
//
// A file whose writers put every time on a line of their own tag (a tag of
// more than 8 digits, or a line of a tag and a time alone, shows it) is read
// exactly: each time goes to its tag's request. Until a file shows it, times
// wait in a pool and are matched to requests as an older driver's writers
// left them; a time taken from another connection's line is a guess, and
// counted as one.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/model.h"

namespace tracereport {

// What the reader knows of a request kind: flags of its own, and its role.
struct KindInfo {
    uint8_t flags = 0;
    Role role = Role::other;
};

// A timing piece taken off the end of a line, with the kind of the
// interface name written right before it ("" without one).
struct TimingPiece {
    uint64_t ms;
    std::string_view kind;
};

class TraceReader {
public:
    // Reads one file (name as the report shows it) into model.
    TraceReader(Model& model, const std::string& name);
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    void feed(const char* data, size_t size);
    // The end of the file: the last line, records cut short, open connections.
    void finish();

    // Kept of one line: its head, and its end (where the timing stands).
    static constexpr size_t kHead = 16384;
    static constexpr size_t kTail = 512;

private:
    using Timing = TimingPiece;
    // A time read but not yet given to its request, with where it stood.
    struct Pooled {
        uint64_t ms;
        uint64_t seq;
        uint64_t line;
        std::string tag;
        std::string_view kind;  // of the interface name right before it
    };
    enum class Expect { none, text, maybeText, errorLine };
    // A shutdown whose connection ends once its time and error record had
    // room to arrive: its tag, its line, and the line from which it waits.
    struct Ending {
        std::string tag;
        uint64_t line, since;
    };
    struct Live {
        int64_t id = -1;
        ConnectionInfo info;
        CallState call;
        bool hasRequest = false;
        Request cur;
        uint8_t flags = 0;   // what the reader knows of its kind
        uint64_t start = 0;  // times after this one may be its own
        Expect expect = Expect::none;
        bool inText = false;     // untagged lines continue the statement
        bool inMessage = false;  // untagged lines continue the error message
        bool inArguments = false;
        bool timingSeen = false;
        bool finishedOne = false;  // a request of it was counted
        bool closed = false;
        bool shutdown = false;
        uint64_t shutdownLine = 0;
        uint64_t lastLine = 0;    // its last line, with the untagged ones that continue it
        bool seenShared = false;  // reported as a tag of two processes
        // The kind, from its interface name, of a request that wrote no
        // record and waits for its time.
        std::string_view unrecorded;
        // Two processes write with this tag: requests of either that still
        // wait for their time, and the start of each. They take only times
        // that no other request can have.
        bool shared = false;
        std::vector<std::pair<Request, uint64_t>> shadows;
    };

    void lineEnd();
    void processLine(std::string_view line, bool cut);
    // lineTimed, named: a time, an interface name was taken off the line's end.
    void processTagged(std::string_view tag, std::string_view content, bool lineTimed, bool named);
    void processUntagged(std::string_view content);
    bool processBanner(std::string_view content);
    void place(const std::vector<Timing>& timings, const std::string& tag, std::string_view trailing);
    void becomeExact();
    void give(Live& l, uint64_t ms, bool guessed, std::string_view kind, uint64_t line);
    void pool(const std::vector<Timing>& timings, const std::string& tag);
    void reportShared(Live& l, const std::string& tag);
    bool claim(Request& r, uint64_t start, Live& l);
    void hint(Live& l);
    void pruneOrphans();
    void endShutdowns(bool all);
    static uint64_t key(std::string_view tag);
    Live* find(std::string_view tag);
    void forget(uint64_t key);
    Live& startRequest(const std::string& tag, Request r, const KindInfo* known = nullptr);
    void finishRequest(Live& l);
    void endConnection(const std::string& tag);
    Place here() const { return Place{file_, line_}; }
    void problem(Problem p, std::string_view excerpt);

    Model& model_;
    uint32_t file_;
    uint64_t line_ = 0;
    uint64_t bytes_ = 0;
    uint64_t records_ = 0;

    // The line being assembled.
    std::string head_, tail_;
    std::vector<Timing> timings_;  // of the line at hand
    uint64_t lineLength_ = 0;
    bool lineHasNul_ = false;
    uint64_t timedLine_ = 0;  // the last line that ended in a time

    // Banner: 0 none, 1 after the upper rule, 2 after the time line.
    int bannerStage_ = 0;
    Session banner_;
    std::deque<std::pair<int64_t, uint64_t>>
        pendingSessions_;  // banners (and their line) whose connection has not begun
    static constexpr uint64_t kBannerReach = 256;

    std::unordered_map<uint64_t, Live> live_;
    // Connections found lately, by key, so that most lines cost no lookup.
    static constexpr size_t kCache = 61;
    uint64_t cacheKey_[kCache] = {};
    Live* cache_[kCache] = {};
    std::string lastTag_;
    Live* last_ = nullptr;

    // Times wait in the pool until a request takes one: its own at the
    // latest when its connection's next record begins (the earliest time
    // written after its record), or one directly followed by its results.
    std::deque<Pooled> pool_;
    uint64_t timingSeq_ = 0;
    bool anyTiming_ = false;
    std::deque<std::pair<std::string, uint64_t>> waiting_;  // (tag, start) of requests without a time
    std::deque<std::pair<std::string, uint64_t>> shadows_;  // (tag, start) of shadow requests
    std::deque<Ending> ending_;
    std::string sharedTag_;  // the last tag found shared by two processes
    // Every time of the file stands on a line of its own tag: each goes to
    // that tag's request, none waits in the pool.
    bool exact_ = false;
};

}  // namespace tracereport
