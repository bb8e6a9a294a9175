// Comparing the two sides after a request: the block field by field, the
// driver's answers behind its pointers, the caller's records byte by byte.
#include "tracedriver/tests/differential/compare.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace {

// One row of the field table that steers the block comparison. Bytes fields must be identical on
// both sides, Address fields hold a 32-bit word that may differ as long as corresponds() accepts
// the pair, and Skipped fields are left out of both loops and get their own checks in
// compareBlock().
struct BlockField {
    const char* name;
    size_t offset;
    size_t size;
    enum Kind { Bytes, Address, Skipped } kind;
};

// Name, offset and size all come from the one member name, so a row cannot disagree with the
// struct's layout.
#define FIELD(f, kind) \
    { #f, offsetof(DbiCallBlock, f), sizeof(DbiCallBlock::f), BlockField::kind }
// The rows must stay in the order of the block's layout, because FieldsCheck walks them with a
// running offset. A pointer entered as Bytes would be reported whenever the two sides merely use
// different buffers.
const BlockField kFields[] = {
    FIELD(errorText, Bytes),         FIELD(command, Bytes),       FIELD(errorCode, Bytes),
    FIELD(reserved263, Bytes),       FIELD(resultValue, Address), FIELD(reserved271, Bytes),
    FIELD(dbmsName, Skipped),        FIELD(logId, Address),       FIELD(serverName, Address),
    FIELD(reserved415, Bytes),       FIELD(requestText, Address), FIELD(databaseName, Address),
    FIELD(reserved427, Bytes),       FIELD(userId, Address),      FIELD(lockValue, Address),
    FIELD(dbParm, Address),          FIELD(reserved443, Bytes),   FIELD(requestData, Address),
    FIELD(columnName, Address),      FIELD(tableName, Address),   FIELD(reserved459, Bytes),
    FIELD(selectColumns, Address),   FIELD(bindCount, Bytes),     FIELD(bindArray, Address),
    FIELD(reserved483, Bytes),       FIELD(ownerName, Address),   FIELD(reserved491, Bytes),
    FIELD(driverReturnCode, Bytes),  FIELD(runtimeHandle, Bytes), FIELD(reserved511, Bytes),
    FIELD(moduleNameContext, Bytes), FIELD(reserved556, Bytes),   FIELD(driverSlot, Skipped),
};
#undef FIELD

// The fields cover the block without a gap.
struct FieldsCheck {
    // Runs during static initialization, before main(), and reads kFields, which has to stay
    // defined above it in this file. A missing, doubled or misplaced row ends the process with
    // code 3, so no comparison runs with a field unwatched.
    FieldsCheck() {
        size_t at = 0;
        for (const BlockField& f : kFields) {
            // The running sum must meet each offset exactly: after a row at offset 8 with size 4
            // the next one must start at 12. Both a gap and an overlap fail here.
            if (f.offset != at) {
                fprintf(stderr, "differential: the block's fields leave a gap before %s\n", f.name);
                ExitProcess(3);
            }
            at += f.size;
        }
        // The loop can't notice rows missing at the end of the table; the total size does.
        if (at != sizeof(DbiCallBlock)) {
            fprintf(stderr, "differential: the block's fields end at %u\n", unsigned(at));
            ExitProcess(3);
        }
    }
} fieldsCheck;

// Shortens long data for messages: 50 bytes with the default limit give 96 digits and "... (50
// bytes)". Callers compare the full data themselves and use this only for the report.
std::string hex(const void* p, size_t n, size_t limit = 48) {
    std::string out;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    char piece[4];
    for (size_t i = 0; i < n && i < limit; ++i) {
        snprintf(piece, sizeof piece, "%02x", b[i]);
        out += piece;
    }
    if (n > limit) out += "... (" + std::to_string(n) + " bytes)";
    return out;
}

// Quotes a text for a message, with bytes outside printable ASCII as escapes, so a line feed
// appears as \x0A. The loop variable is unsigned so that bytes from 0x80 up print as two digits
// instead of as negative numbers.
std::string shown(const std::string& bytes) {
    std::string out = "'";
    for (unsigned char c : bytes.substr(0, 80)) {
        char piece[8];
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            snprintf(piece, sizeof piece, "\\x%02X", c);
            out += piece;
        }
    }
    if (bytes.size() > 80) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out + "'";
}

// Copies the word out with memcpy, which needs neither alignment nor a matching type at that
// offset. It reads exactly four bytes, so it fits only fields of that size.
uint32_t word(const DbiCallBlock* b, size_t offset) {
    uint32_t w;
    memcpy(&w, reinterpret_cast<const uint8_t*>(b) + offset, sizeof w);
    return w;
}

std::string differs(const std::string& what, const std::string& direct, const std::string& traced) {
    return what + " differs: direct " + direct + ", traced " + traced;
}

// ---- values behind the driver's pointers ----

size_t fixedSizeOf(int32_t type) {
    // Zero means the type has no fixed size; valueBytes() then falls through to reading a
    // NUL-terminated text.
    switch (type) {
        case DBI_TYPE_LONG:
        case DBI_TYPE_LONG2:
        case DBI_TYPE_ULONG:
        case DBI_TYPE_FLOAT4: return 4;
        case DBI_TYPE_INT:
        case DBI_TYPE_UINT: return 2;
        case DBI_TYPE_BIT: return 1;
        case DBI_TYPE_FLOAT: return 8;
        case DBI_TYPE_DECIMAL: return DBI_DECIMAL_SIZE;
        case DBI_TYPE_DATE:
        case DBI_TYPE_TIME:
        case DBI_TYPE_DATETIME: return sizeof(DbiDateTime);
        default: return 0;
    }
}

// A value in its type's form: a fixed form, a blob's length and bytes, or
// a NUL-terminated text (any other type).
std::string valueBytes(int32_t type, const void* value) {
    // A null value becomes a text of its own, so callers can compare two results without testing
    // the pointers first.
    if (value == nullptr) return "(no value)";
    const char* p = static_cast<const char*>(value);
    if (type == DBI_TYPE_BLOB) {
        int32_t n;
        memcpy(&n, p, sizeof n);
        // An implausible length, negative or above 64 MiB, is reported as a number and the bytes
        // behind it are not touched. Otherwise the length prefix is part of the result: a blob of
        // 3 bytes yields 7.
        if (n < 0 || n > (64 << 20)) return "(blob length " + std::to_string(n) + ")";
        return std::string(p, sizeof n + size_t(n));
    }
    if (size_t n = fixedSizeOf(type)) return std::string(p, n);
    // The search for the NUL stops after 1 MiB, which bounds the read when a text has no
    // terminator.
    return std::string(p, strnlen(p, 1u << 20));
}

std::string text(const char* p) { return p == nullptr ? std::string("(null)") : shown(p); }

// Shows the number pointed to, not the address, since each side has its own indicator variable.
std::string indicator(const int32_t* p) { return p == nullptr ? std::string("(null)") : std::to_string(*p); }

// Taking the arrays by reference lets the compiler deduce N and rejects two arrays of different
// size.
template <size_t N>
bool sameBytes(const uint8_t (&a)[N], const uint8_t (&b)[N]) {
    return memcmp(a, b, N) == 0;
}

// Returns an empty string when the columns match, otherwise a description of the first difference;
// the other compare functions here follow the same convention. Pointers are followed and their
// targets compared, because the addresses themselves belong to one side each.
std::string compareColumn(const DbiColumnDesc* a, const DbiColumnDesc* b, const std::string& where) {
    if ((a == nullptr) != (b == nullptr)) return differs(where, a ? "an item" : "no item", b ? "an item" : "no item");
    if (a == nullptr) return "";
    if (text(a->name) != text(b->name)) return differs(where + ": name", text(a->name), text(b->name));
    if (text(a->dsnType) != text(b->dsnType)) return differs(where + ": dsnType", text(a->dsnType), text(b->dsnType));
    const struct {
        const char* name;
        int64_t a, b;
    } numbers[] = {
        {"objectId", a->objectId, b->objectId},       {"length", a->length, b->length},
        {"dbmsType", a->dbmsType, b->dbmsType},       {"valueType", a->valueType, b->valueType},
        {"columnType", a->columnType, b->columnType}, {"scale", a->scale, b->scale},
        {"precision", a->precision, b->precision},
    };
    for (const auto& n : numbers)
        if (n.a != n.b) return differs(where + ": " + n.name, std::to_string(n.a), std::to_string(n.b));
    if (!sameBytes(a->reserved8, b->reserved8) || !sameBytes(a->reserved36, b->reserved36) ||
        !sameBytes(a->reserved112, b->reserved112))
        return where + ": the bytes between the known fields differ";
    if (indicator(a->indicator) != indicator(b->indicator))
        return differs(where + ": indicator", indicator(a->indicator), indicator(b->indicator));
    // Both values are read in the same form here, because a difference in valueType has already
    // returned from the loop above. Moving this up could read one side's value by the wrong type.
    const std::string va = valueBytes(a->valueType, a->value), vb = valueBytes(b->valueType, b->value);
    if (va != vb) return differs(where + ": value", hex(va.data(), va.size()), hex(vb.data(), vb.size()));
    return "";
}

// A list of the driver's, walked by its links (never by its cursor).
std::string compareList(const DbiList* a, const DbiList* b, const char* what) {
    const std::string name = what;
    if ((a == nullptr) != (b == nullptr)) return differs(name, a ? "a list" : "null", b ? "a list" : "null");
    if (a == nullptr) return "";
    if (a->count != b->count) return differs(name + ": count", std::to_string(a->count), std::to_string(b->count));
    if (memcmp(a->reserved12, b->reserved12, sizeof a->reserved12) != 0)
        return name + ": the list's bytes between its fields differ";
    // The nodes of both lists are visited in step, so item i of one side is compared with item i
    // of the other.
    const DbiListNode* na = a->head;
    const DbiListNode* nb = b->head;
    for (int i = 0; na != nullptr || nb != nullptr; ++i) {
        const std::string where = name + " item " + std::to_string(i);
        if ((na == nullptr) != (nb == nullptr))
            return differs(name + ": length", "ends at " + std::to_string(i), "longer");
        if (memcmp(na->reserved0, nb->reserved0, sizeof na->reserved0) != 0) return where + ": the node's bytes differ";
        std::string d = compareColumn(static_cast<const DbiColumnDesc*>(na->item),
                                      static_cast<const DbiColumnDesc*>(nb->item), where);
        if (!d.empty()) return d;
        // The tail pointers can't be compared as addresses, so their positions are: both sides
        // must reach their tail at the same item. The walk ends there without following the tail's
        // next link.
        const bool tailA = na == a->tail, tailB = nb == b->tail;
        if (tailA != tailB) return name + ": the tail differs at item " + std::to_string(i);
        if (tailA) break;
        // Bounds the walk when the links form a circle that never meets the tail.
        if (i > 10000) return name + ": the list does not end";
        na = na->next;
        nb = nb->next;
    }
    return "";
}

// One count serves both sides: bindCount is a Bytes field, so compareBlock() has already found it
// equal before compare() gets here. A zero or negative count compares no entries, and at most 1000
// are looked at.
std::string compareBindEntries(const DbiBindColumn* a, const DbiBindColumn* b, int32_t count) {
    if ((a == nullptr) != (b == nullptr)) return differs("bindArray", a ? "entries" : "null", b ? "entries" : "null");
    if (a == nullptr) return "";
    for (int32_t i = 0; i < count && i < 1000; ++i) {
        const std::string where = "bind entry " + std::to_string(i);
        const DbiBindColumn& ea = a[i];
        const DbiBindColumn& eb = b[i];
        if (ea.valueType != eb.valueType)
            return differs(where + ": valueType", std::to_string(ea.valueType), std::to_string(eb.valueType));
        if (ea.length != eb.length)
            return differs(where + ": length", std::to_string(ea.length), std::to_string(eb.length));
        if (memcmp(ea.reserved16, eb.reserved16, sizeof ea.reserved16) != 0)
            return where + ": the bytes between the known fields differ";
        if (indicator(ea.indicator) != indicator(eb.indicator))
            return differs(where + ": indicator", indicator(ea.indicator), indicator(eb.indicator));
        const std::string va = valueBytes(ea.valueType, ea.value), vb = valueBytes(eb.valueType, eb.value);
        if (va != vb) return differs(where + ": value", hex(va.data(), va.size()), hex(vb.data(), vb.size()));
    }
    return "";
}

// The answers behind the block's pointers, by request, after a success.
enum Answer { kNoAnswer, kColumnList, kBindEntries, kBlob };
// Names the kind of data a command leaves behind the block's pointers. For a command that isn't
// listed nothing is followed, and its address fields are still held to corresponds().
Answer answerOf(int32_t command) {
    switch (command) {
        case DBI_DESCRIBE:
        case DBI_FETCHNEXT:
        case DBI_COLUMNS_INFO: return kColumnList;
        case DBI_GET_SELECT_INFO:
        case DBI_RTFETCHNEXT: return kBindEntries;
        case DBI_READ_BLOB: return kBlob;
        default: return kNoAnswer;
    }
}

}  // namespace

// Forgets the address pairs of the previous round, then enters the two strings each side owns
// separately. Clearing has to come first, or these pairs would be lost too.
void Comparison::startRound() {
    accepted_.clear();
    accept(uint32_t(uintptr_t(direct_.dbParm.data())), uint32_t(uintptr_t(traced_.dbParm.data())));
    accept(uint32_t(uintptr_t(direct_.dbms.data())), uint32_t(uintptr_t(traced_.dbms.data())));
}

// Two words correspond in one of three ways: they are equal, which covers nulls and plain numbers;
// they lie at the same offset in each side's caller memory, as with 0x1040 and 0x5040 for bases
// 0x1000 and 0x5000; or exactly this pair was accepted earlier. The order of the pair matters,
// direct first.
bool Comparison::corresponds(uint32_t a, uint32_t b) const {
    if (a == b) return true;
    const CallerMemory& ma = direct_.memory;
    const CallerMemory& mb = traced_.memory;
    if (ma.holds(a) && mb.holds(b) && ma.offsetOf(a) == mb.offsetOf(b)) return true;
    return accepted_.count(std::make_pair(a, b)) != 0;
}

// Checks what can be judged without following the driver's pointers. Address fields wait until
// compareAnswers() has had the chance to accept new pairs.
std::string Comparison::compareBlock(const RequestSpec&) {
    const DbiCallBlock* a = direct_.block;
    const DbiCallBlock* b = traced_.block;
    for (const BlockField& f : kFields) {
        if (f.kind != BlockField::Bytes) continue;
        const uint8_t* pa = reinterpret_cast<const uint8_t*>(a) + f.offset;
        const uint8_t* pb = reinterpret_cast<const uint8_t*>(b) + f.offset;
        if (memcmp(pa, pb, f.size) == 0) continue;
        // The whole field was compared, so the difference may lie behind the NUL where the text
        // looks the same; the leading raw bytes are shown as well. strnlen keeps a message without
        // a NUL within bounds.
        if (f.offset == offsetof(DbiCallBlock, errorText))
            return differs(
                "errorText",
                shown(std::string(a->errorText, strnlen(a->errorText, 255))) + " [" + hex(pa, f.size, 16) + "]",
                shown(std::string(b->errorText, strnlen(b->errorText, 255))) + " [" + hex(pb, f.size, 16) + "]");
        // Four-byte fields are shown as signed numbers, so an error code of 0xFFFFFFFF reads as
        // -1.
        if (f.size == 4)
            return differs(f.name, std::to_string(int32_t(word(a, f.offset))),
                           std::to_string(int32_t(word(b, f.offset))));
        return differs(f.name, hex(pa, f.size), hex(pb, f.size));
    }
    // These bytes follow the known fields, so index i is reported as offset sizeof(DbiCallBlock) +
    // i.
    const uint8_t* beyondA = direct_.testBlock->beyond;
    const uint8_t* beyondB = traced_.testBlock->beyond;
    for (size_t i = 0; i < sizeof direct_.testBlock->beyond; ++i)
        if (beyondA[i] != beyondB[i])
            return differs("byte " + std::to_string(sizeof(DbiCallBlock) + i) + " of the block (behind its fields)",
                           hex(beyondA + i, 1), hex(beyondB + i, 1));
    // Each side has its own DBMS value, so it is checked against that side's string and not
    // against the other block.
    if (strcmp(a->dbmsName, direct_.dbms.c_str()) != 0)
        return "the direct block's DBMS value changed to " + shown(a->dbmsName);
    if (strcmp(b->dbmsName, traced_.dbms.c_str()) != 0)
        return "the traced block's DBMS value changed to " + shown(b->dbmsName);
    // Only the direct side must keep this slot null; on the traced side it is in use while a
    // session is open.
    if (a->driverSlot != nullptr) return "the ODBC driver wrote the direct block's driverSlot";
    return "";
}

std::string Comparison::compareAnswers(const RequestSpec& request) {
    const DbiCallBlock* a = direct_.block;
    const DbiCallBlock* b = traced_.block;
    // After a failure the pointers may still hold what an earlier request left, so nothing is read
    // through them. Testing the direct side is enough, because compareBlock() has already found
    // both error codes equal.
    if (a->errorCode != 0) return "";
    std::string d;
    switch (answerOf(request.command)) {
        case kNoAnswer: break;
        case kColumnList:
            d = compareList(a->selectColumns, b->selectColumns, "selectColumns");
            // Once the contents match, the differing addresses count as the same answer. The pair
            // stays accepted until startRound(), so later requests that leave the pointer in place
            // pass as well.
            if (d.empty()) accept(uint32_t(uintptr_t(a->selectColumns)), uint32_t(uintptr_t(b->selectColumns)));
            break;
        case kBindEntries:
            d = compareBindEntries(a->bindArray, b->bindArray, a->bindCount);
            if (d.empty()) accept(uint32_t(uintptr_t(a->bindArray)), uint32_t(uintptr_t(b->bindArray)));
            break;
        case kBlob: {
            // resultValue carries an address in a signed 32-bit field. Going through uint32_t
            // first prevents sign extension where uintptr_t is wider; a value of zero becomes a
            // null pointer, which valueBytes() accepts.
            const void* pa = reinterpret_cast<const void*>(uintptr_t(uint32_t(a->resultValue)));
            const void* pb = reinterpret_cast<const void*>(uintptr_t(uint32_t(b->resultValue)));
            const std::string va = valueBytes(DBI_TYPE_BLOB, pa), vb = valueBytes(DBI_TYPE_BLOB, pb);
            if (va != vb) d = differs("the blob", hex(va.data(), va.size()), hex(vb.data(), vb.size()));
            if (d.empty()) accept(uint32_t(a->resultValue), uint32_t(b->resultValue));
            break;
        }
    }
    return d;
}

// Bytes of the caller's records that were equal on both sides must still
// be equal; bytes that differed (the addresses of other records) must be
// as they were. List cursors are left out.
std::string Comparison::compareCallerMemory() {
    // Each side's view holds the bytes as they were last seen, and base() the bytes as they are
    // now. Comparing the two shows what changed since then.
    CallerMemory& ma = direct_.memory;
    CallerMemory& mb = traced_.memory;
    if (ma.used() != mb.used()) return "the two sides' records take different room";
    std::vector<uint8_t>& va = ma.view();
    std::vector<uint8_t>& vb = mb.view();
    const size_t chunk = 4096;
    for (size_t at = 0; at < ma.used(); at += chunk) {
        const size_t n = ma.used() - at < chunk ? ma.used() - at : chunk;
        // Skips a chunk of 4096 bytes that neither side changed, so only chunks with a change are
        // walked byte by byte. The last chunk may be shorter: 10000 bytes used give 4096, 4096 and
        // 1808.
        if (memcmp(ma.base() + at, va.data() + at, n) == 0 && memcmp(mb.base() + at, vb.data() + at, n) == 0) continue;
        for (size_t i = at; i < at + n; ++i) {
            const uint8_t a0 = va[i], a1 = ma.base()[i], b0 = vb[i], b1 = mb.base()[i];
            if (a0 == a1 && b0 == b1) continue;
            // The views take over the new bytes before the change is judged, so a change that is
            // tolerated or reported here isn't seen again by the next comparison.
            va[i] = a1;
            vb[i] = b1;
            if (ma.isCursor(i)) continue;
            // A change passes only if the sides agreed before and agree now: 00 to 05 on both is
            // fine, 00 to 05 against 00 to 06 is reported. Where they differed before, any change
            // is reported, even one that makes them equal.
            if (a0 == b0 && a1 == b1) continue;
            char text[96];
            snprintf(text, sizeof text, ": direct %02x -> %02x, traced %02x -> %02x", a0, a1, b0, b1);
            return "the caller's " + ma.labelAt(i) + text;
        }
    }
    return "";
}

// Returns the first difference found, or an empty string. The order matters: compareBlock()
// establishes the equal error code and bind count that compareAnswers() relies on, and that in
// turn accepts the address pairs the loop below needs.
std::string Comparison::compare(const RequestSpec& request) {
    if (direct_.returned != traced_.returned)
        return differs("the entry's return value", std::to_string(direct_.returned), std::to_string(traced_.returned));
    if (direct_.lastError != traced_.lastError)
        return differs("GetLastError()", std::to_string(direct_.lastError), std::to_string(traced_.lastError));
    if (direct_.errnoValue != traced_.errnoValue)
        return differs("errno", std::to_string(direct_.errnoValue), std::to_string(traced_.errnoValue));
    std::string d = compareBlock(request);
    if (d.empty()) d = compareAnswers(request);
    if (!d.empty()) return d;
    for (const BlockField& f : kFields) {
        if (f.kind != BlockField::Address) continue;
        const uint32_t wa = word(direct_.block, f.offset), wb = word(traced_.block, f.offset);
        if (!corresponds(wa, wb)) {
            char text[96];
            // Shown both as a signed number and in hex, because a field such as resultValue can
            // hold either a count or an address.
            snprintf(text, sizeof text, " differs: direct %ld (%08x), traced %ld (%08x)", long(int32_t(wa)), wa,
                     long(int32_t(wb)), wb);
            return f.name + std::string(text);
        }
    }
    d = compareCallerMemory();
    if (!d.empty()) return d;
    const LONG ca = direct_.openConnections(), cb = traced_.openConnections();
    if (ca != cb) return differs("the driver's open connections", std::to_string(ca), std::to_string(cb));
    return "";
}
