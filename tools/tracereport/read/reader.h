// The trace reader: takes a trace file as a stream of bytes, in pieces of
// any size, and hands sessions, connections and finished requests to a
// model. It is a pipeline of stages, each with its state as plain data:
// the line splitter (line_splitter.h) cuts lines, the tokenizer
// (tokenizer.h) reads each line's form, the reader places it (a banner, a
// request record, a result or error line of a request, a line that
// continues one), the connection tracker (tracker.h) follows connections
// and requests and the matcher (matcher.h) gives them their times; the
// model keeps its own state of each connection. What it cannot place is
// counted as a problem with its file and line, never fatal.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/read/line_splitter.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/tokenizer.h"
#include "tools/tracereport/read/tracker.h"

namespace tracereport {

class TraceReader {
public:
    // Reads one file (name as the report shows it) into model.
    TraceReader(Model& model, const std::string& name);
    // Places some of the lines of file (of a model that another reader
    // reads it into) and hands what it finds to feed.
    TraceReader(ModelFeed& feed, uint32_t file, bool doubleByte);
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    void feed(const char* data, size_t size);
    // The end of the file: the last line, records cut short, open connections.
    void finish();

    // Reading split up (parallel_reader.h): what a line's form shows, read
    // apart from every other line by tokenize, and then handed to readLine
    // in file order, which places it as feed would. content is the line's
    // classifyContent when it was read (classified), else null. bytes: the
    // file's bytes that were split elsewhere, for the input's count.
    static void tokenize(const SplitLine& split, LineRecord& record, ContentRecord& content, bool& classified);
    // The fingerprint of a line's content as a statement's text would have
    // it: a line of tag right behind a header whose statement follows.
    static bool mayBeStatement(const LineRecord& before, const ContentRecord& header, bool classified,
                               const LineRecord& line);
    static std::string statementPrint(const LineRecord& line, bool doubleByte);
    bool doubleByte() const { return doubleByte_; }
    uint32_t file() const { return file_; }
    // fingerprint: statementPrint of the line, if made.
    void readLine(const SplitLine& split, const LineRecord& record, const ContentRecord* content,
                  const std::string* fingerprint = nullptr);
    void countBytes(uint64_t bytes) { bytes_ += bytes; }

    // ---- a file's connections placed apart (parallel_reader.cpp, feed_recorder.h) ----
    // One reader goes through every line in order (the router): it places
    // the lines that are no connection's (banners, lines before any tag,
    // a NUL byte) and the problems of any line's form, and for a line of a
    // connection, or one that continues its record, it gives the key of
    // the connection's tag and whether the line before ended in a time,
    // and returns true: the line is for the reader that places that
    // connection, with placeLine (its line number and that fact).
    bool routeLine(const SplitLine& split, const LineRecord& record, uint64_t& key, bool& afterTimed);
    void placeLine(uint64_t line, bool afterTimed, const SplitLine& split, const LineRecord& record,
                   const ContentRecord* content, const std::string* fingerprint);
    // The router goes on from where this reader placed every line so far
    // (up to the line that showed the file is read exactly).
    void continueFrom(const TraceReader& reader);
    Model* model() { return model_; }
    // This reader, which placed the lines up to fromLine, takes over what
    // the router and the readers of the parts hold at the end of the file,
    // to finish it: their lines, records, banner and live connections
    // (handle(k, h): this model's handle for handle h of part k), the
    // problems the model counted at the last line (problemsAtLast), and the
    // lines of the times the router and the parts pooled (sorted), counted
    // from seq, the times counted before fromLine.
    template <class Handle>
    void takeOver(TraceReader& router, const std::vector<TraceReader*>& parts, const Handle& handle,
                  uint64_t problemsAtLast, const std::vector<uint64_t>& pooledAt, uint64_t fromLine, uint64_t seq);

    static constexpr size_t kHead = LineSplitter::kHead;
    static constexpr size_t kTail = LineSplitter::kTail;

    // Kept at a mark (state/reader_state.h): the bytes fed, whether they
    // end with a line of the model's first file, the stages behind it.
    uint64_t fed() const { return bytes_; }
    bool atLineStart() const { return splitter_.atLineStart() && file_ == 0; }
    uint64_t lines() const { return lines_; }
    const ConnectionTracker& tracker() const { return tracker_; }
    ConnectionTracker& tracker() { return tracker_; }
    // Its own fields (lines, the banner read so far) as an object of the
    // reader's section (Out, In: as OpenRequest's, with session() for a
    // banner's session). A reader fed nothing yet is restored as one fed
    // offset bytes.
    template <class Out>
    void save(Out& o) const;
    template <class In>
    bool restore(const JsonValue& v, In& in, uint64_t offset);

private:
    void processLine(const SplitLine& line);
    bool opens(const SplitLine& split);
    void placeTagged(const LineRecord& r, const ContentRecord* classified, const std::string* fingerprint);
    void placeUntagged(const LineRecord& r);
    bool placeBanner(const LineRecord& r);
    void bannerCut();
    void takeLines(const TraceReader& reader);
    void processTagged(const std::string& tag, uint64_t key, std::string_view content, bool lineTimed, bool named,
                       bool bare, const ContentRecord* classified, const std::string* fingerprint);
    void processUntagged(std::string_view content);
    bool processBanner(std::string_view content);
    void applyResult(Live& l, const ContentRecord& c, const std::string& tag, uint64_t key);

    Model* model_;  // none for a reader of a part
    ModelFeed& feed_;
    uint32_t file_;
    bool doubleByte_;
    uint64_t bytes_ = 0;
    uint64_t lines_ = 0;  // read so far, the one at hand with them
    LineSplitter splitter_;
    LineRecord record_;      // of the line at hand
    ContentRecord content_;  // of the line at hand, when classified here
    ConnectionTracker tracker_;
    uint64_t timedLine_ = 0;  // the last line that ended in a time

    // Banner: 0 none, 1 after the upper rule, 2 after the time line.
    int bannerStage_ = 0;
    Session banner_;
    // The input's last line, when its form shows it was cut short: said at
    // the end unless another problem said it meanwhile. Not kept at a mark:
    // a mark lies before the last line, which is read again.
    struct FinalCut {
        bool seen = false;
        Place place;
        std::string excerpt;
        uint64_t problemsBefore = 0;
    } finalCut_;
};

template <class Handle>
void TraceReader::takeOver(TraceReader& router, const std::vector<TraceReader*>& parts, const Handle& handle,
                           uint64_t problemsAtLast, const std::vector<uint64_t>& pooledAt, uint64_t fromLine,
                           uint64_t seq) {
    takeLines(router);
    // (The last line, if the router read it; else it came before the parts.)
    if (router.finalCut_.seen) {
        finalCut_ = router.finalCut_;
        finalCut_.problemsBefore = problemsAtLast;
    }
    tracker_.takeOver(router.tracker_, [](uint32_t h) { return h; });
    for (size_t k = 0; k < parts.size(); ++k)
        tracker_.takeOver(parts[k]->tracker_, [&](uint32_t h) { return handle(k, h); });
    tracker_.line = lines_;
    if (!pooledAt.empty()) tracker_.countTimesBefore(pooledAt, fromLine, seq);
}

template <class Out>
void TraceReader::save(Out& o) const {
    o.open('{');
    o.key("lines").count(lines_);
    o.key("timedLine").count(timedLine_);
    o.key("bannerStage").count((uint64_t)bannerStage_);
    o.key("banner");
    o.session(banner_);
    o.close('}');
}

template <class In>
bool TraceReader::restore(const JsonValue& v, In& in, uint64_t offset) {
    uint64_t stage = 0;
    const JsonValue* banner = in.member(v, "banner", "reader");
    if (banner == nullptr || !in.count(v, "lines", lines_, "reader") ||
        !in.count(v, "timedLine", timedLine_, "reader") || !in.enumeration(v, "bannerStage", 3, stage, "reader") ||
        !in.session(*banner, banner_, "reader.banner"))
        return false;
    bannerStage_ = (int)stage;
    splitter_.resume(lines_);
    bytes_ = offset;
    if (file_ != 0) return in.fail("reader", "not the reader of a file of its own");
    return true;
}

}  // namespace tracereport
