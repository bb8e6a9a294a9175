// The parallel reading of one trace: an input thread fills a ring of
// chunks, workers split and tokenize them, and the calling thread places
// their lines in order. Every line is split by itself (what the splitter
// hands out of a line depends on its bytes alone) and tokenized by itself,
// so the lines placed are those that one thread would place.
#include "tools/tracereport/read/parallel_reader.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

class Pipeline {
public:
    Pipeline(TraceReader& reader, const ReadInput& read, const ParallelReading& how)
        : reader_(reader),
          read_(read),
          chunkBytes_(how.chunkBytes == 0 ? 1 : how.chunkBytes),
          workers_(how.jobs > 16  ? 15
                   : how.jobs > 2 ? how.jobs - 1
                                  : 1),  // more would wait for the placing
          ring_(workers_ * 2 + 2) {
        for (Chunk& c : ring_) c.doubleByte = reader.doubleByte();
    }

    uint64_t run() {
        std::thread input([this] { fillAll(); });
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < workers_; ++k) workers.emplace_back([this] { work(); });
        placeAll();
        input.join();
        for (std::thread& t : workers) t.join();
        reader_.countBytes(bytes_);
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
                    slotFree_.wait(lock, [&] { return k < consumed_ + ring_.size(); });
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
                if (taken_ == filled_) return;
                k = taken_++;
            }
            Chunk& c = ring_[k % ring_.size()];
            tokenize(c);
            std::lock_guard<std::mutex> lock(mutex_);
            c.done = true;
            ready_.notify_one();
        }
    }

    static void add(Chunk& c, SplitLine split, bool keep) {
        if (keep) {
            c.kept.emplace_back(split.text.data(), split.text.size());
            split.text = c.kept.back();
        }
        const size_t i = c.lines++;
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

    static void tokenize(Chunk& c) {
        c.lines = 0;
        c.kept.clear();
        if (c.gathered) {
            SplitLine line = c.gatheredLine;
            line.text = c.gatheredText;
            add(c, line, false);
        }
        const char* begin = c.data.data();
        const char* end = begin + c.size;
        const char* p = begin;
        LineSplitter splitter;
        SplitLine line;
        while (splitter.next(p, end, line)) add(c, line, line.text.data() < begin || line.text.data() >= end);
        if (c.last && splitter.last(line)) add(c, line, true);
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

    TraceReader& reader_;
    const ReadInput& read_;
    const size_t chunkBytes_;
    const unsigned workers_;
    std::vector<Chunk> ring_;

    alignas(128) std::mutex mutex_;
    std::condition_variable slotFree_, toWork_, ready_;  // for the input thread, the workers, the placing
    uint64_t filled_ = 0, taken_ = 0, consumed_ = 0;
    uint64_t inputWaitsFor_ = 0;  // the chunks placed at which the input thread is woken (0: it does not wait)
    bool inputDone_ = false;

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

uint64_t readInParallel(TraceReader& reader, const ReadInput& read, const ParallelReading& how) {
    Pipeline pipeline(reader, read, how);
    return pipeline.run();
}

}  // namespace tracereport
