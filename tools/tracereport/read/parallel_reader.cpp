// The parallel reading of one trace: an input thread fills a ring of
// chunks, workers split and tokenize them, and the calling thread places
// their lines in order. Every line is split by itself (what the splitter
// hands out of a line depends on its bytes alone) and tokenized by itself,
// so the lines placed are those that one thread would place. Once a file
// shows it is read exactly, a router and parts place its connections
// apart, and the calling thread hands what they record to the model in
// file order (feed_recorder.h).
#include "tools/tracereport/read/parallel_reader.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/tracereport/read/feed_recorder.h"
#include "tools/tracereport/read/reader.h"

namespace tracereport {
namespace {

struct alignas(128) Chunk {
    // Filled by the input thread: whole lines (the last chunk may end
    // without a line break), after the one line gathered before them.
    std::vector<char> data;
    size_t size = 0;
    bool gathered = false;  // a line longer than a chunk comes first
    std::string gatheredText;
    SplitLine gatheredLine;  // its flags (its text is gatheredText)
    bool last = false;
    // Made by a worker: each line split and tokenized.
    size_t lines = 0;
    std::vector<SplitLine> splits;
    std::vector<LineRecord> records;
    std::vector<ContentRecord> contents;
    std::vector<char> classified;
    std::vector<std::string> prints;  // of lines that may be a statement's text
    std::vector<char> printed;
    std::deque<std::string> kept;  // lines the splitter kept (longer than its head), where splits point
    bool doubleByte = false;
    bool done = false;
    // Placed by connection, the workers keep of each line its outer form
    // alone (lean): the router reads no more of a line of a connection,
    // and the part that places it reads it anew, in its own cache (a
    // line's records, some 300 bytes, cost more to hand from one core to
    // another than to make again).
    struct Form {
        uint64_t key;
        uint16_t tagLength;
        LineRecord::Form form;
        bool timed, longTag;
    };
    bool lean = false;
    std::vector<Form> forms;
    // Made by the router, the lines before the
    // chunk's and for each part its lines (index, and 1 << 31 where the
    // line before ended in a time); the parts done with it.
    uint64_t firstLine = 0;
    std::vector<std::vector<uint32_t>> own;
    unsigned partsDone = 0;
};

class Pipeline {
public:
    Pipeline(TraceReader& reader, const ReadInput& read, const ParallelReading& how)
        : reader_(reader),
          read_(read),
          chunkBytes_(how.chunkBytes == 0 ? 1 : how.chunkBytes),
          // Placed by connection: half the threads place (at most 3:
          // beyond, the thread that hands their requests to the model waits
          // for more of them than they spare), one hands their requests to
          // the model, the others tokenize (lightly, see Chunk::lean: 4 keep
          // up with the rest); the router comes besides, as the input
          // thread does.
          parts_(how.byConnection && how.jobs >= ParallelReading::kApartFrom ? std::min(std::min(how.jobs, 16u) / 2, 3u)
                                                                             : 0),
          workers_(parts_ != 0     ? std::min(std::min(how.jobs, 16u) - 1 - parts_, 4u)
                   : how.jobs > 16 ? 15
                   : how.jobs > 2  ? how.jobs - 1
                                   : 1),  // more would wait for the placing
          ring_((workers_ + parts_) * 2 + 2) {
        for (Chunk& c : ring_) {
            c.doubleByte = reader.doubleByte();
            c.own.resize(parts_);
        }
        if (parts_ != 0) pooled_.resize(parts_ + 1);
    }

    uint64_t run(Placed* placed) {
        std::thread input([this] { fillAll(); });
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < workers_; ++k) workers.emplace_back([this] { work(); });
        placeAll();
        // (Never read exactly: its times were pooled across connections.)
        if (parts_ != 0 && placed_ == Placed::inOrder && !reader_.tracker().matcher().exact()) placed_ = Placed::pooled;
        input.join();
        for (std::thread& t : workers) t.join();
        reader_.countBytes(bytes_);
        if (placed != nullptr) *placed = placed_;
        return bytes_;
    }

private:
    // ---- the input thread ----
    void fillAll() {
        for (uint64_t k = 0;; ++k) {
            Chunk& c = ring_[k % ring_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // A full ring: woken once half of it is free again, not for
                // each chunk placed (a wake costs the placing a call); the
                // input is read far faster than it is placed.
                if (k >= consumed_ + ring_.size()) {
                    inputWaitsFor_ = k + 1 + ring_.size() / 2 - ring_.size();
                    slotFree_.wait(lock, [&] { return k < consumed_ + ring_.size() || stopped_; });
                }
                if (stopped_) {
                    inputDone_ = true;
                    toWork_.notify_all();
                    return;
                }
            }
            const bool last = fill(c);
            std::lock_guard<std::mutex> lock(mutex_);
            filled_ = k + 1;
            inputDone_ = last;
            toWork_.notify_one();
            if (last) {
                toWork_.notify_all();
                ready_.notify_one();
            }
            if (last) return;
        }
    }

    size_t readSome(char* to, size_t n) {
        const size_t got = eof_ ? 0 : read_(to, n);
        if (got == 0) eof_ = true;
        bytes_ += got;
        return got;
    }

    // Fills c; true when it is the last.
    bool fill(Chunk& c) {
        c.gathered = gathered_;
        if (gathered_) {
            c.gatheredText.swap(gatheredText_);
            c.gatheredLine = gatheredLine_;
            gathered_ = false;
        }
        c.data.resize(chunkBytes_);
        char* data = c.data.data();
        size_t fill = carry_.size();
        if (fill != 0) memcpy(data, carry_.data(), fill);
        carry_.clear();
        while (fill < chunkBytes_ && !eof_) fill += readSome(data + fill, chunkBytes_ - fill);
        c.last = eof_;
        c.size = fill;
        if (eof_) return true;
        size_t end = fill;
        while (end > 0 && data[end - 1] != '\n') --end;
        if (end > 0) {
            c.size = end;
            carry_.assign(data + end, data + fill);
            return false;
        }
        // A line longer than a chunk: gathered as the splitter keeps it (its
        // head and end), to come first in the next chunk.
        c.size = 0;
        LineSplitter gather;
        SplitLine line;
        const char* p = data;
        bool got = gather.next(p, data + fill, line);
        piece_.resize(chunkBytes_);
        while (!got) {
            const size_t n = readSome(piece_.data(), piece_.size());
            if (n == 0) {
                got = gather.last(line);
                break;
            }
            p = piece_.data();
            got = gather.next(p, piece_.data() + n, line);
            if (got) carry_.assign(p, (const char*)piece_.data() + n);
        }
        if (got) {
            gathered_ = true;
            gatheredText_.assign(line.text.data(), line.text.size());
            gatheredLine_ = line;
            gatheredLine_.text = std::string_view();
        }
        return false;
    }

    // ---- the workers ----
    void work() {
        for (;;) {
            uint64_t k;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                toWork_.wait(lock, [&] { return taken_ < filled_ || inputDone_; });
                if (taken_ == filled_ || stopped_) return;
                k = taken_++;
            }
            Chunk& c = ring_[k % ring_.size()];
            tokenize(c, lean_.load(std::memory_order_relaxed));
            std::lock_guard<std::mutex> lock(mutex_);
            c.done = true;
            ready_.notify_one();
        }
    }

    static void add(Chunk& c, SplitLine split, bool keep, LineRecord& scratch) {
        if (keep) {
            c.kept.emplace_back(split.text.data(), split.text.size());
            split.text = c.kept.back();
        }
        const size_t i = c.lines++;
        if (c.lean) {
            if (c.splits.size() <= i) c.splits.resize(c.splits.size() < 64 ? 64 : c.splits.size() * 2);
            if (c.forms.size() <= i) c.forms.resize(c.splits.size());
            c.splits[i] = split;
            const std::string_view line = withoutReturn(split);
            Chunk::Form& f = c.forms[i];
            f.form = LineRecord::Form::empty;
            if (split.nul || line.empty()) return;
            tokenizeLine(line, scratch);
            f = Chunk::Form{scratch.key, (uint16_t)scratch.tag.size(), scratch.form, !scratch.timings.empty(),
                            scratch.longTag};
            return;
        }
        if (c.records.size() <= i) {
            const size_t n = c.records.size() < 64 ? 64 : c.records.size() * 2;
            c.splits.resize(n);
            c.records.resize(n);
            c.contents.resize(n);
            c.classified.resize(n);
            c.prints.resize(n);
            c.printed.resize(n);
        }
        c.splits[i] = split;
        bool classified = false;
        TraceReader::tokenize(c.splits[i], c.records[i], c.contents[i], classified);
        c.classified[i] = classified;
        c.printed[i] = i > 0 && TraceReader::mayBeStatement(c.records[i - 1], c.contents[i - 1], c.classified[i - 1],
                                                            c.records[i]);
        // Into the string the slot has (a copy): memory of one thread is freed by that thread.
        if (c.printed[i]) c.prints[i].assign(TraceReader::statementPrint(c.records[i], c.doubleByte));
    }

    static void tokenize(Chunk& c, bool lean) {
        c.lines = 0;
        c.kept.clear();
        c.lean = lean;
        LineRecord scratch;
        if (c.gathered) {
            SplitLine line = c.gatheredLine;
            line.text = c.gatheredText;
            add(c, line, false, scratch);
        }
        const char* begin = c.data.data();
        const char* end = begin + c.size;
        const char* p = begin;
        LineSplitter splitter;
        SplitLine line;
        while (splitter.next(p, end, line)) add(c, line, line.text.data() < begin || line.text.data() >= end, scratch);
        if (c.last && splitter.last(line)) add(c, line, true, scratch);
    }

    // ---- the calling thread: the lines placed in order ----
    // What a line a few ahead points to (its text, its times, its
    // fingerprint), written by other threads, is asked for early: the
    // placing waits less for it to come from their caches.
    static constexpr size_t kAhead = 12;
    static void prefetch(const SplitLine& split, const LineRecord& record, const std::string& print) {
        __builtin_prefetch(split.text.data());
        __builtin_prefetch(record.content.data());
        if (!record.timings.empty()) __builtin_prefetch(record.timings.data());
        __builtin_prefetch(print.data());
    }

    void placeAll() {
        for (uint64_t k = 0;; ++k) {
            Chunk& c = ring_[k % ring_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return (k < filled_ && c.done) || (inputDone_ && k == filled_); });
                if (k == filled_) return;
            }
            // Read through locals: the chunk's and this object's neighbours
            // are written by the other threads meanwhile.
            TraceReader& reader = reader_;
            const size_t lines = c.lines;
            const SplitLine* splits = c.splits.data();
            const LineRecord* records = c.records.data();
            const ContentRecord* contents = c.contents.data();
            const char* classified = c.classified.data();
            const std::string* prints = c.prints.data();
            const char* printed = c.printed.data();
            for (size_t i = 0; i < lines; ++i) {
                if (i + kAhead < lines) prefetch(splits[i + kAhead], records[i + kAhead], prints[i + kAhead]);
                reader.readLine(splits[i], records[i], classified[i] ? &contents[i] : nullptr,
                                printed[i] ? &prints[i] : nullptr);
                // Once the file shows that it is read exactly (a long tag,
                // a time on a line of its own tag), its connections are
                // placed apart from the next line on, unless a tag is two
                // processes' already.
                if (parts_ != 0 && !decided_ && reader.tracker().matcher().exact()) {
                    decided_ = true;
                    if (reader.tracker().canHandOver()) return placeApart(k, i + 1);
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            c.done = false;
            consumed_ = k + 1;
            if (inputWaitsFor_ != 0 && consumed_ >= inputWaitsFor_) {
                inputWaitsFor_ = 0;
                slotFree_.notify_one();
            }
        }
    }

    // ---- placed by connection ----
    // From line i of chunk k on: the router and the parts on threads of
    // their own, the requests handed to the model here in file order.
    void placeApart(uint64_t k, size_t i) {
        placed_ = Placed::byConnection;
        lean_ = true;
        EventStreams streams(parts_ + 1);
        Model& model = *reader_.model();
        FeedRecorder routerFeed(streams, 0, model.sessions().size());
        TraceReader router(routerFeed, reader_.file(), reader_.doubleByte());
        router.continueFrom(reader_);
        router.tracker().matcher().recordLines(&pooled_[0]);
        std::vector<std::unique_ptr<FeedRecorder>> feeds;
        std::vector<std::unique_ptr<TraceReader>> parts;
        std::vector<TraceReader*> partReaders;
        std::vector<ConnectionTracker*> partTrackers;
        for (unsigned p = 0; p < parts_; ++p) {
            feeds.emplace_back(new FeedRecorder(streams, p + 1, 0, reader_.doubleByte()));
            parts.emplace_back(new TraceReader(*feeds.back(), reader_.file(), reader_.doubleByte()));
            parts.back()->tracker().matcher().recordLines(&pooled_[p + 1]);
            partReaders.push_back(parts.back().get());
            partTrackers.push_back(&parts.back()->tracker());
        }
        FeedApplier applier(streams, model);
        applier.wait(reader_.tracker().waitingBanners());
        // The connections open so far go to their parts, as the model holds them.
        const uint64_t fromLine = reader_.lines() + 1, seq = reader_.tracker().matcher().seq();
        reader_.tracker().handOver(
            partTrackers, [&](uint64_t key) { return owner(key); },
            [&](unsigned p, const Live& l) {
                const uint32_t h = feeds[p]->adopt(model.connectionInfo(l.handle));
                applier.adopt(p + 1, h, l.handle);
                return h;
            });
        std::thread routing([&] { route(router, routerFeed, streams, k, i); });
        std::vector<std::thread> placing;
        for (unsigned p = 0; p < parts_; ++p)
            placing.emplace_back([&, p] { placePart(p, *parts[p], *feeds[p], streams, k, i); });
        const bool applied = applier.run();
        if (!applied) stop(streams);
        routing.join();
        for (std::thread& t : placing) t.join();
        if (!applied || streams.abandoned) {
            placed_ = Placed::givenUp;
            return;
        }
        std::vector<uint64_t> pooled;
        for (const auto& lines : pooled_) pooled.insert(pooled.end(), lines.begin(), lines.end());
        std::sort(pooled.begin(), pooled.end());
        reader_.takeOver(
            router, partReaders, [&](size_t part, uint32_t h) { return applier.handle(part + 1, h); },
            applier.problemsAtLast(), pooled, fromLine, seq);
    }

    // Every thread stops: the input, the workers, the router and the parts.
    void stop(EventStreams& streams) {
        streams.abandon();
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        slotFree_.notify_all();
        toWork_.notify_all();
        ready_.notify_all();
        routed_.notify_all();
    }

    // The owner of a connection's tag: the parts in turn, as tags are first
    // seen (beyond a bound, by the tag's value).
    unsigned owner(uint64_t key) {
        if (key == lastKey_) return lastOwner_;
        auto it = owners_.find(key);
        unsigned p;
        if (it != owners_.end()) {
            p = it->second;
        } else if (owners_.size() < (1u << 16)) {
            p = nextOwner_;
            nextOwner_ = (nextOwner_ + 1) % parts_;
            owners_.emplace(key, p);
        } else {
            p = (unsigned)((key ^ (key >> 29)) % parts_);
        }
        lastKey_ = key;
        lastOwner_ = p;
        return p;
    }

    void route(TraceReader& router, FeedRecorder& feed, EventStreams& streams, uint64_t k0, size_t i0) {
        uint64_t k = k0;
        for (;; ++k) {
            Chunk& c = ring_[k % ring_.size()];
            if (k != k0) {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return (k < filled_ && c.done) || (inputDone_ && k == filled_) || stopped_; });
                if (stopped_ || k == filled_) break;
            }
            const size_t from = k == k0 ? i0 : 0;
            c.firstLine = router.lines() - from;
            for (std::vector<uint32_t>& own : c.own) own.clear();
            LineRecord scratch;
            for (size_t i = from; i < c.lines; ++i) {
                uint64_t key = 0;
                bool afterTimed = false;
                if (router.routeLine(c.splits[i], c.lean ? formOf(c, i, scratch) : c.records[i], key, afterTimed))
                    c.own[owner(key)].push_back((uint32_t)i | (afterTimed ? 1u << 31 : 0));
            }
            const bool going = feed.publish((c.firstLine + c.lines + 1) * 4);
            std::lock_guard<std::mutex> lock(mutex_);
            routedUpTo_ = k + 1;
            routed_.notify_all();
            if (!going) break;
        }
        feed.close();
        std::lock_guard<std::mutex> lock(mutex_);
        routerDone_ = true;
        routed_.notify_all();
    }

    // What the router reads of a line of a lean chunk: of a tagged line its
    // tag, its key and whether it ends in a time (one timing stands for its
    // times); any other line read whole.
    static const LineRecord& formOf(const Chunk& c, size_t i, LineRecord& scratch) {
        const Chunk::Form& f = c.forms[i];
        const std::string_view line = withoutReturn(c.splits[i]);
        if (f.form != LineRecord::Form::tagged) {
            if (f.form != LineRecord::Form::empty)
                tokenizeLine(line, scratch);
            else
                scratch.form = f.form;
            return scratch;
        }
        scratch.form = f.form;
        scratch.tag = line.substr(1, f.tagLength);
        scratch.key = f.key;
        scratch.longTag = f.longTag;
        scratch.timings.clear();
        if (f.timed) scratch.timings.emplace_back();
        return scratch;
    }

    void placePart(unsigned p, TraceReader& reader, FeedRecorder& feed, EventStreams& streams, uint64_t k0, size_t i0) {
        ConnectionTracker& tracker = reader.tracker();
        for (uint64_t k = k0;; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                routed_.wait(lock, [&] { return k < routedUpTo_ || routerDone_ || stopped_; });
                if (stopped_ || k >= routedUpTo_) break;
            }
            Chunk& c = ring_[k % ring_.size()];
            const uint64_t first = c.firstLine + 1, end = c.firstLine + c.lines + 1;
            const SplitLine* splits = c.splits.data();
            // endShutdowns runs at every line with text or a NUL byte.
            auto checked = [&](uint64_t n) {
                const SplitLine& s = splits[n - first];
                return s.nul || !withoutReturn(s).empty();
            };
            const std::vector<uint32_t>& own = c.own[p];
            LineRecord scratch;
            for (size_t n = 0; n < own.size(); ++n) {
                const uint32_t entry = own[n];
                const size_t i = entry & ~(1u << 31);
                if (n + kAhead < own.size()) {
                    const size_t j = own[n + kAhead] & ~(1u << 31);
                    if (c.lean)
                        __builtin_prefetch(splits[j].text.data());
                    else
                        prefetch(splits[j], c.records[j], c.prints[j]);
                }
                const uint64_t line = first + i;
                tracker.checkShutdownsBefore(first, line, checked);
                if (c.lean) {
                    tokenizeLine(withoutReturn(splits[i]), scratch);
                    reader.placeLine(line, (entry >> 31) != 0, splits[i], scratch, nullptr, nullptr);
                } else {
                    reader.placeLine(line, (entry >> 31) != 0, splits[i], c.records[i],
                                     c.classified[i] ? &c.contents[i] : nullptr, c.printed[i] ? &c.prints[i] : nullptr);
                }
            }
            tracker.checkShutdownsBefore(first, end, checked);
            const bool going = feed.publish(end * 4);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (++c.partsDone == parts_) {
                    c.partsDone = 0;
                    c.done = false;
                    consumed_ = k + 1;
                    if (inputWaitsFor_ != 0 && consumed_ >= inputWaitsFor_) {
                        inputWaitsFor_ = 0;
                        slotFree_.notify_one();
                    }
                }
            }
            if (!going) {
                stop(streams);
                break;
            }
        }
        feed.close();
    }

    TraceReader& reader_;
    const ReadInput& read_;
    const size_t chunkBytes_;
    const unsigned parts_;
    const unsigned workers_;
    std::vector<Chunk> ring_;
    Placed placed_ = Placed::inOrder;
    bool decided_ = false;
    std::atomic<bool> lean_{false};  // the workers keep lines' outer forms alone (Chunk::lean)
    // The lines of the times pooled apart: the router's, each part's.
    std::vector<std::vector<uint64_t>> pooled_;
    // The router's own.
    std::unordered_map<uint64_t, unsigned> owners_;
    uint64_t lastKey_ = UINT64_MAX;
    unsigned lastOwner_ = 0, nextOwner_ = 0;

    alignas(128) std::mutex mutex_;
    std::condition_variable slotFree_, toWork_, ready_;  // for the input thread, the workers, the placing
    uint64_t filled_ = 0, taken_ = 0, consumed_ = 0;
    uint64_t inputWaitsFor_ = 0;  // the chunks placed at which the input thread is woken (0: it does not wait)
    bool inputDone_ = false;
    std::condition_variable routed_;  // for the parts
    uint64_t routedUpTo_ = 0;
    bool routerDone_ = false, stopped_ = false;

    // The input thread's own.
    alignas(128) bool eof_ = false;
    uint64_t bytes_ = 0;
    std::vector<char> carry_;  // the start of a line, behind the last line break read
    std::vector<char> piece_;
    bool gathered_ = false;
    std::string gatheredText_;
    SplitLine gatheredLine_;
};

}  // namespace

size_t ParallelReading::chunkBytesFromEnvironment(size_t otherwise) {
    const char* v = getenv("TRACEREPORT_CHUNK_BYTES");
    if (v == nullptr || *v == 0) return otherwise;
    char* end = nullptr;
    const unsigned long long n = strtoull(v, &end, 10);
    return end != nullptr && *end == 0 && n > 0 ? (size_t)n : otherwise;
}

uint64_t readInParallel(TraceReader& reader, const ReadInput& read, const ParallelReading& how, Placed* placed) {
    Pipeline pipeline(reader, read, how);
    return pipeline.run(placed);
}

}  // namespace tracereport
