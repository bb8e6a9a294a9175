// Helpers of the record formatting tests: a block with a running session,
// the trace text of one request, records built in test memory the way the
// runtime lays them out (lists, inline texts), and snapshots that prove a
// request changed nothing but what it may change.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tracedriver/tests/harness.h"

// Settings of a session, written to the profile before its first request:
// the driver's defaults, but no timing, so that records read the same in
// every run.
struct RecordSettings : TraceSettings {
    RecordSettings() { timing = 0; }
};

class RecordTest : public DriverTest {
protected:
    // A block whose session runs with these settings.
    DbiCallBlock* openBlock(const RecordSettings& settings = RecordSettings()) {
        setProfile("LEVEL", settings.level);
        setProfile("ShowBindings", settings.showBindings);
        setProfile("TIMING", settings.timing);
        setProfile("ShowDBINames", settings.showDbiNames);
        DbiCallBlock* b = newBlock();
        call(b, DBI_COMMIT);
        EXPECT_NE(nullptr, b->driverSlot);
        b->errorCode = 0;
        return b;
    }
    // What one request adds to the trace.
    std::string record(DbiCallBlock* b, int32_t command) {
        size_t mark = traceSize();
        call(b, command);
        return traceFrom(mark);
    }
};

// Copies of memory taken before a request, compared after it.
class Snapshot {
public:
    void add(const void* p, size_t size) { regions_.push_back({p, std::string(static_cast<const char*>(p), size)}); }
    // A list header, all but its cursor.
    void addListHeader(const DbiList* list) {
        add(list, offsetof(DbiList, cursor));
        const char* after = reinterpret_cast<const char*>(list) + offsetof(DbiList, cursor) + sizeof list->cursor;
        add(after, sizeof *list - offsetof(DbiList, cursor) - sizeof list->cursor);
    }
    // A block as the request will find it: its command already set.
    void addBlock(DbiCallBlock* block, int32_t command) {
        block->command = command;
        add(block);
    }
    template <class T>
    void add(const T* record) {
        add(record, sizeof *record);
    }
    // A list's header (but its cursor) and every node.
    void addList(const TestList& list) {
        addListHeader(list.get());
        for (size_t i = 0; i < list.size(); ++i) add(list.node(i));
    }
    ::testing::AssertionResult unchanged() const {
        for (size_t i = 0; i < regions_.size(); ++i) {
            const Region& r = regions_[i];
            if (memcmp(r.at, r.bytes.data(), r.bytes.size()) != 0)
                return ::testing::AssertionFailure() << "region " << i << " of " << r.bytes.size() << " bytes changed";
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Region {
        const void* at;
        std::string bytes;
    };
    std::vector<Region> regions_;
};

// 15 March 2003, 14:05:09, fraction 123.
inline DbiDateTime march15() {
    DbiDateTime t;
    memset(&t, 0, sizeof t);
    t.fraction = 123;
    t.year = 103;
    t.month = 2;
    t.day = 15;
    t.hour = 14;
    t.minute = 5;
    t.second = 9;
    return t;
}

// A DbiInputParm with its id inline behind the fixed part.
class InputParm {
public:
    InputParm(int32_t valueType, const std::string& id, void* value = nullptr, int32_t length = 0, int32_t nullFlag = 0)
        : size_(offsetof(DbiInputParm, id) + id.size() + 1), bytes_(new char[size_]()) {
        DbiInputParm* p = get();
        p->value = value;
        p->nullFlag = nullFlag;
        p->length = length;
        p->valueType = valueType;
        memcpy(p->id, id.c_str(), id.size() + 1);
    }
    DbiInputParm* get() const { return reinterpret_cast<DbiInputParm*>(bytes_.get()); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// A DbiTableOwner with the owner name inline behind the table name.
class TableOwner {
public:
    TableOwner(const std::string& table, const std::string& owner)
        : size_(offsetof(DbiTableOwner, ownerName) + owner.size() + 1), bytes_(new char[size_]()) {
        DbiTableOwner* t = get();
        memcpy(t->tableName, table.data(), table.size() < sizeof t->tableName ? table.size() : sizeof t->tableName);
        memcpy(t->ownerName, owner.c_str(), owner.size() + 1);
    }
    DbiTableOwner* get() const { return reinterpret_cast<DbiTableOwner*>(bytes_.get()); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<char[]> bytes_;
};
