// The trace driver's memory: every object and temporary text comes from the
// heap library and goes back to it, never from the C runtime's heap.
#pragma once
#include <stddef.h>

#include "tracedriver/core/dbi.h"

// Base of the driver's classes: new and delete go to the heap library. A new
// that finds no memory gives null, and no constructor runs.
struct HeapObject {
    static void* operator new(size_t size) noexcept { return jkAlloc(static_cast<uint32_t>(size)); }
    static void operator delete(void* block) noexcept { jkFree(block); }
};

// A temporary text buffer from the heap library, released when it goes out
// of scope. data() is null when no memory was left.
class HeapText {
public:
    explicit HeapText(size_t size) : data_(static_cast<char*>(jkAlloc(static_cast<uint32_t>(size)))) {}
    ~HeapText() {
        if (data_ != nullptr) jkFree(data_);
    }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    char* data() const { return data_; }

private:
    char* data_;
};
