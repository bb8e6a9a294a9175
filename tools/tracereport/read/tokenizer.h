// The second stage: one line of a trace becomes a plain record of what its
// form shows, before any connection's state is known: its tag, the timing
// pieces and interface names at its end, and what the rest is (a request
// header with its kind and details, a result line with its numbers, an
// error line, a banner's part). The reader's later stages decide, from the
// state of the tag's connection, which of the readings holds.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/tracereport/base/records.h"
#include "tools/tracereport/base/vocabulary.h"

namespace tracereport {

// A timing piece taken off the end of a line, with the kind of the
// interface name written right before it ("" without one).
struct TimingPiece {
    uint64_t ms;
    std::string_view kind;
};

// A line's outer form: where it belongs and what stands at its end.
// The value of a block tag's hexadecimal digits, by which the connections
// are found (UINT64_MAX for none).
inline uint64_t tagKey(std::string_view tag) {
    if (tag.empty()) return UINT64_MAX;
    uint64_t k = 0;
    for (char c : tag) k = k << 4 | (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return k;
}

struct LineRecord {
    enum class Form { empty, tagged, untagged } form = Form::empty;
    std::string_view tag;              // of a tagged line, without its brackets
    uint64_t key = UINT64_MAX;         // tagKey(tag)
    bool longTag = false;              // more than 8 hex digits: a process id and an address
    std::string_view content;          // behind the tag and its blank, or the whole untagged line
    std::vector<TimingPiece> timings;  // in file order
    std::string_view trailing;         // the kind of an interface name behind the last time
    bool named = false;                // an interface name was taken off
    // Nothing but the rest of a request's line: a time, a name or a blob's
    // length alone on a line of its tag.
    bool bare = false;
};

// Reads line (its CR already taken off) into out; the views point into line.
void tokenizeLine(std::string_view line, LineRecord& out);

// The connect record's items, by the field each fills.
enum class Item { user, logId, database, server, parameters, other };

// What the content of a tagged line can be, by its form alone.
enum class Piece { header, result, item, other };
// stamp, process: the lines of a trace with time stamps (request_time.h).
enum class ResultForm { none, errorOpener, row, rowsAffected, columns, column, value, stamp, process, other };

struct ContentRecord {
    Piece piece = Piece::other;
    // A header: the request's kind and the text of its line; known is null
    // for the connect and unique key forms, which are not "KIND:" lines.
    std::string_view kind, details;
    const KindInfo* known = nullptr;
    bool statementFollows = false;    // the next line is its statement
    bool statementMayFollow = false;  // an execute without details or time
    ResultForm result = ResultForm::none;
    int64_t count = 0;        // of a rows affected or columns line
    Item item = Item::other;  // of a connect item line
    std::string_view value;   // behind the item's label; of a bound value line, the line
    // A stamp line: the request's start, the offset and its duration; a
    // process line: its id and program.
    int64_t startUs = 0;
    int32_t offsetMinutes = 0;
    uint64_t us = 0;
    uint32_t pid = 0;
    std::string_view program;
};

// timed, named: the line ended in a time, in an interface name.
ContentRecord classifyContent(std::string_view content, bool timed, bool named);

// An untagged line " Error N (rc N) : message": true with its parts.
struct ErrorLine {
    int64_t code = 0, rc = 0;
    std::string_view message;
};
bool readErrorLine(std::string_view content, ErrorLine& out);
// A procedure argument line " TYPE ..." or " ARRAY TYPE ...".
bool isArgumentLine(std::string_view content);
// "^ TRACE TEXT LOST: N BYTES": the driver dropped N bytes of the
// connection's trace text.
bool readTextLostLine(std::string_view content, uint64_t& bytes);

// The last line of an input (which has no line break behind it, complete
// or not): true when its form shows that it was cut short, a CR without its
// line feed, a tag, a time, a count, a column's description, a time stamp or
// an error line that stops before its end. A row's values or a statement's
// text can end anywhere: such a cut is not seen here.
bool looksCutShort(std::string_view raw);

// The banner's parts: a line that begins with the rule (rest behind it),
// and the time line between the rules.
bool startsWithRule(std::string_view content, std::string_view& rest);
bool readTimeLine(std::string_view s, Session& session);
bool isFailureText(std::string_view rest);

}  // namespace tracereport
