// One side of the differential test: a connection's call block, the memory
// the caller lays its records out in, and the entry the requests go to;
// and the caller's three ways of handing the block over (fields cleared,
// left as the previous request left them, or filled with garbage).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "testbed/support/call_blocks.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/differential/sequence.h"

// The caller's memory of a round: records are taken in order and never
// given back before the round ends, so the two sides' records lie at the
// same offsets and the driver may keep a pointer into them (bind buffers)
// as long as it likes. A copy of the bytes as the caller last saw them
// shows what a request changed.
class CallerMemory {
public:
    explicit CallerMemory(size_t capacity);
    CallerMemory(const CallerMemory&) = delete;
    CallerMemory& operator=(const CallerMemory&) = delete;

    void reset();
    // Zeroed bytes, 4-aligned; the label names them in reports.
    uint8_t* take(size_t size, const char* label);
    char* text(const Text& t, const char* label);
    // The 4 bytes at p are a list cursor: whoever walks the list moves it.
    void markCursor(const void* p);
    // The bytes laid out since the last call become the caller's view.
    void seal();

    bool holds(uint32_t address) const {
        return address >= uint32_t(uintptr_t(base_)) && address < uint32_t(uintptr_t(base_)) + capacity_;
    }
    size_t offsetOf(uint32_t address) const { return address - uint32_t(uintptr_t(base_)); }
    uint8_t* base() const { return base_; }
    size_t used() const { return used_; }
    std::vector<uint8_t>& view() { return view_; }
    bool isCursor(size_t offset) const;
    std::string labelAt(size_t offset) const;

private:
    uint8_t* base_;
    size_t capacity_;
    size_t used_ = 0;
    std::vector<uint8_t> view_;  // the bytes as the caller last saw them
    std::set<size_t> cursors_;
    struct Label {
        size_t offset;
        size_t size;
        const char* label;
    };
    std::vector<Label> labels_;
};

// How the caller leaves the block's fields that a request does not carry.
enum class Mode { Clear, Keep, Garbage, Mixed };
const char* modeName(Mode mode);

struct Side {
    const char* name;
    std::string dbms;      // the block's DBMS value
    std::string dbParm;    // ConnectString='...' of this side's database
    std::string database;  // the database file (Windows path)
    DriverEntry entry = nullptr;
    HMODULE driverModule = nullptr;  // the ODBC driver image behind this side
    LONG (*openConnections)() = nullptr;
    TestBlock* testBlock = nullptr;
    DbiCallBlock* block = nullptr;
    CallerMemory memory{32u << 20};
    int32_t returned = 0;
    DWORD lastError = 0;
    int errnoValue = 0;
};

// A fresh block for a round: zeroed but for the DBMS value, the runtime's
// handles and the connection's values, which the caller keeps all along.
void startRound(Side& side, Rng& rng);
// Lays the request out on the side's block: first the fields it does not
// carry as the mode has them (garbage from its own generator, the same on
// both sides), then the ones it carries.
void layOut(Side& side, const RequestSpec& request, Mode mode, Rng garbage);
