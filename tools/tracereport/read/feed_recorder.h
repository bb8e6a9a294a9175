// A file's connections placed by several threads: what each thread's
// reader feeds is recorded as events, each with its place in the file (its
// line, the phase of the line, an order among several threads' events of
// one line), published in blocks to the thread that hands them to the model
// in file order, as one reader would have fed them. Connections are named
// by each part's own handles until then. Banners that wait for their
// connection are kept by that thread, which a part asks when a connection
// may begin with one.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tracereport/model/model.h"

namespace tracereport {

struct FedEvent {
    enum class Kind : uint8_t { problem, session, bannerEnded, start, update, end, request, unmatched, claim, mark };
    Kind kind = Kind::problem;
    bool closed = false, shared = false;
    uint32_t handle = 0;  // the part's own
    uint64_t key = 0;     // line * 4 + phase
    uint64_t order = 0, then = 0;
    uint64_t number = 0;  // a problem's kind, a time's ms, a session's index; of start and update, its info's index
    Place place;
    std::string text;
    Request request;
};

struct EventBlock {
    static constexpr size_t kEvents = 256;
    std::vector<FedEvent> events = std::vector<FedEvent>(kEvents);
    std::vector<ConnectionInfo> infos;
    std::vector<Session> sessions;
    size_t size = 0;
};

// The blocks of the parts, and what the applying thread and the parts wait
// for, under one lock (taken once a block, or at a chunk's end).
class EventStreams {
public:
    explicit EventStreams(size_t parts);

    struct Stream {
        std::deque<EventBlock*> published;
        std::vector<EventBlock*> spare;
        size_t blocks = 0;   // made for it
        uint64_t below = 0;  // none of its events to come stands before this key
        bool done = false;
        // A claim's answer.
        bool answered = false, claimed = false;
        int64_t session = -1;
        std::string sessionKey;
        std::condition_variable wake;  // its part waits here
    };

    std::mutex mutex;
    std::condition_variable applierWakes;
    bool applierWaits = false;
    // Blocks and ends handed on so far: the applying thread, which would
    // otherwise sleep and be woken for nearly every block, looks at it a
    // while first.
    std::atomic<uint64_t> handedOn{0};
    std::atomic<bool> abandoned{false};
    std::vector<Stream> streams;
    std::vector<std::unique_ptr<EventBlock>> blocks;  // every block made

    // The applying thread gives every thread up (a part met what cannot be
    // placed apart): every wait ends.
    void abandon();
};

class FeedRecorder : public ModelFeed {
public:
    // part: its stream; sessionsBefore: the sessions the model held before
    // this file (the router's index of those it adds); doubleByte: the
    // texts' code page, for the fingerprints made here.
    FeedRecorder(EventStreams& streams, size_t part, size_t sessionsBefore = 0, bool doubleByte = false);

    void problem(Problem kind, Place place, const std::string& excerpt) override;
    int64_t addSession(const Session& s) override;
    uint32_t startConnection(const ConnectionInfo& info) override;
    void updateConnection(uint32_t handle, const ConnectionInfo& info) override;
    const ConnectionInfo& connectionInfo(uint32_t handle) const override { return infos_[handle]; }
    void endConnection(uint32_t handle, bool closed, bool shared) override;
    void addRequest(uint32_t handle, const Request& r) override;
    void addUnmatchedTime(uint32_t handle, uint64_t ms) override;
    std::string sessionKey(int64_t) const override { return std::string(); }
    uint64_t problemsSoFar() override;
    bool keepsBanners() const override { return true; }
    void bannerEnded(int64_t session) override;
    bool claimSession(int64_t& session, std::string& key) override;
    void at(uint64_t line, unsigned phase, uint64_t order, uint64_t then) override {
        key_ = line * 4 + phase;
        order_ = order;
        then_ = then;
    }
    void cannotPlaceApart() override { streams_.abandoned = true; }

    // A connection the model holds already (handed over from the reader
    // that placed the lines before): this part's handle for it.
    uint32_t adopt(const ConnectionInfo& info);
    // Hands on what was recorded: none of the events to come will stand
    // before key below. False once the reading was given up.
    bool publish(uint64_t below);
    // The part is done (or gives up).
    void close();

private:
    FedEvent& add(FedEvent::Kind kind);
    void handOn(std::unique_lock<std::mutex>& lock);

    EventStreams& streams_;
    EventStreams::Stream& stream_;
    EventBlock* open_ = nullptr;
    uint64_t key_ = 0, order_ = 0, then_ = 0;
    std::vector<ConnectionInfo> infos_;  // by handle
    std::vector<uint32_t> free_;
    size_t sessions_;
    bool doubleByte_;
};

// The applying thread: takes the parts' events in file order and hands
// them to the model. Returns false when the reading was given up.
class FeedApplier {
public:
    FeedApplier(EventStreams& streams, Model& model);
    // Part's handle h is the model's handle model (a connection handed over).
    void adopt(size_t part, uint32_t h, uint32_t model) {
        if (handles_[part].size() <= h) handles_[part].resize(h + 1);
        handles_[part][h] = model;
    }
    // The banners that wait already, oldest first.
    void wait(const std::vector<int64_t>& banners) { banners_.assign(banners.begin(), banners.end()); }
    bool run();
    // The model's handle for a part's handle of a connection still open.
    uint32_t handle(size_t part, uint32_t h) const { return handles_[part][h]; }
    // The model's problems at the file's last line (where the router asked).
    uint64_t problemsAtLast() const { return problemsAtLast_; }

private:
    void apply(size_t part, const EventBlock& b, const FedEvent& e);

    EventStreams& streams_;
    Model& model_;
    std::vector<std::vector<uint32_t>> handles_;
    std::deque<int64_t> banners_;  // sessions whose connection has not begun
    uint64_t problemsAtLast_ = 0;
};

}  // namespace tracereport
