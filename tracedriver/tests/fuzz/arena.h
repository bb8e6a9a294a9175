// Memory for generated call blocks and their records: an arena that ends
// right before a page no one may touch (so a text laid out at its very end
// shows any read past it), a zone of addresses no one may touch (pointers in
// fields the driver must not read), and copies of everything laid out, to
// prove afterwards that nothing but the allowed bytes changed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Bytes that may change: [at, at + size).
struct AllowedBytes {
    const void* at;
    size_t size;
};

class Arena {
public:
    explicit Arena(size_t size);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Forgets everything laid out.
    void reset();
    // size bytes, from the bottom, or from the top when atEnd (the first
    // block taken from the top ends right at the page no one may touch).
    // Ends the program when the arena is full: generated sizes are bounded.
    uint8_t* take(size_t size, bool atEnd = false);

    // Copies what is laid out now.
    void snapshot();
    // True when what is laid out equals the copy, bar the allowed bytes
    // (which are taken into the copy); else false and where it differs.
    bool unchanged(const std::vector<AllowedBytes>& allowed, std::string& where);
    // Takes the bytes at [at, at + size) into the copy as they are now.
    void accept(const void* at, size_t size);
    bool holds(const void* p) const;

private:
    uint8_t* base_;
    size_t size_;
    size_t bottom_;
    size_t top_;
    std::vector<uint8_t> copy_;  // the bottom part, then the top part
    size_t copiedBottom_;
    size_t copiedTop_;
};

// A zone of reserved, never committed addresses: any access faults.
class ForbiddenZone {
public:
    explicit ForbiddenZone(size_t size);
    void* at(uint32_t offset) const { return base_ + offset % size_; }

private:
    uint8_t* base_;
    size_t size_;
};

// A call block whose 628 bytes end right before a page no one may touch.
class GuardedBlock {
public:
    GuardedBlock();
    struct DbiCallBlock* block() const {
        return block_;
    }

private:
    struct DbiCallBlock* block_;
};
