// The detector of findings on a thread of its own, beside the reading: each
// request is made an event where it is told (FindingEvents), and the events
// go to the detector's thread in batches, in their order, so that the
// findings are those of the detector fed directly.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/tracereport/findings/findings.h"

namespace tracereport {

class alignas(64) FindingsThread : public RequestObserver {
public:
    explicit FindingsThread(FindingsDetector& detector);
    ~FindingsThread() override;  // stops the thread (the detector is not finished)
    FindingsThread(const FindingsThread&) = delete;
    FindingsThread& operator=(const FindingsThread&) = delete;

    void request(const ConnectionInfo& c, const TracedProcess& process, const Request& r, const StatementRef& statement,
                 const RequestTiming& t) override;
    void connectionEnded(const ConnectionInfo& c) override;
    // Hands on what is left, waits for the thread and finishes the detector.
    bool finish() override;

private:
    static const size_t kBatch = 4096;  // events handed on at once
    static const size_t kQueued = 8;    // batches waiting, at most
    void hand();
    void run();
    // Hands on what is left and waits for the thread to take it.
    void stop();
    // The reading thread's.
    FindingsDetector& detector_;
    FindingEvents events_;
    FindingBatch batch_;
    // Both threads': on a cache line of their own.
    alignas(64) std::mutex lock_;
    std::condition_variable changed_;
    std::deque<FindingBatch> queued_;
    std::vector<FindingBatch> spare_;  // taken, to be filled again
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace tracereport
