// The held text of a session: one block from the heap library, doubled as
// it fills, never past kHeldTextLimit.
#include "tracedriver/core/held_text.h"

#include <string.h>

#include "tracedriver/core/heap_library.h"

namespace {

const uint32_t kHeldTextLimit = 4u << 20;
const uint32_t kFirstCapacity = 4096;

}  // namespace

void HeldText::add(const char* text, uint32_t length, bool reopens) {
    if (length == 0) return;
    if (length_ == 0 && lost_ == 0) reopens_ = reopens;
    if (lost_ != 0 || length > kHeldTextLimit - length_) {
        // Once a text is lost, later ones are too: what is kept stays a
        // whole beginning, in order.
        lost_ = length > 0xFFFFFFFFu - lost_ ? 0xFFFFFFFFu : lost_ + length;
        return;
    }
    if (length_ + length > capacity_) {
        uint32_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
        while (capacity < length_ + length) capacity = capacity >= kHeldTextLimit / 2 ? kHeldTextLimit : capacity * 2;
        char* grown = static_cast<char*>(jkAlloc(capacity));
        if (grown == nullptr) {
            lost_ += length;
            return;
        }
        if (length_ != 0) memcpy(grown, data_, length_);
        if (data_ != nullptr) jkFree(data_);
        data_ = grown;
        capacity_ = capacity;
    }
    memcpy(data_ + length_, text, length);
    length_ += length;
}

void HeldText::clear() {
    if (data_ != nullptr) jkFree(data_);
    data_ = nullptr;
    length_ = capacity_ = lost_ = 0;
    reopens_ = false;
}
