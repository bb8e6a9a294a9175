// Collecting a session's trace text: a buffer from the heap library that
// grows by doubling and is handed to the output at flush. Without memory to
// grow, nothing is lost: what is collected and the new text go out in order.
#include "tracedriver/records/collector.h"

#include <string.h>

#include "tracedriver/records/text_length.h"

namespace {

const uint32_t kFirstPendingCapacity = 1024;

}  // namespace

TextCollector::TextCollector(const DbiCallBlock* block)
    : output_(nullptr), target_(nullptr), pending_(nullptr), pendingLength_(0), pendingCapacity_(0) {
    openerLength_ = (uint32_t)wsprintfA(opener_, "\r\n(%x): ", (unsigned)(uintptr_t)block);
}

TextCollector::~TextCollector() {
    if (pending_ != nullptr) jkFree(pending_);
}

void TextCollector::setOutput(TextOutput output, void* target) {
    output_ = output;
    target_ = target;
}

void TextCollector::writeText(const char* text) {
    if (output_ == nullptr || text == nullptr) return;
    append(text, textLength(text));
}

void TextCollector::writeLineOpener() {
    if (output_ != nullptr) append(opener_, openerLength_);
}

void TextCollector::append(const char* text, uint32_t length) {
    if (length == 0) return;
    const uint32_t needed = pendingLength_ + length + 1;
    if (needed > pendingCapacity_) {
        uint32_t capacity = pendingCapacity_ != 0 ? pendingCapacity_ : kFirstPendingCapacity;
        while (capacity < needed && capacity < 0x40000000u) capacity *= 2;
        char* grown = capacity >= needed ? static_cast<char*>(jkAlloc(capacity)) : nullptr;
        if (grown == nullptr) {
            flush();
            output_(target_, text);
            return;
        }
        if (pendingLength_ != 0) memcpy(grown, pending_, pendingLength_);
        if (pending_ != nullptr) jkFree(pending_);
        pending_ = grown;
        pendingCapacity_ = capacity;
    }
    memcpy(pending_ + pendingLength_, text, length);
    pendingLength_ += length;
}

void TextCollector::flush() {
    if (pendingLength_ == 0) return;
    pending_[pendingLength_] = 0;
    pendingLength_ = 0;
    if (output_ != nullptr) output_(target_, pending_);
}
