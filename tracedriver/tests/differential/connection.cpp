// The caller's side of a connection: its memory, the block handed over in
// one of the three ways, and the records of a request laid out as the
// runtime lays them out.
#include "tracedriver/tests/differential/connection.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// What garbage is made of: numbers, the kind a field keeps from an earlier
// request (a row count, a column count, an error code) or any other.
int32_t garbageNumber(Rng& g) {
    // Of 100 draws, 45 give 0 to 1000, 15 give -1 to -1000, 10 give one of the edges and 30 any
    // 32-bit number; r = 65 picks an edge, where 0xFFFFFFFF comes out as -1.
    const uint32_t r = g.below(100);
    if (r < 45) return int32_t(g.below(1001));
    if (r < 60) return -int32_t(1 + g.below(1000));
    if (r < 70) {
        const uint32_t edges[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0x10000u, 0xFFFFu};
        return int32_t(edges[g.below(5)]);
    }
    return int32_t(g.next());
}

// Goes through uint32_t so that a negative number is not sign-extended where pointers are wider.
// The result is a number in a pointer field, not something to follow: 500 becomes address 0x1F4.
template <class T>
T* garbagePointer(Rng& g) {
    return reinterpret_cast<T*>(uintptr_t(uint32_t(garbageNumber(g))));
}

// N is deduced from the array itself, so a reserved field that changes size is still filled to its
// end.
template <size_t N>
void garbageBytes(uint8_t (&bytes)[N], Rng& g) {
    for (uint8_t& b : bytes) b = uint8_t(g.next());
}

// The fields no request carries as input (results, counts, pointers the
// driver answers with, and the bytes between the known fields), and those
// this request does not carry.
void leaveFields(TestBlock* t, unsigned inputs, Mode mode, Rng& g) {
    // Keep draws nothing. That cannot shift the run's random sequence, because layOut received its
    // generator by value.
    if (mode == Mode::Keep) return;
    DbiCallBlock* b = &t->block;
    const bool clear = mode == Mode::Clear;
    // Each call draws anew, so the order of the assignments below decides which field gets which
    // number. Both sides run the same order from the same seed; a draw that depended on the side
    // would make their blocks differ before the call.
    auto number = [&]() { return clear ? 0 : garbageNumber(g); };
    auto pointer = [&]() { return clear ? nullptr : garbagePointer<char>(g); };
    for (char& c : b->errorText) c = clear ? 0 : char(g.next());
    b->errorCode = number();
    b->driverReturnCode = number();
    b->resultValue = number();
    b->selectColumns = reinterpret_cast<DbiList*>(pointer());
    // Count and array go under one flag, so a request that carries binds gets both from layOut and
    // one that does not gets neither.
    if (!(inputs & kInBinds)) {
        b->bindCount = number();
        b->bindArray = reinterpret_cast<DbiBindColumn*>(pointer());
    }
    if (!(inputs & kInRequestText)) b->requestText = pointer();
    if (!(inputs & kInRequestData)) b->requestData = pointer();
    if (!(inputs & kInColumnName)) b->columnName = pointer();
    if (!(inputs & kInTableName)) b->tableName = pointer();
    if (!(inputs & kInOwnerName)) b->ownerName = pointer();
    // Clear stops short of the reserved bytes: they hold the zeros of startRound or, in a mixed
    // round, garbage an earlier request left there.
    if (clear) return;
    garbageBytes(b->reserved263, g);
    garbageBytes(b->reserved271, g);
    garbageBytes(b->reserved415, g);
    garbageBytes(b->reserved427, g);
    garbageBytes(b->reserved443, g);
    garbageBytes(b->reserved459, g);
    garbageBytes(b->reserved483, g);
    garbageBytes(b->reserved491, g);
    garbageBytes(b->reserved511, g);
    garbageBytes(b->reserved556, g);
    garbageBytes(t->beyond, g);
}

// A DbiList over the items, its nodes in the caller's memory.
DbiList* listOf(CallerMemory& m, const std::vector<void*>& items) {
    // Relies on take's zeroed bytes: the last node's next and the list's cursor are never set here
    // and stay null. Three items give head = first node, tail = third, count = 3; no items give
    // two null pointers and count 0.
    DbiList* list = reinterpret_cast<DbiList*>(m.take(sizeof(DbiList), "input list"));
    std::vector<DbiListNode*> nodes;
    for (void* item : items) {
        DbiListNode* node = reinterpret_cast<DbiListNode*>(m.take(sizeof(DbiListNode), "input list node"));
        node->item = item;
        if (!nodes.empty()) nodes.back()->next = node;
        nodes.push_back(node);
    }
    list->head = nodes.empty() ? nullptr : nodes.front();
    list->tail = nodes.empty() ? nullptr : nodes.back();
    list->count = int32_t(items.size());
    m.markCursor(&list->cursor);
    return list;
}

// An input value (or procedure argument) record and its value.
void* valueRecord(CallerMemory& m, const ValueSpec& v, bool argument) {
    size_t size = offsetof(DbiInputParm, id) + v.id.size() + 1;
    // The same bytes are also written as a DbiProcArg, so a short id must not leave the record
    // smaller than that struct.
    if (size < sizeof(DbiProcArg)) size = sizeof(DbiProcArg);
    uint8_t* record = m.take(size, argument ? "procedure argument" : "input value");
    DbiInputParm* p = reinterpret_cast<DbiInputParm*>(record);
    memcpy(p->id, v.id.c_str(), v.id.size() + 1);
    p->nullFlag = v.nullFlag;
    p->length = v.length;
    p->valueType = v.type;
    if (argument) reinterpret_cast<DbiProcArg*>(record)->byReference = v.byReference;
    // Without a value the pointer stays null from the zeroed record, whatever nullFlag says. With
    // 3 bytes and length 10 the room is max(4, 11) + 16 = 27; a negative length counts as 0 and
    // gives 4 + 16 = 20. The bytes past the copied value are zero.
    if (v.hasValue) {
        // Room for whatever comes back into an argument passed by reference.
        size_t room = std::max(v.bytes.size() + 1, size_t(v.length > 0 ? v.length + 1 : 0)) + 16;
        uint8_t* value = m.take(room, argument ? "procedure argument's value" : "input value's value");
        memcpy(value, v.bytes.data(), v.bytes.size());
        p->value = value;
    }
    return record;
}

// For the two record kinds there are two ways to be null: no record at all (textRecord false), or
// a record whose inner pointer is null because the text is.
void* requestTextOf(CallerMemory& m, const RequestSpec& r) {
    switch (r.textKind) {
        case TextKind::Plain: return m.text(r.requestText, "requestText");
        case TextKind::NameRef: {
            if (!r.textRecord) return nullptr;
            DbiNameRef* ref = reinterpret_cast<DbiNameRef*>(m.take(sizeof(DbiNameRef), "name record"));
            ref->name = m.text(r.requestText, "name record's name");
            return ref;
        }
        case TextKind::SyntaxRef: {
            if (!r.textRecord) return nullptr;
            DbiSyntaxRef* ref = reinterpret_cast<DbiSyntaxRef*>(m.take(sizeof(DbiSyntaxRef), "syntax record"));
            ref->syntax = m.text(r.requestText, "syntax record's syntax");
            return ref;
        }
    }
    return nullptr;
}

void* requestDataOf(Side& side, const RequestSpec& r) {
    CallerMemory& m = side.memory;
    // Plain text is settled before dataRecord is looked at, since that flag concerns just the
    // kinds that need a record.
    if (r.dataKind == DataKind::Plain) return m.text(r.dataText, "requestData");
    if (!r.dataRecord) return nullptr;
    switch (r.dataKind) {
        case DataKind::Plain: break;
        case DataKind::NameRef: {
            DbiNameRef* ref = reinterpret_cast<DbiNameRef*>(m.take(sizeof(DbiNameRef), "name record"));
            ref->name = m.text(r.dataText, "name record's name");
            return ref;
        }
        case DataKind::Values:
        case DataKind::Arguments: {
            // The value records are laid out first, then the list and its nodes. This order fixes
            // their offsets, so it must be the same for both sides.
            std::vector<void*> items;
            for (const ValueSpec& v : r.values) items.push_back(valueRecord(m, v, r.dataKind == DataKind::Arguments));
            return listOf(m, items);
        }
        case DataKind::Blob: {
            const size_t n = r.blob.size();
            // The room follows the bytes actually present, while the length in front is blobLength
            // as the request states it; the two are independent inputs and may disagree.
            uint8_t* blob = m.take(sizeof(int32_t) + n, "blob");
            memcpy(blob, &r.blobLength, sizeof(int32_t));
            if (n != 0) memcpy(blob + sizeof(int32_t), r.blob.data(), n);
            return blob;
        }
        case DataKind::ConnectParms: {
            DbiConnectParms* p = reinterpret_cast<DbiConnectParms*>(m.take(sizeof(DbiConnectParms), "connect parms"));
            // Kinds other than 0 and 1 point straight into Side::dbms, outside the caller's
            // memory, so that string must not be reassigned while a block or record refers to it.
            p->dbms = r.dbmsKind == 0   ? nullptr
                      : r.dbmsKind == 1 ? m.text(textOf(""), "connect parms' dbms")
                                        : &side.dbms[0];
            // The order here is the meaning of the index in parmsTexts: 0 is serverName, 4 is
            // lock.
            char** texts[] = {&p->serverName, &p->logId, &p->database, &p->userId, &p->lock};
            for (int i = 0; i < 5; ++i) *texts[i] = m.text(r.parmsTexts[i], "connect parms' text");
            // dbParmNull wins over the index. The side's own string differs between the sides,
            // because each names its own database.
            p->dbParm = r.dbParmNull                    ? nullptr
                        : r.dbParm == kOwnConnectString ? &side.dbParm[0]
                                                        : m.text(textOf(kBadParameters[r.dbParm]), "dbParm");
            return p;
        }
        case DataKind::TableOwner: {
            // The table name fills the bytes before ownerName and is cut there. A shorter one is
            // ended by the zeroed bytes; one that fills the space has no NUL before the owner
            // begins.
            const size_t fixed = offsetof(DbiTableOwner, ownerName);
            uint8_t* record = m.take(fixed + r.ownerInline.size() + 1, "table and owner record");
            memcpy(record, r.tableName258.data(), std::min(r.tableName258.size(), fixed));
            memcpy(record + fixed, r.ownerInline.c_str(), r.ownerInline.size() + 1);
            return record;
        }
    }
    return nullptr;
}

// The caller's bind entries and their buffers: room for the entry's length
// and for any fixed form.
DbiBindColumn* bindArrayOf(CallerMemory& m, const RequestSpec& r) {
    if (r.bindArrayNull) return nullptr;
    // With no binds, room for one entry is still taken, so an empty array is a valid non-null
    // pointer, distinct from bindArrayNull.
    DbiBindColumn* entries = reinterpret_cast<DbiBindColumn*>(
        m.take(sizeof(DbiBindColumn) * std::max<size_t>(r.binds.size(), 1), "bind entry"));
    for (size_t i = 0; i < r.binds.size(); ++i) {
        const BindSpec& s = r.binds[i];
        DbiBindColumn& e = entries[i];
        e.valueType = s.type;
        e.length = s.length;
        // Length 10 gives 34 bytes, and a zero or negative length still gives 24. Without a value
        // the entry's pointer stays null.
        if (s.hasValue) e.value = m.take(size_t(s.length > 0 ? s.length : 0) + 24, "bind buffer");
        // The indicator starts at a known nonzero number so that a driver writing 0 into it shows
        // as a change.
        if (s.hasIndicator) {
            e.indicator = reinterpret_cast<int32_t*>(m.take(sizeof(int32_t), "bind indicator"));
            *e.indicator = 12345;
        }
    }
    return entries;
}

}  // namespace

CallerMemory::CallerMemory(size_t capacity) : capacity_(capacity) {
    // Fresh pages arrive zeroed, which take promises from the first round on. The base never
    // moves, so pointers into it hold until reset.
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) {
        fprintf(stderr, "differential: no memory for the caller's records\n");
        ExitProcess(3);
    }
}

void CallerMemory::reset() {
    // Clearing up to used_ is enough, as nothing beyond it was handed out. The view must be
    // emptied along with used_: seal starts at the view's size, and a stale one would make its
    // byte count wrap.
    memset(base_, 0, used_);
    used_ = 0;
    view_.clear();
    cursors_.clear();
    labels_.clear();
}

uint8_t* CallerMemory::take(size_t size, const char* label) {
    // Rounds up to a multiple of 4: used_ = 5 gives 8, and 8 stays 8. The padding belongs to no
    // label.
    const size_t at = (used_ + 3) & ~size_t(3);
    // Testing size against the capacity first keeps capacity_ - size from wrapping below zero.
    if (size > capacity_ || at > capacity_ - size) {
        fprintf(stderr, "differential: the caller's memory of a round is full (rounds are too long)\n");
        ExitProcess(3);
    }
    used_ = at + size;
    labels_.push_back({at, size, label});
    return base_ + at;
}

char* CallerMemory::text(const Text& t, const char* label) {
    // A null text takes no memory and leaves no label.
    if (t.null) return nullptr;
    char* p = reinterpret_cast<char*>(take(t.text.size() + 1, label));
    memcpy(p, t.text.c_str(), t.text.size() + 1);
    return p;
}

void CallerMemory::markCursor(const void* p) { cursors_.insert(size_t(static_cast<const uint8_t*>(p) - base_)); }

void CallerMemory::seal() {
    // Copies just the bytes taken since the last seal: with 100 in the view and 140 used, bytes
    // 100 to 139. Older bytes keep their earlier view, so changes to records of past requests are
    // not hidden by a new layout.
    const size_t from = view_.size();
    view_.resize(used_);
    memcpy(view_.data() + from, base_ + from, used_ - from);
}

bool CallerMemory::isCursor(size_t offset) const {
    // Steps back to the last cursor at or before the offset. With 4-byte pointers, a cursor at 16
    // covers 16 to 19, and 20 is outside.
    auto it = cursors_.upper_bound(offset);
    if (it == cursors_.begin()) return false;
    --it;
    return offset < *it + sizeof(void*);
}

std::string CallerMemory::labelAt(size_t offset) const {
    // The binary search needs labels_ sorted by offset, which holds because take hands out rising
    // offsets. For a record at 8 of size 5, offset 10 reads as byte 2 of 5, and 13 falls in
    // padding.
    auto it =
        std::upper_bound(labels_.begin(), labels_.end(), offset, [](size_t o, const Label& l) { return o < l.offset; });
    if (it == labels_.begin()) return "the caller's memory";
    --it;
    if (offset >= it->offset + it->size) return "the caller's memory";
    return std::string(it->label) + " (byte " + std::to_string(offset - it->offset) + " of " +
           std::to_string(it->size) + ")";
}

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::Clear: return "fields cleared";
        case Mode::Keep: return "fields left as they were";
        case Mode::Garbage: return "fields filled with garbage";
        case Mode::Mixed: return "mixed";
    }
    return "?";
}

void startRound(Side& side, Rng& rng) {
    side.memory.reset();
    DbiCallBlock* b = side.block;
    // Wipes the whole test block, the room beyond it included, so it must come before the fields
    // are set.
    memset(side.testBlock, 0, sizeof *side.testBlock);
    lstrcpynA(b->dbmsName, side.dbms.c_str(), sizeof b->dbmsName);
    b->runtimeHandle = 0x00051E55;
    b->moduleNameContext = 1;
    // The connection's values, which the runtime keeps in the block all along.
    const char* const values[] = {"ann", "orders", "log", "server", "lock"};
    char** fields[] = {&b->userId, &b->databaseName, &b->logId, &b->serverName, &b->lockValue};
    for (int i = 0; i < 5; ++i)
        *fields[i] = rng.chance(20) ? nullptr : side.memory.text(textOf(values[i]), "connection value");
    b->dbParm = &side.dbParm[0];
    // Puts the connection values in the view before the first request, so that a change to them is
    // noticed.
    side.memory.seal();
}

void layOut(Side& side, const RequestSpec& r, Mode mode, Rng garbage) {
    DbiCallBlock* b = side.block;
    CallerMemory& m = side.memory;
    leaveFields(side.testBlock, r.inputs, mode, garbage);
    b->command = r.command;
    if (r.inputs & kInRequestText) b->requestText = requestTextOf(m, r);
    if (r.inputs & kInRequestData) b->requestData = requestDataOf(side, r);
    if (r.inputs & kInColumnName) b->columnName = m.text(r.columnName, "columnName");
    if (r.inputs & kInTableName) b->tableName = m.text(r.tableName, "tableName");
    if (r.inputs & kInOwnerName) b->ownerName = m.text(r.ownerName, "ownerName");
    // leaveFields does not touch dbParm, so a request without this flag sends whichever value was
    // set last. Its text is still valid then, as memory is not reused within a round.
    if (r.inputs & kInDbParm)
        b->dbParm =
            r.dbParm == kOwnConnectString ? &side.dbParm[0] : m.text(textOf(kBadParameters[r.dbParm]), "dbParm");
    if (r.inputs & kInBinds) {
        b->bindArray = bindArrayOf(m, r);
        // The count comes from the request, not from the number of entries laid out.
        b->bindCount = r.bindCount;
    }
    // Must follow the last record written and precede the call: what differs from the view
    // afterwards was changed after the layout.
    m.seal();
}
