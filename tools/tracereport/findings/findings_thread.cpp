// The detector's thread: it takes the batches in the order they were handed
// on; the reading thread waits only while kQueued batches are waiting.
#include "tools/tracereport/findings/findings_thread.h"

namespace tracereport {

FindingsThread::FindingsThread(FindingsDetector& detector) : detector_(detector) {
    batch_.reserve(kBatch + 1);
    thread_ = std::thread([this] { run(); });
}

FindingsThread::~FindingsThread() { stop(); }

void FindingsThread::request(const ConnectionInfo& c, const TracedProcess&, const Request& r,
                             const StatementRef& statement, const RequestTiming&) {
    events_.request(c, r, statement, batch_);
    if (batch_.size() >= kBatch) hand();
}

void FindingsThread::connectionEnded(const ConnectionInfo& c) {
    events_.connectionEnded(c, batch_);
    if (batch_.size() >= kBatch) hand();
}

void FindingsThread::hand() {
    if (batch_.empty()) return;
    std::unique_lock<std::mutex> hold(lock_);
    // The detector's thread takes a batch in the time this one makes a few.
    changed_.wait(hold, [this] { return queued_.size() < kQueued; });
    queued_.push_back(std::move(batch_));
    // A batch taken before, its room kept: no new memory for each.
    if (!spare_.empty()) {
        batch_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        batch_ = FindingBatch();
        batch_.reserve(kBatch + 1);
    }
    changed_.notify_all();
}

void FindingsThread::run() {
    FindingBatch taken;
    bool used = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The batch taken last goes back, its room kept, to be filled again.
            if (used) spare_.push_back(std::move(taken));
            changed_.wait(hold, [this] { return !queued_.empty() || ending_; });
            if (queued_.empty()) return;
            taken = std::move(queued_.front());
            queued_.pop_front();
            changed_.notify_all();
        }
        detector_.take(taken);
        taken.clear();
        used = true;
    }
}

void FindingsThread::stop() {
    if (!thread_.joinable()) return;
    hand();
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

bool FindingsThread::finish() {
    stop();
    return detector_.finish();
}

}  // namespace tracereport
