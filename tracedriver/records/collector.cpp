// Collecting a session's trace text: a buffer from the heap library that
// grows by doubling and is handed to the output at flush. Without memory to
// grow, nothing is lost: what is collected and the new text go out in order.
// The buffer keeps room for the line opener in front of the text, so that a
// text that continues a line goes out with its opener in one piece.
#include "tracedriver/records/collector.h"
#include "tracedriver/records/record_texts.h"

#include <string.h>

#include "tracedriver/records/text_length.h"

namespace {

const uint32_t kFirstPendingCapacity = 1024;
// Room in front of the collected text: an opener of the longest tag fits.
const uint32_t kOpenerRoom = 32;

bool beginsLine(const char* text, uint32_t length) { return length >= 2 && text[0] == '\r' && text[1] == '\n'; }

}  // namespace

TextCollector::TextCollector()
    : output_(nullptr),
      openerLength_(0),
      pending_(nullptr),
      pendingLength_(0),
      pendingCapacity_(0),
      lineClosed_(false) {
    opener_[0] = 0;
}

TextCollector::~TextCollector() {
    if (pending_ != nullptr) jkFree(pending_);
}

uint32_t formatLineOpener(char* out, uint64_t tag) {
    const unsigned high = (unsigned)(tag >> 32), low = (unsigned)tag;
    return (uint32_t)(high != 0 ? wsprintfA(out, recordtext::kLongOpenerFormat, high, low)
                                : wsprintfA(out, recordtext::kOpenerFormat, low));
}

void TextCollector::setOutput(TextOutput* output, uint64_t tag) {
    output_ = output;
    openerLength_ = formatLineOpener(opener_, tag);
}

void TextCollector::writeText(const char* text) {
    if (output_ == nullptr || text == nullptr) return;
    const uint32_t length = textLength(text);
    if (length == 0) return;
    if (lineClosed_ && !beginsLine(text, length)) append(opener_, openerLength_);
    lineClosed_ = false;
    append(text, length);
}

void TextCollector::writeLineOpener() {
    lineClosed_ = false;
    if (output_ != nullptr) append(opener_, openerLength_);
}

void TextCollector::send(const char* text, uint32_t length) {
    if (beginsLine(text, length))
        output_->append(text, length, nullptr, 0);
    else
        output_->append(text, length, opener_, openerLength_);
}

void TextCollector::append(const char* text, uint32_t length) {
    if (length == 0) return;
    const uint32_t needed = kOpenerRoom + pendingLength_ + length + 1;
    if (needed > pendingCapacity_) {
        uint32_t capacity = pendingCapacity_ != 0 ? pendingCapacity_ : kFirstPendingCapacity;
        while (capacity < needed && capacity < 0x40000000u) capacity *= 2;
        char* grown = capacity >= needed ? static_cast<char*>(jkAlloc(capacity)) : nullptr;
        if (grown == nullptr) {
            flush();
            send(text, length);
            return;
        }
        if (pendingLength_ != 0) memcpy(grown + kOpenerRoom, pending_ + kOpenerRoom, pendingLength_);
        if (pending_ != nullptr) jkFree(pending_);
        pending_ = grown;
        pendingCapacity_ = capacity;
    }
    memcpy(pending_ + kOpenerRoom + pendingLength_, text, length);
    pendingLength_ += length;
}

void TextCollector::flush() {
    if (pendingLength_ == 0) return;
    char* text = pending_ + kOpenerRoom;
    const uint32_t length = pendingLength_;
    text[length] = 0;
    pendingLength_ = 0;
    if (output_ == nullptr) return;
    if (beginsLine(text, length)) {
        output_->append(text, length, nullptr, 0);
        return;
    }
    char* opener = text - openerLength_;
    memcpy(opener, opener_, openerLength_);
    output_->append(text, length, opener, openerLength_);
}
