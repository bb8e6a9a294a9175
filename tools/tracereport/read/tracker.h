// The connection tracker: starts and ends the connections of block tags,
// opens and finishes their requests, ties banners to the connections they
// begin, and gives times to requests through the matcher. What it holds is
// plain data (the table of live connections, the matcher, the banners and
// shutdowns that wait); the model gets each request once it is finished.
#pragma once
#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tracereport/read/connections.h"
#include "tools/tracereport/read/matcher.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

class ConnectionTracker {
public:
    ConnectionTracker(Model& model, uint32_t file) : model_(&model), file_(file) {}

    // The line being read (1-based), and the records read so far.
    uint64_t line = 0;
    uint64_t records = 0;
    Place here() const { return Place{file_, line}; }
    void problem(Problem p, std::string_view excerpt) { model_->problem(p, here(), std::string(excerpt)); }

    ConnectionTable& live() { return live_; }
    TimeMatcher& matcher() { return matcher_; }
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
    // The connection's info changed (its DBMS, an item of its connect).
    void infoChanged(Live& l) { model_->updateConnection(l.handle, l.info); }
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

private:
    friend struct ReaderState;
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
    };
    static constexpr uint64_t kBannerReach = 256;

    Model* model_;
    uint32_t file_;
    ConnectionTable live_;
    TimeMatcher matcher_;
    // Banners (and their line) whose connection has not begun.
    std::deque<std::pair<int64_t, uint64_t>> pendingSessions_;
    std::deque<Ending> ending_;
};

}  // namespace tracereport
