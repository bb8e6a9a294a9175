// The request a connection has open while its lines are read: the record
// so far, what the connection's next line may continue, its kind's flags
// and the time sequence from which a time may be its. Its methods are the
// only writers of these fields: the reader fills the record from its lines,
// the tracker begins and finishes it, the matcher gives it its time. Saved
// and restored at a mark as plain data (save, restore).
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/text_scan.h"
#include "tools/tracereport/read/tokenizer.h"

namespace tracereport {

// What the connection's next line may continue.
enum class Next : uint8_t {
    none,
    statement,       // the statement line of its record
    maybeStatement,  // an execute's statement, if a line without a header comes
    errorLine,       // the error line behind an empty line of the tag
    moreText,        // untagged lines continue the statement
    moreMessage,     // untagged lines continue the error message
    arguments,       // untagged lines are procedure arguments
};
const uint64_t kNexts = 7;

// A time given to a request (its own, a waiting shadow's).
inline void giveTime(Request& r, uint64_t ms, bool guessed) {
    r.hasTime = true;
    r.ms = ms;
    r.guessed = guessed;
}

class OpenRequest {
public:
    bool open() const { return open_; }
    // Open and still without a time.
    bool waits() const { return open_ && !cur_.hasTime; }
    bool timed() const { return cur_.hasTime; }
    const Request& request() const { return cur_; }
    Next next() const { return next_; }
    uint8_t flags() const { return flags_; }
    uint64_t start() const { return start_; }
    // Its start counted anew (by the times read before its record's line).
    void restart(uint64_t start) { start_ = start; }

    // A new request of kind flags, which may take times after start.
    void begin(Request r, uint8_t flags, uint64_t start) {
        cur_ = std::move(r);
        open_ = true;
        start_ = start;
        next_ = Next::none;
        flags_ = flags;
    }
    // Finished: none open; the record stays as it stood.
    const Request& close() {
        open_ = false;
        return cur_;
    }
    // Put aside to wait as a shadow: none open.
    Request putAside() {
        open_ = false;
        return std::move(cur_);
    }
    void expect(Next n) { next_ = n; }
    // Behind a header: its statement, or procedure arguments.
    void expectAfterHeader(const ContentRecord& c) {
        next_ = c.statementFollows ? Next::statement : c.statementMayFollow ? Next::maybeStatement : Next::none;
        if (flags_ & kHasArguments) next_ = Next::arguments;
    }
    void time(uint64_t ms, bool guessed) { giveTime(cur_, ms, guessed); }
    // Its bound values so far, as one hash.
    void moreValues(uint64_t hash) { cur_.valuesHash = hash; }
    // Its record was cut short: what its statement's line held is a
    // fragment, no statement of its own; the request still counts.
    void cutShort() {
        cur_.text.clear();
        cur_.fingerprint.clear();
        cur_.fingerprinted = false;
        cur_.role = Role::other;
    }

    // The statement's line (fingerprint: made ahead, if it was), and the
    // untagged lines that continue it.
    void statement(std::string_view line, const std::string* fingerprint) {
        cur_.text.clear();
        appendBounded(cur_.text, line, cur_.textCut);
        cur_.fingerprinted = fingerprint != nullptr;
        if (fingerprint != nullptr) cur_.fingerprint = *fingerprint;
        next_ = Next::moreText;
    }
    void moreText(std::string_view line) {
        cur_.text += '\n';
        appendBounded(cur_.text, line, cur_.textCut);
        cur_.fingerprinted = false;
    }
    // The error line, and the untagged lines that continue its message.
    void error(const ErrorLine& e) {
        cur_.failed = true;
        cur_.code = e.code;
        cur_.rc = e.rc;
        cur_.message.clear();
        bool cut = false;
        appendBounded(cur_.message, e.message, cut);
        next_ = Next::moreMessage;
    }
    void moreMessage(std::string_view line) {
        bool cut = false;
        cur_.message += '\n';
        appendBounded(cur_.message, line, cut);
    }
    // A result line: what followed the request's lines ends (an error line
    // may still come); true when the line was one of the request's own
    // figures, false for one the connection or a new request takes.
    bool result(const ContentRecord& c) {
        if (next_ != Next::errorLine) next_ = Next::none;
        switch (c.result) {
            case ResultForm::errorOpener: next_ = Next::errorLine; return true;
            case ResultForm::row: ++cur_.rowsFetched; return true;
            case ResultForm::rowsAffected: cur_.rowsAffected = c.count; return true;
            case ResultForm::columns: cur_.columns = c.count; return true;
            case ResultForm::column: cur_.columns = cur_.columns < 0 ? 1 : cur_.columns + 1; return true;
            case ResultForm::stamp:
                cur_.stamped = true;
                cur_.startUs = c.startUs;
                cur_.offsetMinutes = c.offsetMinutes;
                cur_.us = c.us;
                return true;
            default: return false;
        }
    }

    // Its fields, among those of its connection's object; Out and In are
    // the state file's writer and reader (state/reader_state.cpp), with
    // request() for a record.
    template <class Out>
    void save(Out& o) const {
        o.key("next").count((uint64_t)next_);
        o.key("hasRequest").boolean(open_);
        o.key("cur");
        o.request(cur_);
        o.key("flags").count(flags_);
        o.key("start").count(start_);
    }
    template <class In>
    bool restore(const JsonValue& e, In& in, const std::string& here) {
        uint64_t next = 0, flags = 0;
        const JsonValue* cur = in.member(e, "cur", here);
        if (cur == nullptr || !in.enumeration(e, "next", kNexts, next, here) ||
            !in.flag(e, "hasRequest", open_, here) || !in.request(*cur, cur_, here + ".cur") ||
            !in.enumeration(e, "flags", 256, flags, here) || !in.count(e, "start", start_, here))
            return false;
        next_ = (Next)next;
        flags_ = (uint8_t)flags;
        return true;
    }

private:
    Next next_ = Next::none;
    bool open_ = false;
    Request cur_;
    uint8_t flags_ = 0;
    uint64_t start_ = 0;
};

}  // namespace tracereport
