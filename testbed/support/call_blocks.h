// Call blocks and runtime lists for tests, laid out as the runtime lays them
// out: a block with room behind its fixed part, and a list over items in
// nodes that the list owns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tracedriver/core/dbi.h"

// A call block as the runtime allocates it: the fixed part and room behind.
struct TestBlock {
    DbiCallBlock block;
    uint8_t beyond[512];
};

// A zeroed block on the heap whose DBMS value is dbms (cut to fit).
TestBlock* newTestBlock(const char* dbms);

// A cursor value that no walk produces: shows that a list was not touched.
inline DbiListNode* untouchedCursor() { return reinterpret_cast<DbiListNode*>(static_cast<uintptr_t>(0x0BADC0DE)); }

// A runtime list of the given items: tail's next null, count = items, the
// cursor at untouchedCursor().
class TestList {
public:
    explicit TestList(const std::vector<void*>& items);
    TestList(const TestList&) = delete;
    TestList& operator=(const TestList&) = delete;

    DbiList* get() { return &list_; }
    const DbiList* get() const { return &list_; }
    DbiListNode* node(size_t i) { return &nodes_[i]; }
    const DbiListNode* node(size_t i) const { return &nodes_[i]; }
    size_t size() const { return nodes_.size(); }

private:
    DbiList list_;
    std::vector<DbiListNode> nodes_;
};
