// The fuzz program's memory: the arena with its no-access page behind it,
// the forbidden zone and the guarded call blocks.
#include "tracedriver/tests/fuzz/arena.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tracedriver/core/dbi.h"

namespace {

const size_t kPage = 4096;

// Reserves total bytes as no-access and commits only the first committed bytes, so the rest faults
// on any touch. With committed 0 the second VirtualAlloc is skipped and the whole range faults.
uint8_t* reserve(size_t committed, size_t total) {
    uint8_t* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    if (p == nullptr || (committed != 0 && VirtualAlloc(p, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr)) {
        fprintf(stderr, "fuzz: cannot reserve %lu bytes\n", (unsigned long)total);
        ExitProcess(3);
    }
    return p;
}

}  // namespace

// Commits work in whole pages, so only a size that is a multiple of kPage puts the arena's end
// right at the no-access page.
Arena::Arena(size_t size)
    : base_(reserve(size, size + kPage)), size_(size), bottom_(0), top_(size), copiedBottom_(0), copiedTop_(0) {}

// The bytes and the last copy stay as they are, so take a new snapshot() after the next layout,
// before unchanged().
void Arena::reset() {
    bottom_ = 0;
    top_ = size_;
}

uint8_t* Arena::take(size_t size, bool atEnd) {
    // Comparing with the gap left, not adding size to bottom_, cannot overflow.
    if (size > top_ - bottom_) {
        fprintf(stderr, "fuzz: the arena of %lu bytes is full\n", (unsigned long)size_);
        ExitProcess(3);
    }
    if (atEnd) {
        top_ -= size;
        return base_ + top_;
    }
    uint8_t* p = base_ + bottom_;
    bottom_ += size;
    return p;
}

bool Arena::holds(const void* p) const {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b >= base_ && b < base_ + size_;
}

void Arena::snapshot() {
    copiedBottom_ = bottom_;
    // A length, not an offset: with size_ 8192, bottom_ 100 and top_ 8000, copy_ holds 100 + 192
    // bytes. The gap between is not watched.
    copiedTop_ = size_ - top_;
    copy_.resize(copiedBottom_ + copiedTop_);
    memcpy(copy_.data(), base_, copiedBottom_);
    memcpy(copy_.data() + copiedBottom_, base_ + top_, copiedTop_);
}

void Arena::accept(const void* at, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(at);
    for (size_t i = 0; i < size; ++i) {
        // An address below base_ wraps to a huge offset, so both tests skip it. In the example of
        // snapshot(), offset 8010 lands at copy_[110].
        size_t offset = (size_t)(p + i - base_);
        if (offset < copiedBottom_)
            copy_[offset] = p[i];
        else if (offset >= size_ - copiedTop_ && offset < size_)
            copy_[copiedBottom_ + offset - (size_ - copiedTop_)] = p[i];
    }
}

bool Arena::unchanged(const std::vector<AllowedBytes>& allowed, std::string& where) {
    for (const AllowedBytes& a : allowed) accept(a.at, a.size);
    const uint8_t* top = base_ + size_ - copiedTop_;
    const uint8_t* copyTop = copy_.data() + copiedBottom_;
    for (int part = 0; part < 2; ++part) {
        const uint8_t* now = part == 0 ? base_ : top;
        const uint8_t* was = part == 0 ? copy_.data() : copyTop;
        size_t n = part == 0 ? copiedBottom_ : copiedTop_;
        if (memcmp(now, was, n) == 0) continue;
        // memcmp found a difference, so this search ends within n.
        size_t i = 0;
        while (now[i] == was[i]) ++i;
        char text[96];
        snprintf(text, sizeof text, "arena byte at %p changed from %02x to %02x", (const void*)(now + i), was[i],
                 now[i]);
        where = text;
        return false;
    }
    return true;
}

ForbiddenZone::ForbiddenZone(size_t size) : base_(reserve(0, size)), size_(size) {}

GuardedBlock::GuardedBlock() {
    uint8_t* pages = reserve(kPage, 2 * kPage);
    // The block starts at 4096 - 628 = 3468, so its last byte ends the committed page.
    block_ = reinterpret_cast<DbiCallBlock*>(pages + kPage - sizeof(DbiCallBlock));
}
