// A seeded generator of call blocks as the runtime may hand them to a
// driver: every request code from -1 to 300 and every combination of the
// settings in turn (and settings of any value now and then), null and
// valid pointers in every field the driver reads for the request, texts from
// empty to 64 KiB, lists of none to hundreds of items with random types,
// null items and indicators, bind arrays, negative counts; and pointers into
// a zone no one may touch in the fields the driver must not read. Layouts
// stay within what the runtime guarantees: texts are NUL-terminated (the
// inline DBMS value within its 128 bytes), list nodes and items are valid
// memory or null, a list's walk reaches its tail or a null next, and the bind
// array has bindCount entries when that count is positive. The result fields
// hold what a runtime leaves there, noise or what the previous request left;
// the driver answers addresses (result columns, bind entries, a blob, a
// syntax) only for a request that succeeds.
#pragma once
#include <stdint.h>

#include <vector>

#include "testbed/support/driver_fakes.h"
#include "testbed/support/rng.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/fuzz/arena.h"

// What the real driver answers to one request. A request that fails
// answers no address: resultValue keeps the number the caller left there,
// and the columns and bind entries of a select are answered only when it
// succeeds.
struct FuzzAnswer {
    int32_t errorCode;
    int32_t driverReturnCode;
    bool answersResult;
    int32_t resultValue;
    bool answersColumns;  // DESCRIBE, SELBIND, FETCHNEXT
    DbiList* selectColumns;
    bool answersBinds;  // GET SELECT INFO, RTFETCHNEXT
    int32_t bindCount;
    DbiBindColumn* bindArray;
    char errorText[255];
};

// One request as laid out.
struct FuzzRequest {
    int32_t command;
    bool namesScriptedDriver;           // the DBMS text a start would use names the scripted driver
    std::vector<AllowedBytes> cursors;  // of every list laid out
    FuzzAnswer answer;
};

class Generator {
public:
    Generator(uint64_t seed, Arena& arena, const ForbiddenZone& forbidden);

    TraceSettings settings();
    // A new connection: the block's bytes all noise but a fresh DBMS value,
    // an empty driverSlot and the runtime's handles.
    void layOutConnection(DbiCallBlock* block);
    // The next request on the block (a random code, or the one given).
    FuzzRequest layOutRequest(DbiCallBlock* block, bool anyCommand = true, int32_t command = 0);
    Rng& rng() { return rng_; }

private:
    enum TextLength { kAnyLength, kShortText };
    char* text(size_t length, bool atEnd = false);
    char* randomText(TextLength kind = kAnyLength);
    char* maybeText(TextLength kind = kAnyLength);
    size_t textLength(TextLength kind);
    char* parametersText();
    char* dbmsText(bool& namesScriptedDriver);
    void fillDbmsValue(char (&value)[128], bool& namesScriptedDriver);
    uint8_t* noise(size_t size, bool atEnd = false);
    void* unreadPointer();
    int32_t valueType();
    void* value(int32_t type, bool read);
    int32_t* indicator();
    int32_t chooseCommand();

    typedef void* (Generator::*Item)();
    DbiList* list(Item item);
    void* columnItem();
    void* inputItem();
    void* argumentItem();
    DbiBindColumn* bindArray(int32_t count);
    DbiConnectParms* connectParms(bool& namesScriptedDriver);
    DbiTableOwner* tableOwner();
    FuzzAnswer answer(int32_t command);

    Rng rng_;
    Arena& arena_;
    const ForbiddenZone& forbidden_;
    bool inlineNamesScriptedDriver_;
    int32_t nextCode_;
    uint32_t nextSettings_;
    std::vector<AllowedBytes> cursors_;
};
