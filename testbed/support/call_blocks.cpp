// Call blocks and runtime lists for tests.
#include "testbed/support/call_blocks.h"

#include <string.h>
#include <windows.h>

// Makes zeroed call blocks that the caller owns, and lists whose nodes point at the caller's items
// without copying them; nodes_ has its full size before linking, since next, head and tail hold
// addresses inside it.
TestBlock* newTestBlock(const char* dbms) {
    TestBlock* b = new TestBlock();
    memset(b, 0, sizeof *b);
    lstrcpynA(b->block.dbmsName, dbms, sizeof b->block.dbmsName);
    return b;
}

TestList::TestList(const std::vector<void*>& items) : nodes_(items.size()) {
    memset(&list_, 0, sizeof list_);
    for (size_t i = 0; i < items.size(); ++i) {
        memset(&nodes_[i], 0, sizeof nodes_[i]);
        nodes_[i].item = items[i];
        nodes_[i].next = i + 1 < items.size() ? &nodes_[i + 1] : nullptr;
    }
    list_.head = items.empty() ? nullptr : &nodes_[0];
    list_.tail = items.empty() ? nullptr : &nodes_.back();
    list_.cursor = untouchedCursor();
    list_.count = (int32_t)items.size();
}
