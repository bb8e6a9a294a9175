// The piece-by-piece JSON reader: a piece's bytes are cut out by their
// brackets and quotes (no recursion), then parsed whole by JsonValue with
// its place in the document, so that errors name the document's byte.
#include "tools/tracereport/base/json_stream.h"

#include "tools/tracereport/base/file_identity.h"

namespace tracereport {
namespace {

const size_t kChunk = 1 << 16;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonStream::JsonStream(const std::string& text) : text_(&text), data_(text.data()), size_(text.size()) {}

JsonStream::JsonStream(FILE* f) : file_(f) {}

// Slides the window over the file: bytes before at_ are dropped, start_ grows by as many, and up
// to kChunk new ones are appended to the rest. With at_ at 100 of 65536 bytes, 65436 stay and at_
// becomes 0, so an index or pointer into the buffer taken before the call no longer holds. False
// when nothing was added, as for a text in memory, which is there whole from the start.
bool JsonStream::fill() {
    if (file_ == nullptr) return false;
    buffer_.erase(0, at_);
    start_ += at_;
    at_ = 0;
    const size_t kept = buffer_.size();
    buffer_.resize(kept + kChunk);
    const size_t n = fread(&buffer_[kept], 1, kChunk, file_);
    buffer_.resize(kept + n);
    data_ = buffer_.data();
    size_ = buffer_.size();
    return n > 0;
}

bool JsonStream::fail(const std::string& why) {
    error_ = why;
    return false;
}

// In a file the window is emptied and start_ set to the target, so the next peek() reads from
// there; a text only moves at_, and its very end is a valid place.
bool JsonStream::seek(uint64_t position) {
    if (file_ == nullptr) {
        if (position > size_) return false;
        at_ = (size_t)position;
        return true;
    }
    if (!seekTo(file_, position)) return false;
    buffer_.clear();
    data_ = buffer_.data();
    size_ = at_ = 0;
    start_ = position;
    return true;
}

// Skips blanks but does not consume the byte it returns; the cast keeps a byte 0xFF (255) apart
// from the end, -1.
int JsonStream::peek() {
    for (;;) {
        while (at_ < size_ && blank(data_[at_])) ++at_;
        if (at_ < size_) return (unsigned char)data_[at_];
        if (!fill()) return -1;
    }
}

bool JsonStream::take(char c) {
    const int next = peek();
    if (next == c) return ++at_, true;
    if (next < 0) return cutShort_ = true, fail("it ends before the JSON is complete (cut short?)");
    return fail(std::string("'") + c + "' should be here at byte " + std::to_string(position()));
}

// Counts brackets without matching their kinds, so "[1}" is cut as a piece and left to
// JsonValue::parse.
bool JsonStream::cutValue(std::string& piece) {
    piece.clear();
    if (peek() < 0) return cutShort_ = true, fail("it ends before the JSON is complete (cut short?)");
    int depth = 0;
    bool inString = false, escaped = false;
    size_t from = at_;
    for (;;) {
        if (at_ == size_) {
            // Saved before fill() drops these bytes; depth, inString and escaped carry over, so a
            // value may span many chunks.
            piece.append(data_ + from, at_ - from);
            const bool more = fill();
            from = at_;
            if (!more) {
                // A number or word may end the document; nothing else may.
                if (depth == 0 && !inString && !piece.empty() && piece[0] != '"') return true;
                return cutShort_ = true, fail("it ends before the JSON is complete (cut short?)");
            }
        }
        const char c = data_[at_];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"' && (inString = false, depth == 0))
                return ++at_, piece.append(data_ + from, at_ - from), true;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // In "12]" the piece is "12" and the bracket stays unread for the caller; with nothing
            // before it the piece is empty, which value() refuses.
            if (depth == 0) break;  // the end of the array or object around a number or word
            if (--depth == 0) return ++at_, piece.append(data_ + from, at_ - from), true;
        } else if (depth == 0 && (c == ',' || c == ':' || blank(c))) {
            break;
        }
        ++at_;
    }
    piece.append(data_ + from, at_ - from);
    return true;
}

bool JsonStream::value(JsonValue& v) {
    // peek() comes first so that the position is that of the value's first byte, past the blanks.
    const uint64_t at = (peek(), position());
    std::string piece;
    if (!cutValue(piece)) return false;
    if (piece.empty()) return fail("a value should be here at byte " + std::to_string(at));
    std::string why;
    if (!JsonValue::parse(piece, v, why, at)) return fail(why);
    return true;
}

bool JsonStream::name(std::string& out) {
    if (peek() != '"') {
        if (peek() < 0) return cutShort_ = true, fail("it ends before the JSON is complete (cut short?)");
        return fail("a member's name should be here at byte " + std::to_string(position()));
    }
    JsonValue v;
    if (!value(v)) return false;
    out = v.text();
    return take(':');
}

}  // namespace tracereport
