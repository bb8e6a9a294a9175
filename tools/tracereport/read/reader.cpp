// Reading a trace: the splitter cuts lines from the stream, the tokenizer
// reads each line's form, and the reader places the line: a banner line, a
// request record of a connection (known by its block tag), a result or
// error line of the request that connection runs, or a line that continues
// the previous one (a long statement, an error message, procedure
// arguments). Several processes append to one file. The driver puts a time
// that another writer's lines came before on a line of its own tag
// ("(71cb30):  (5 MilliSeconds)"), so every time belongs to the request of
// the tag of its line; an older driver left it at the end of whatever line
// was last, and then it waits in a pool for the request it most likely is.
#include "tools/tracereport/read/reader.h"

#include "tools/tracereport/read/connect_string.h"
#include "tools/tracereport/base/file_identity.h"
#include "tools/tracereport/base/fingerprint.h"
#include "tools/tracereport/base/statement_id.h"
#include "tools/tracereport/base/text_scan.h"

namespace tracereport {

TraceReader::TraceReader(Model& model, const std::string& name)
    : model_(&model),
      feed_(model),
      file_(model.addFile(name)),
      doubleByte_(model.doubleByte()),
      tracker_(model, file_) {
    // Where it is read: this machine, and the file's full path (none for standard input).
    model.setSource(file_, {machineName(), name == "(standard input)" ? std::string() : fullPath(name)});
}

TraceReader::TraceReader(ModelFeed& feed, uint32_t file, bool doubleByte)
    : model_(nullptr), feed_(feed), file_(file), doubleByte_(doubleByte), tracker_(feed, file) {
    // (Lines are placed apart only once the file shows it is read exactly.)
    tracker_.becomeExact();
}

void TraceReader::feed(const char* data, size_t size) {
    bytes_ += size;
    const char* p = data;
    const char* end = data + size;
    SplitLine line;
    while (splitter_.next(p, end, line)) processLine(line);
}

namespace {

// A request's bound values' hash with one more value line (never 0).
uint64_t withValue(uint64_t hash, std::string_view line) { return ((hash ^ fnv1a64(line)) * 1099511628211ull) | 1; }

}  // namespace

void TraceReader::tokenize(const SplitLine& split, LineRecord& record, ContentRecord& content, bool& classified) {
    classified = false;
    const std::string_view line = withoutReturn(split);
    if (split.nul || line.empty()) return;
    tokenizeLine(line, record);
    // What the content can be, by its form alone, as processTagged asks it
    // of any line of a tag but one that is nothing but a request's rest.
    if (record.form == LineRecord::Form::tagged && !record.bare) {
        content = classifyContent(record.content, !record.timings.empty(), record.named);
        classified = true;
    }
}

bool TraceReader::mayBeStatement(const LineRecord& before, const ContentRecord& header, bool classified,
                                 const LineRecord& line) {
    return classified && header.piece == Piece::header && (header.statementFollows || header.statementMayFollow) &&
           line.form == LineRecord::Form::tagged && !line.bare && line.tag == before.tag;
}

std::string TraceReader::statementPrint(const LineRecord& line, bool doubleByte) {
    return fingerprint(line.content.substr(0, Limits::text), doubleByte);
}

void TraceReader::processLine(const SplitLine& split) {
    const std::string_view line = withoutReturn(split);
    if (!split.nul && !line.empty()) tokenizeLine(line, record_);
    readLine(split, record_, nullptr);
}

// What a line is before its records: a NUL byte, a line cut for its
// length, the input's last line cut short, each with its problem. False
// when it has no records (a NUL byte, or nothing).
bool TraceReader::opens(const SplitLine& split) {
    const std::string_view line = withoutReturn(split);
    if (split.nul) {
        tracker_.problem(Problem::notText, "");
        tracker_.endShutdowns(false);
        return false;
    }
    if (split.cut) tracker_.problem(Problem::cutLine, line.substr(0, 60));
    if (split.final && looksCutShort(split.text)) {
        finalCut_.seen = true;
        finalCut_.place = tracker_.here();
        finalCut_.excerpt.assign(line.substr(0, 60));
        finalCut_.problemsBefore = feed_.problemsSoFar();
    }
    return !line.empty();
}

void TraceReader::placeTagged(const LineRecord& r, const ContentRecord* classified, const std::string* fingerprint) {
    const bool timed = !r.timings.empty();
    const std::string tag(r.tag);
    processTagged(tag, r.key, r.content, timed, r.named, r.bare, classified, fingerprint);
    if (timed || !r.trailing.empty()) tracker_.place(r.timings, tag, r.key, r.trailing);
}

// A line without a tag continues the record of the last tagged line (a
// record is written in one piece), and so does a time behind it.
void TraceReader::placeUntagged(const LineRecord& r) {
    processUntagged(r.content);
    ConnectionTable& live = tracker_.live();
    if (!r.timings.empty() || !r.trailing.empty()) tracker_.place(r.timings, live.lastTag, live.lastKey(), r.trailing);
    if (live.last() != nullptr) live.last()->lastLine = tracker_.line;
}

// A line of a banner, placed with a time behind it, if the line is one.
bool TraceReader::placeBanner(const LineRecord& r) {
    std::string_view rest;
    if ((bannerStage_ == 0 && !startsWithRule(r.content, rest)) || !processBanner(r.content)) return false;
    tracker_.pool(r.timings, std::string());
    return true;
}

// A tagged line where a banner was being read: the banner was cut short.
void TraceReader::bannerCut() {
    if (bannerStage_ == 0) return;
    tracker_.problem(Problem::truncatedRecord, "banner");
    bannerStage_ = 0;
}

void TraceReader::readLine(const SplitLine& split, const LineRecord& r, const ContentRecord* classified,
                           const std::string* fingerprint) {
    tracker_.line = ++lines_;
    if (!opens(split)) return;
    if (r.form == LineRecord::Form::tagged) {
        if (r.longTag && !tracker_.matcher().exact()) tracker_.becomeExact();
        placeTagged(r, classified, fingerprint);
    } else if (!placeBanner(r)) {
        placeUntagged(r);
    }
    if (!r.timings.empty()) timedLine_ = tracker_.line;
    tracker_.endShutdowns(false);
}

bool TraceReader::routeLine(const SplitLine& split, const LineRecord& r, uint64_t& key, bool& afterTimed) {
    feed_.at(lines_ + 1, 0);
    tracker_.line = ++lines_;
    if (!opens(split)) return false;
    afterTimed = timedLine_ + 1 == tracker_.line;
    if (!r.timings.empty()) timedLine_ = tracker_.line;
    ConnectionTable& live = tracker_.live();
    if (r.form == LineRecord::Form::tagged) {
        bannerCut();
        live.setLast(r.tag, r.key, nullptr);
        key = r.key;
        return true;
    }
    if (placeBanner(r)) return false;
    if (!live.lastTag.empty()) {
        key = live.lastKey();
        return true;
    }
    placeUntagged(r);
    return false;
}

void TraceReader::takeLines(const TraceReader& reader) {
    lines_ = reader.lines_;
    timedLine_ = reader.timedLine_;
    bannerStage_ = reader.bannerStage_;
    banner_ = reader.banner_;
}

void TraceReader::continueFrom(const TraceReader& reader) {
    takeLines(reader);
    tracker_.line = reader.tracker_.line;
    tracker_.matcher().countFrom(reader.tracker_.matcher().seq());
    const ConnectionTable& live = reader.tracker_.live();
    if (!live.lastTag.empty()) tracker_.live().setLast(live.lastTag, live.lastKey(), nullptr);
}

void TraceReader::placeLine(uint64_t line, bool afterTimed, const SplitLine& split, const LineRecord& r,
                            const ContentRecord* classified, const std::string* fingerprint) {
    feed_.at(line, 1);
    tracker_.line = lines_ = line;
    timedLine_ = afterTimed ? line - 1 : 0;
    if (r.form == LineRecord::Form::tagged)
        placeTagged(r, classified, fingerprint);
    else
        placeUntagged(r);
    if (!r.timings.empty()) timedLine_ = line;
    tracker_.endShutdowns(false);
}

bool TraceReader::processBanner(std::string_view content) {
    std::string_view rest;
    if (bannerStage_ == 1) {
        if (readTimeLine(content, banner_)) {
            bannerStage_ = 2;
            return true;
        }
        tracker_.problem(Problem::truncatedRecord, content);
        bannerStage_ = 0;
        if (!startsWithRule(content, rest)) return false;
    }
    if (!startsWithRule(content, rest)) {
        tracker_.problem(Problem::truncatedRecord, content);
        bannerStage_ = 0;
        return false;
    }
    if (bannerStage_ == 0) {
        bannerStage_ = 1;
        banner_ = Session();
        banner_.place = tracker_.here();
        if (!rest.empty()) tracker_.problem(Problem::unplacedLine, rest);
        return true;
    }
    // The lower rule: the session has begun; a failed start writes its
    // message right behind it.
    bannerStage_ = 0;
    ++tracker_.records;
    if (isFailureText(rest)) {
        banner_.failed = true;
        banner_.failure = bounded(rest);
        feed_.addSession(banner_);
    } else {
        if (!rest.empty()) tracker_.problem(Problem::unplacedLine, rest);
        tracker_.bannerEnded(feed_.addSession(banner_));
    }
    return true;
}

void TraceReader::processTagged(const std::string& tag, uint64_t key, std::string_view content, bool lineTimed,
                                bool named, bool bare, const ContentRecord* classified,
                                const std::string* fingerprint) {
    bannerCut();
    ConnectionTable& live = tracker_.live();
    Live* l = tracker_.find(key);
    const bool open = l != nullptr && l->request.open();
    const Next next = open ? l->request.next() : Next::none;

    // A line of the tag with only a time, an interface name or a blob's
    // length: the rest of its last request's line, written on a line of its
    // own because another writer's line came first. Not the statement line
    // of a record, which may be empty.
    if (bare && next != Next::statement) {
        if (!tracker_.matcher().exact()) tracker_.becomeExact();
        if (l != nullptr)
            l->request.expect(Next::none);
        else if (!lineTimed)
            tracker_.problem(Problem::unplacedLine, content);
        live.setLast(tag, key, l);
        return;
    }

    // The driver dropped bytes of this connection's text (its file was
    // locked too long): a problem of its own with its place, no part of a
    // record; the connection goes on as it stood.
    uint64_t lost = 0;
    if (readTextLostLine(content, lost)) {
        tracker_.problem(Problem::textLost, tag + ": " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes"));
        live.setLast(tag, key, l);
        return;
    }

    // What the line is, by its form and the state of its connection.
    // (Read through a pointer: the record, classified ahead or here into
    // the reader's own, is not copied for each line.)
    static const ContentRecord kUnread;
    enum class Kind { text, header, result, message } kind = Kind::message;
    const ContentRecord* read = &kUnread;
    if (next == Next::statement) {
        kind = Kind::text;
    } else {
        if (classified == nullptr) {
            content_ = classifyContent(content, lineTimed, named);
            classified = &content_;
        }
        read = classified;
        const ContentRecord& c = *read;
        if (c.piece == Piece::header)
            kind = Kind::header;
        else if (next == Next::maybeStatement)
            kind = Kind::text;
        else if (c.piece == Piece::result || (c.piece == Piece::item && open && (l->request.flags() & kConnects)))
            kind = Kind::result;
    }
    const ContentRecord& c = *read;
    // (Bound values are a record of their own, not results.)
    const bool withId = c.result == ResultForm::value;
    // (A time stamp line follows the request's time: it tells nothing of
    // whose a time before it is.)
    const bool stamp = c.result == ResultForm::stamp || c.result == ResultForm::process;
    if (kind == Kind::result && l != nullptr && !withId && !stamp) tracker_.hint(*l);

    switch (kind) {
        case Kind::header: {
            Request header;
            header.kind = std::string(c.kind);
            header.text = bounded(c.details);
            tracker_.startRequest(tag, key, std::move(header), c.known).request.expectAfterHeader(c);
            break;
        }
        case Kind::text:
            if (!open) break;
            ++tracker_.records;
            l->request.statement(content, fingerprint);
            break;
        case Kind::result:
            if (!open) {
                if (withId) {
                    Request r;
                    r.kind = requestCode(DBI_BIND_FOR_INPUT_PARMS)->description;
                    r.valuesHash = withValue(0, c.value);
                    tracker_.startRequest(tag, key, r);
                    break;
                }
                tracker_.problem(Problem::unplacedLine, content);
                break;
            }
            // (A time stamp is no record of its own.)
            if (c.result != ResultForm::stamp && c.result != ResultForm::process) ++tracker_.records;
            if (!l->request.result(c)) applyResult(*l, c, tag, key);
            break;
        case Kind::message: {
            // Any other line of a connection is a debug message the application
            // sent through the driver.
            Request r;
            r.kind = "DEBUG MESSAGE";
            r.text = bounded(content);
            tracker_.startRequest(tag, key, r);
            break;
        }
    }
    Live* last = live.findKey(key);
    live.setLast(tag, key, last);
    if (last != nullptr) last->lastLine = tracker_.line;
}

// A result line of l that its request's figures do not take: the process,
// connect items, or bound values that begin a request of their own.
void TraceReader::applyResult(Live& l, const ContentRecord& c, const std::string& tag, uint64_t key) {
    const uint64_t line = tracker_.line;
    switch (c.result) {
        case ResultForm::process: {
            ConnectionInfo info = tracker_.info(l);
            info.pid = c.pid;
            info.program = bounded(c.program);
            tracker_.changeInfo(l, info);
            return;
        }
        case ResultForm::value: {
            // Part of its record (which is written in one piece) only right
            // behind the record's line before, that had no time.
            const bool partOf = !l.request.timed() && (l.request.flags() & kHasValues) && l.lastLine + 1 == line &&
                                timedLine_ + 1 != line;
            if (!partOf) {
                Request r;
                r.kind = requestCode(DBI_BIND_FOR_INPUT_PARMS)->description;
                r.valuesHash = withValue(0, c.value);
                tracker_.startRequest(tag, key, r);
            } else {
                l.request.moreValues(withValue(l.request.request().valuesHash, c.value));
            }
            return;
        }
        default: break;
    }
    if (c.piece != Piece::item || !(l.request.flags() & kConnects)) return;
    const std::string value = bounded(c.value);
    ConnectionInfo info = tracker_.info(l);
    if (c.item == Item::user) info.user = value;
    if (c.item == Item::logId && info.user.empty()) info.user = value;
    if (c.item == Item::database) info.database = value;
    if (c.item == Item::server) info.server = value;
    if (c.item == Item::parameters) readConnectString(value, info.driver, info.driverDatabase);
    tracker_.changeInfo(l, info);
}

void TraceReader::processUntagged(std::string_view content) {
    ConnectionTable& live = tracker_.live();
    Live* l = live.lastTag.empty() ? nullptr : tracker_.find(live.lastKey());
    if (l == nullptr || !l->request.open()) {
        tracker_.problem(Problem::unplacedLine, content);
        return;
    }
    OpenRequest& r = l->request;
    ErrorLine e;
    if (r.next() == Next::errorLine && !r.request().failed && readErrorLine(content, e)) {
        ++tracker_.records;
        r.error(e);
        return;
    }
    if (r.next() == Next::moreText) {
        r.moreText(content);
    } else if (r.next() == Next::moreMessage) {
        r.moreMessage(content);
    } else if (r.next() == Next::arguments && isArgumentLine(content)) {
        // A procedure argument.
    } else {
        tracker_.problem(Problem::unplacedLine, content);
    }
}

void TraceReader::finish() {
    // The last line has no line break (the trace never ends with one).
    SplitLine line;
    if (splitter_.last(line)) processLine(line);
    tracker_.endShutdowns(true);
    if (bannerStage_ != 0) tracker_.problem(Problem::truncatedRecord, "banner");
    tracker_.finish();
    // A last line cut short that no other problem tells of: one cut, one problem.
    if (finalCut_.seen && feed_.problemsSoFar() == finalCut_.problemsBefore)
        feed_.problem(Problem::truncatedRecord, finalCut_.place, finalCut_.excerpt);
    if (model_ == nullptr) return;
    model_->countInput(bytes_, lines_, tracker_.records);
    if (tracker_.records == 0)
        tracker_.problem(Problem::noRecords, lines_ == 0 ? "the file is empty" : model_->files()[file_]);
}

}  // namespace tracereport
