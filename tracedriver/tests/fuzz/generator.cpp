// The call block generator: random layouts of the block and of the records
// hanging off it, request by request, with the fields each request code
// makes the driver read laid out as valid memory or null, and all others
// left pointing anywhere, into the forbidden zone included.
#include "tracedriver/tests/fuzz/generator.h"

#include <string.h>

#include "testbed/qvvm90/qvvm90_test.h"

namespace {

// Request codes whose records read something beyond the code itself.
const int32_t kInteresting[] = {1,   2,   3,   8,   9,   21,  22,  23,  25,  26,  38,  52,  53,
                                54,  55,  56,  61,  64,  67,  70,  75,  76,  84,  88,  111, 113,
                                116, 120, 121, 219, 224, 229, 241, 243, 244, 248, 277, 278};

// A plain scan of the list; a code that is not in it gives false, so a type outside the two lists
// below counts as one whose value the driver must not read.
bool among(int32_t code, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes)
        if (c == code) return true;
    return false;
}

// Types whose value the column and bind records read, and those the input
// values read.
bool columnReadsValue(int32_t type) { return among(type, {1, 2, 14, 4, 5, 20, 22, 6, 19, 7, 8, 9}); }
bool inputReadsValue(int32_t type) { return among(type, {2, 3, 4}); }

// parametersText() joins these with nothing between them, so keys meet unclosed quotes, stray
// braces and lone separators. Keys appear in more than one letter case, and the two tokens of high
// bytes can run into the token that follows them.
const char* const kParameterTokens[] = {
    "PWD=",   "pwd=", "PassWord=", "UID=", "DSN=",           "'", "\"", "{", "}", "}}", "''", ";", ",", " ", "abc",
    "s3cret", "=",    "\x83\x5C",  "\x81", "ConnectString=", "x"};

}  // namespace

// The code counter starts at -1 because chooseCommand() runs from there to 300. The inline name
// flag holds no meaning until layOutConnection() sets it, so that call comes before the first
// layOutRequest().
Generator::Generator(uint64_t seed, Arena& arena, const ForbiddenZone& forbidden)
    : rng_(seed),
      arena_(arena),
      forbidden_(forbidden),
      inlineNamesScriptedDriver_(false),
      nextCode_(-1),
      nextSettings_(0) {}

// ---- texts ----

size_t Generator::textLength(TextLength kind) {
    // Of a hundred texts about 10 are empty, 45 have 1 to 16 bytes, 35 have 17 to 316, 8 have 317
    // to 4316 and 2 reach up to 65535. For kShortText the last three groups fall together, so 316
    // is its longest.
    uint32_t r = rng_.below(100);
    if (r < 10) return 0;
    if (r < 55) return 1 + rng_.below(16);
    if (kind == kShortText || r < 90) return 17 + rng_.below(300);
    if (r < 98) return 317 + rng_.below(4000);
    return 4317 + rng_.below(65536 - 4317);
}

// A NUL-terminated text of that many bytes, none of them NUL, CR or LF, in
// one of three styles: printable, any byte, or double-byte pairs (with now
// and then a lead byte left alone).
char* Generator::text(size_t length, bool atEnd) {
    // One byte more than the length is taken for the NUL, so a text of length 0 still has a byte
    // of its own.
    char* t = reinterpret_cast<char*>(arena_.take(length + 1, atEnd));
    const uint32_t style = rng_.below(3);
    for (size_t i = 0; i < length; ++i) {
        uint8_t c;
        if (style == 0) {
            c = (uint8_t)(0x20 + rng_.below(0x5F));
        } else if (style == 1) {
            c = (uint8_t)(1 + rng_.below(255));
        } else if (i + 1 < length && rng_.chance(60)) {
            // The lead byte, 81 to 9F or E0 to FC, is stored here and the index moved on; the
            // shared store at the end of the loop then writes the second byte, 40 to FC. The test
            // of i + 1 against length keeps both in front of the terminator.
            t[i++] = (char)(rng_.chance(80) ? 0x81 + rng_.below(0x1F) : 0xE0 + rng_.below(0x1D));
            c = (uint8_t)(0x40 + rng_.below(0xBD));
        } else {
            c = (uint8_t)(rng_.chance(20) ? 0x81 + rng_.below(0x1F) : 0x20 + rng_.below(0x5F));
        }
        // Just the any-byte style can yield these two. They must go because checkLines() in
        // block_fuzz.cpp takes each CR or LF in the trace for the driver's own line break, and
        // would report a fault for a text that merely contained one.
        if (c == '\r' || c == '\n') c = ' ';
        t[i] = (char)c;
    }
    t[length] = 0;
    return t;
}

char* Generator::randomText(TextLength kind) { return text(textLength(kind), rng_.chance(4)); }

char* Generator::maybeText(TextLength kind) { return rng_.chance(15) ? nullptr : randomText(kind); }

// DBMS parameters: keys, quotes, braces and delimiters, in any order.
char* Generator::parametersText() {
    // The first pass picks 1 to 40 tokens and adds up their lengths, the second copies them. The
    // buffer is thus exactly as long as the joined text and its NUL.
    std::vector<const char*> tokens(1 + rng_.below(40));
    size_t length = 0;
    for (const char*& token : tokens) {
        token = kParameterTokens[rng_.below(sizeof kParameterTokens / sizeof kParameterTokens[0])];
        length += strlen(token);
    }
    char* t = reinterpret_cast<char*>(arena_.take(length + 1, rng_.chance(4)));
    char* at = t;
    for (const char* token : tokens) {
        memcpy(at, token, strlen(token));
        at += strlen(token);
    }
    *at = 0;
    return t;
}

// A DBMS value in one of the forms a traced connection may have; tells
// whether the real DBMS name in it is the scripted driver's.
void Generator::fillDbmsValue(char (&value)[128], bool& names) {
    // The whole field is filled with noise first, so the bytes behind the NUL of a short value are
    // random and a reader that goes on past it meets garbage rather than zeros.
    for (char& c : value) c = (char)rng_.next();
    char word[24];
    size_t wordLength = 1 + rng_.below(20);
    // Characters 21 to 7E hold no blank, so this stays a single word and the forms below alone
    // decide where the blanks stand.
    for (size_t i = 0; i < wordLength; ++i) word[i] = (char)(0x21 + rng_.below(0x5E));
    word[wordLength] = 0;
    std::string text;
    const std::string blanks(1 + rng_.below(5), ' ');
    const uint32_t form = rng_.below(12);
    if (form < 6) {
        text = "TRACE SCRIPT";
    } else if (form == 6) {
        text = word + blanks + (rng_.chance(50) ? "SCRIPT" : "script");
    } else if (form == 7) {
        text = " SCRIPT";
    } else if (form == 8) {
        text = rng_.chance(50) ? std::string(word) : word + blanks;  // no name behind the word
    } else if (form == 9) {
        text = "";
    } else if (form == 10) {
        text = word + std::string(" SCRIPT extra words");
    } else {
        // A name of random bytes that no module answers to.
        text = word + std::string(" Z");
        for (size_t n = rng_.below(100); n > 0; --n) {
            char c = (char)(1 + rng_.below(255));
            text += (c == '\r' || c == '\n') ? '_' : c;
        }
    }
    // Forms 0 to 7 are expected to reach the scripted driver, the empty first word of form 7
    // included. Form 10 is not, although SCRIPT stands in it: the words behind it count as part of
    // the name. runRequest() judges each start by this flag, so a new form must be placed on the
    // right side of the 8.
    names = form < 8;
    // The longest value is form 11: a word of 20, the 2 bytes of " Z" and 99 random ones make 121,
    // and 122 with the NUL, which fits the 128. Longer parts would need this sum done again.
    memcpy(value, text.c_str(), text.size() + 1);
}

char* Generator::dbmsText(bool& names) {
    if (rng_.chance(10)) {
        names = false;
        return nullptr;
    }
    char value[128];
    fillDbmsValue(value, names);
    if (rng_.chance(8)) {
        // A name far too long for the failure message to hold.
        names = false;
        return text(300 + rng_.below(3000), rng_.chance(4));
    }
    // Only the text and its NUL are copied, not the noise behind it, so the allocation ends where
    // the value ends.
    size_t length = strlen(value);
    char* t = reinterpret_cast<char*>(arena_.take(length + 1, rng_.chance(4)));
    memcpy(t, value, length + 1);
    return t;
}

// ---- values ----

uint8_t* Generator::noise(size_t size, bool atEnd) {
    // Record builders start from this and then set the fields that matter, so a field they leave
    // alone holds random bits instead of a tidy zero.
    uint8_t* p = arena_.take(size, atEnd);
    for (size_t i = 0; i < size; ++i) p[i] = (uint8_t)rng_.next();
    return p;
}

// What a field the driver must not read may hold: anything.
void* Generator::unreadPointer() {
    // Four in ten point into the forbidden zone, three are null, two are a real text and one is a
    // random number used as an address.
    uint32_t r = rng_.below(10);
    if (r < 4) return forbidden_.at(rng_.next());
    if (r < 7) return nullptr;
    if (r < 9) return randomText(kShortText);
    return reinterpret_cast<void*>((uintptr_t)rng_.next());
}

int32_t Generator::valueType() {
    // Seven in ten are 0 to 23, two are drawn from -3 to 40 to cross both ends of that range, and
    // one is any 32-bit number.
    uint32_t r = rng_.below(10);
    if (r < 7) return (int32_t)rng_.below(24);
    if (r < 9) return rng_.range(-3, 40);
    return (int32_t)rng_.next();
}

// The read argument is the caller's statement that the driver will follow this pointer. If it is
// false the pointer may lead into the forbidden zone, so a caller that passes false for a value
// the driver does read causes a false alarm. Null is possible in both cases.
void* Generator::value(int32_t type, bool read) {
    if (rng_.chance(8)) return nullptr;
    if (!read) return rng_.chance(60) ? forbidden_.at(rng_.next()) : noise(1 + rng_.below(16));
    const bool atEnd = rng_.chance(4);
    // Each type gets just the bytes its value takes, for instance 2 for DBI_TYPE_INT and 4 for
    // DBI_TYPE_LONG, so a read of the wrong width leaves the allocation.
    switch (type) {
        case DBI_TYPE_CHAR:
        case DBI_TYPE_VCHAR:
        case DBI_TYPE_LONGSTRING: return text(textLength(kShortText), atEnd);
        case DBI_TYPE_LONG:
        case DBI_TYPE_ULONG:
        case DBI_TYPE_LONG2: return noise(4, atEnd);
        case DBI_TYPE_INT:
        case DBI_TYPE_UINT: return noise(2, atEnd);
        case DBI_TYPE_DATE:
        case DBI_TYPE_TIME:
        case DBI_TYPE_DATETIME: return noise(sizeof(DbiDateTime), atEnd);
        case DBI_TYPE_DECIMAL: {
            uint8_t* d = noise(DBI_DECIMAL_SIZE, atEnd);
            // The other four in ten keep their random bytes, so the driver also meets decimals
            // that no conversion produced.
            if (rng_.chance(60)) rtTestMakeDecimal(d, (int64_t)rng_.next64(), rng_.range(0, 18));
            return d;
        }
        case DBI_TYPE_FLOAT: return noise(8, atEnd);  // any bits: infinities and NaNs too
        default: return noise(16, atEnd);
    }
}

int32_t* Generator::indicator() {
    // No indicator at all is the commonest case and means that the value is shown. Of the fixed
    // kinds, -3 lies just past the -1 and -2 that columnItem() and bindArray() take as hiding the
    // value.
    if (rng_.chance(50)) return nullptr;
    int32_t* p = reinterpret_cast<int32_t*>(arena_.take(4, rng_.chance(4)));
    const int32_t kinds[] = {DBI_INDICATOR_NULL, DBI_INDICATOR_BAD_CONVERSION, 0, 1, -3};
    *p = rng_.chance(80) ? kinds[rng_.below(5)] : (int32_t)rng_.next();
    return p;
}

// ---- lists and records ----

DbiList* Generator::list(Item item) {
    // Besides the null list, one in ten is empty, half have 1 to 5 nodes, three in ten 6 to 40,
    // and the rest 41 to 400.
    if (rng_.chance(8)) return nullptr;
    DbiList* l = reinterpret_cast<DbiList*>(noise(sizeof(DbiList), rng_.chance(4)));
    uint32_t r = rng_.below(100);
    size_t n = r < 10 ? 0 : r < 60 ? 1 + rng_.below(5) : r < 90 ? 6 + rng_.below(35) : 41 + rng_.below(360);
    std::vector<DbiListNode*> nodes(n);
    for (DbiListNode*& node : nodes) {
        node = reinterpret_cast<DbiListNode*>(noise(sizeof(DbiListNode), rng_.chance(2)));
        node->item = rng_.chance(3) ? nullptr : (this->*item)();
    }
    // The last node is left out here, since what follows the tail is chosen separately below. With
    // n at 0 the sum i + 1 keeps the test from wrapping round, as n - 1 would.
    for (size_t i = 0; i + 1 < n; ++i) nodes[i]->next = nodes[i + 1];
    l->head = n != 0 ? nodes[0] : nullptr;
    l->tail = n != 0 ? nodes[n - 1] : nullptr;
    if (n != 0) {
        // Behind the tail: nothing, the head (a walk that went on would
        // never end) or any node.
        uint32_t behind = rng_.below(3);
        nodes[n - 1]->next = behind == 0 ? nullptr : behind == 1 ? nodes[0] : nodes[rng_.below((uint32_t)n)];
        // A tail that belongs to no node of the list. This is limited to lists that end in a null
        // next, because a walk that stops at the tail would not meet it and needs the null to
        // finish.
        if (behind == 0 && n > 1 && rng_.chance(5))
            l->tail = reinterpret_cast<DbiListNode*>(noise(sizeof(DbiListNode)));
    }
    // The tail and the count stay as they were, so the list claims nodes that cannot be reached
    // from its head.
    if (n != 0 && rng_.chance(3)) l->head = nullptr;
    // The old cursor points into the forbidden zone, so the driver has to set it before it follows
    // it.
    l->cursor = static_cast<DbiListNode*>(forbidden_.at(rng_.next()));
    r = rng_.below(10);
    // Eight in ten counts are true, one is 0 and one is any number, so neither the length of a
    // walk nor the size of a buffer can rest on it.
    l->count = r < 8 ? (int32_t)n : r < 9 ? 0 : (int32_t)rng_.next();
    // The cursor is the one field of the list the driver may write. Its place is noted here, and
    // checkArena() leaves it out when it compares the arena with its snapshot.
    cursors_.push_back({&l->cursor, sizeof l->cursor});
    return l;
}

void* Generator::columnItem() {
    DbiColumnDesc* c = reinterpret_cast<DbiColumnDesc*>(noise(sizeof(DbiColumnDesc), rng_.chance(4)));
    c->name = maybeText(kShortText);
    c->dsnType = maybeText(kShortText);
    c->valueType = valueType();
    c->indicator = indicator();
    // The indicator has to be made before the value, because it decides whether the value is read.
    // A type 4 column with indicator -1 may have a value in the forbidden zone; with indicator -3
    // or none the value must be readable or null.
    const bool shown = c->indicator == nullptr || (*c->indicator != -1 && *c->indicator != -2);
    c->value = value(c->valueType, shown && columnReadsValue(c->valueType));
    if (rng_.chance(30)) c->objectId = 0;
    return c;
}

void* Generator::inputItem() {
    size_t idLength = rng_.chance(5) ? 200 + rng_.below(4000) : rng_.below(40);
    const size_t fixed = offsetof(DbiInputParm, id);
    const bool atEnd = rng_.chance(4);
    // The id is the tail of the record, so the allocation is the fixed part, the id and its NUL.
    // An id of 10 bytes gives fixed + 11, and nothing lies behind it that belongs to the record.
    uint8_t* bytes = arena_.take(fixed + idLength + 1, atEnd);
    for (size_t i = 0; i < fixed; ++i) bytes[i] = (uint8_t)rng_.next();
    DbiInputParm* p = reinterpret_cast<DbiInputParm*>(bytes);
    char* id = text(idLength);
    memcpy(p->id, id, idLength + 1);
    p->valueType = valueType();
    uint32_t r = rng_.below(4);
    p->nullFlag = r == 0 ? -1 : r == 1 ? (int32_t)rng_.next() : 0;
    // Any negative flag hides the value, not just -1, so the random flags of the case above count
    // as null about half the time.
    p->value = value(p->valueType, p->nullFlag >= 0 && inputReadsValue(p->valueType));
    return p;
}

void* Generator::argumentItem() {
    DbiProcArg* a = reinterpret_cast<DbiProcArg*>(noise(sizeof(DbiProcArg), rng_.chance(4)));
    a->valueType = valueType();
    // Noise is hardly ever zero, so without these two lines nearly every argument would be an
    // array passed by reference.
    if (rng_.chance(50)) a->byReference = 0;
    if (rng_.chance(50)) a->isArray = 0;
    return a;
}

DbiBindColumn* Generator::bindArray(int32_t count) {
    // With no entries to read the pointer itself must not be followed, so it may be null or lead
    // anywhere.
    if (count <= 0) return rng_.chance(50) ? nullptr : static_cast<DbiBindColumn*>(unreadPointer());
    DbiBindColumn* entries =
        reinterpret_cast<DbiBindColumn*>(noise(sizeof(DbiBindColumn) * (size_t)count, rng_.chance(4)));
    for (int32_t i = 0; i < count; ++i) {
        DbiBindColumn& e = entries[i];
        e.valueType = valueType();
        e.indicator = indicator();
        // The same rule as in columnItem(): -1 and -2 hide the value, and a hidden value may point
        // into the forbidden zone.
        const bool shown = e.indicator == nullptr || (*e.indicator != -1 && *e.indicator != -2);
        e.value = value(e.valueType, shown && columnReadsValue(e.valueType));
    }
    return entries;
}

DbiConnectParms* Generator::connectParms(bool& names) {
    // The inline DBMS value of the block counts unless the record brings one of its own. With
    // "TRACE SCRIPT" inline, a null record, a null dbms or an empty one leaves this true, while a
    // dbms of "x SCRIPT extra words" makes it false.
    names = inlineNamesScriptedDriver_;
    if (rng_.chance(8)) return nullptr;
    DbiConnectParms* p = reinterpret_cast<DbiConnectParms*>(noise(sizeof(DbiConnectParms), rng_.chance(4)));
    bool own = false;
    p->dbms = dbmsText(own);
    if (p->dbms != nullptr && p->dbms[0] != 0) names = own;  // else the inline value is used
    p->serverName = maybeText();
    p->logId = maybeText();
    p->database = maybeText();
    p->userId = maybeText();
    p->lock = maybeText();
    p->dbParm = rng_.chance(60) ? parametersText() : maybeText();
    return p;
}

DbiTableOwner* Generator::tableOwner() {
    if (rng_.chance(8)) return nullptr;
    size_t ownerLength = textLength(kShortText);
    const size_t fixed = offsetof(DbiTableOwner, ownerName);
    // The owner name follows the fixed part at its real length, so the record ends with the
    // owner's NUL.
    DbiTableOwner* t = reinterpret_cast<DbiTableOwner*>(noise(fixed + ownerLength + 1, rng_.chance(4)));
    // The table name ends inside its 258 bytes, or fills them all.
    size_t tableLength = rng_.chance(5) ? fixed : rng_.below((uint32_t)fixed);
    char* name = text(tableLength);
    memcpy(t->tableName, name, tableLength);
    // A table name of full length gets no NUL, and the owner name follows it directly. A driver
    // that looked for the end of the text without a limit would run on into the owner. Shorter
    // names have at most 257 bytes, which leaves room for the terminator.
    if (tableLength < fixed) t->tableName[tableLength] = 0;
    char* owner = text(ownerLength);
    memcpy(t->ownerName, owner, ownerLength + 1);
    return t;
}

// ---- the block ----

// The 64 combinations of LEVEL 0 to 7 and the three flags in turn, and
// every fifth connection values of any size.
TraceSettings Generator::settings() {
    TraceSettings s;
    // This branch does not advance the counter, so the random settings skip none of the
    // combinations below.
    if (rng_.chance(20)) {
        s.level = rng_.chance(50) ? (int32_t)rng_.below(8) : (int32_t)rng_.next();
        int32_t* flags[] = {&s.showBindings, &s.timing, &s.showDbiNames, &s.timeStamps};
        for (int32_t* f : flags) *f = rng_.chance(50) ? (int32_t)rng_.below(2) : (int32_t)rng_.next();
        return s;
    }
    // Seven bits of the counter make 128 combinations: three for the level and one for each of
    // four flags. Number 77, which is 64 + 8 + 5, gives level 5 with showBindings and timeStamps
    // on and the other two off.
    const uint32_t combination = nextSettings_++ % 128;
    s.level = (int32_t)(combination & 7);
    s.showBindings = (int32_t)((combination >> 3) & 1);
    s.timing = (int32_t)((combination >> 4) & 1);
    s.showDbiNames = (int32_t)((combination >> 5) & 1);
    s.timeStamps = (int32_t)((combination >> 6) & 1);
    return s;
}

void Generator::layOutConnection(DbiCallBlock* block) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block);
    for (size_t i = 0; i < sizeof *block; ++i) bytes[i] = (uint8_t)rng_.next();
    // The flag set here lasts for the whole connection: each request starts from it, and
    // layOutRequest() does not lay out dbmsName again.
    fillDbmsValue(block->dbmsName, inlineNamesScriptedDriver_);
    // A null slot means that no session is running. runRequest() then expects the next request
    // either to start one or to report the failure in the block.
    block->driverSlot = nullptr;
}

// Every code from -1 to 300 in turn, or one whose records read more.
int32_t Generator::chooseCommand() {
    // The counter goes on from one connection to the next, so a long enough run sends each of the
    // 302 codes, whatever the length of its connections.
    if (rng_.chance(40)) {
        const int32_t code = nextCode_;
        nextCode_ = nextCode_ == 300 ? -1 : nextCode_ + 1;
        return code;
    }
    int32_t code = kInteresting[rng_.below(sizeof kInteresting / sizeof kInteresting[0])];
    // Most shutdowns drawn from the table become commits, otherwise many sessions would end after
    // a few requests. The codes taken in turn are not changed.
    if (code == DBI_SHUTDOWN_INTERFACE && rng_.chance(70)) code = DBI_COMMIT;
    return code;
}

FuzzAnswer Generator::answer(int32_t command) {
    FuzzAnswer a = {};
    a.errorCode = rng_.chance(65) ? 0 : rng_.chance(50) ? rng_.range(-5, 200) : (int32_t)rng_.next();
    // Success is judged by the value and not by the draw, since the small range -5 to 200 can give
    // 0 as well.
    const bool succeeded = a.errorCode == 0;
    a.driverReturnCode = rng_.chance(50) ? 0 : (int32_t)rng_.next();
    uint32_t r = rng_.below(20);
    if (r == 0) {
        a.errorText[0] = 0;
    } else if (r == 1) {
        // The text is as long as the field, so its NUL falls outside the bytes copied and the
        // field is left without one.
        char* t = text(sizeof a.errorText);  // every byte of the field, no NUL
        memcpy(a.errorText, t, sizeof a.errorText);
    } else {
        // At most one less than the size of the field, so the copy of n + 1 bytes takes the NUL
        // along and still fits.
        size_t n = rng_.below(sizeof a.errorText);
        char* t = text(n);
        memcpy(a.errorText, t, n + 1);
    }
    // A number, now and then even after a failure; an address only after a success.
    a.answersResult = succeeded || rng_.chance(30);
    a.resultValue = (int32_t)rng_.next();
    // For these two codes the result is an address the driver follows, so it is given only after a
    // success, as null or as readable memory. The casts carry a whole address only where pointers
    // have 32 bits.
    if (command == DBI_READ_BLOB || command == DBI_OUTERJOIN_SYNTAX) {
        a.answersResult = succeeded;
        a.resultValue = command == DBI_OUTERJOIN_SYNTAX ? (int32_t)(uintptr_t)maybeText(kShortText)
                        : rng_.chance(20)               ? 0
                                                        : (int32_t)(uintptr_t)noise(4, rng_.chance(4));
    }
    // After a failure the flag stays false and realDriver() leaves selectColumns as it was laid
    // out, most often a pointer that must not be followed.
    if (succeeded && (command == DBI_DESCRIBE || command == DBI_SELBIND || command == DBI_FETCHNEXT)) {
        a.answersColumns = true;
        a.selectColumns = list(&Generator::columnItem);
    }
    if (succeeded && (command == DBI_GET_SELECT_INFO || command == DBI_RTFETCHNEXT)) {
        a.answersBinds = true;
        uint32_t r = rng_.below(10);
        // Two in ten counts are zero or negative, seven are 1 to 12 and one is 13 to 300. The
        // array is then made for exactly that count.
        a.bindCount = r < 2 ? rng_.range(-5, 0) : r < 9 ? rng_.range(1, 12) : rng_.range(13, 300);
        a.bindArray = bindArray(a.bindCount);
    }
    return a;
}

FuzzRequest Generator::layOutRequest(DbiCallBlock* b, bool anyCommand, int32_t command) {
    // The places noted for the last request lie in an arena that runRequest() has reset since, so
    // they must not excuse changes in this one.
    cursors_.clear();
    FuzzRequest request;
    request.command = anyCommand ? chooseCommand() : command;
    request.namesScriptedDriver = inlineNamesScriptedDriver_;
    const int32_t c = request.command;

    // Every field first as a field the driver must not read.
    char** texts[] = {&b->logId,  &b->serverName, &b->databaseName, &b->userId,   &b->lockValue,
                      &b->dbParm, &b->columnName, &b->tableName,    &b->ownerName};
    // Wild pointers come first and the switch replaces those that this code makes the driver read.
    // A case that forgets a field the driver reads shows up as a crash, and one that lays out too
    // much hides a wrong read.
    for (char** t : texts) *t = static_cast<char*>(unreadPointer());
    b->requestText = unreadPointer();
    b->requestData = unreadPointer();
    // The results: noise, or what the previous request left there (pointers
    // into records that are gone by now among them).
    if (rng_.chance(70)) {
        b->selectColumns = static_cast<DbiList*>(unreadPointer());
        b->bindCount = rng_.chance(50) ? rng_.range(-3, 3) : (int32_t)rng_.next();
        b->bindArray = static_cast<DbiBindColumn*>(unreadPointer());
        b->errorCode = (int32_t)rng_.next();
        b->driverReturnCode = (int32_t)rng_.next();
        b->resultValue = rng_.chance(50) ? rng_.range(0, 1000) : (int32_t)rng_.next();
        for (char& ch : b->errorText) ch = (char)rng_.next();
    }

    // Then what this request makes the driver read.
    switch (c) {
        case DBI_CONNECT:
            for (char** t : texts) *t = maybeText();
            // The loop has given dbParm a plain text already; this replaces it, mostly with one
            // made of parameter tokens.
            b->dbParm = rng_.chance(60) ? parametersText() : maybeText();
            break;
        case DBI_TABLE_INFO:
        case DBI_COLUMNS_INFO:
        case DBI_COMPLETE_TABLE_INFO:
        case DBI_UNIQUE_KEY:
            b->requestText = maybeText();
            b->ownerName = maybeText();
            b->userId = maybeText();
            break;
        case DBI_COMPILE:
        case DBI_PREPARE:
        case DBI_PROC_PREPARE:
        case DBI_PARSE:
        case DBI_RUNTIME_EXECUTE:
        case DBI_PREPARE_FOR_INPUT_PARMS: b->requestText = maybeText(); break;
        case DBI_PREPARE_WITHPARM:
        case DBI_BIND_FOR_INPUT_PARMS:
            b->requestText = maybeText();
            b->requestData = list(&Generator::inputItem);
            break;
        case DBI_COLUMN_INFO:
            if (rng_.chance(90)) {
                DbiNameRef* ref = reinterpret_cast<DbiNameRef*>(noise(sizeof(DbiNameRef), rng_.chance(4)));
                ref->name = maybeText();
                b->requestData = ref;
            } else {
                b->requestData = nullptr;
            }
            break;
        // Passed by reference: the record may carry its own DBMS value and so change whether this
        // request can start a session. No other case touches the flag.
        case DBI_DIALOG_CONNECT: b->requestData = connectParms(request.namesScriptedDriver); break;
        case DBI_CHECK_TABLE: {
            // Here requestData holds the table and owner, while requestText, in spite of its name,
            // points to a record with a name pointer in it.
            b->requestData = tableOwner();
            DbiNameRef* ref = nullptr;
            if (rng_.chance(90)) {
                ref = reinterpret_cast<DbiNameRef*>(noise(sizeof(DbiNameRef), rng_.chance(4)));
                ref->name = maybeText(kShortText);
            }
            b->requestText = ref;
            break;
        }
        case DBI_READ_BLOB:
        case DBI_WRITE_BLOB:
            b->columnName = maybeText(kShortText);
            b->tableName = maybeText(kShortText);
            b->requestText = maybeText();
            // A write has 4 readable bytes or null here. For a read the field stays wild, as the 4
            // bytes come back through resultValue, which answer() fills.
            b->requestData =
                c == DBI_WRITE_BLOB ? (rng_.chance(20) ? nullptr : noise(4, rng_.chance(4))) : unreadPointer();
            break;
        case DBI_DEBUG_MESSAGE: b->requestData = maybeText(); break;
        case DBI_RPC_EXECUTE:
            b->columnName = maybeText(kShortText);
            b->requestData = list(&Generator::argumentItem);
            break;
        case DBI_BIND_SELECT_BUFFER: {
            uint32_t r = rng_.below(10);
            b->bindCount = r < 2 ? rng_.range(-5, 0) : r < 9 ? rng_.range(1, 12) : rng_.range(13, 300);
            b->bindArray = bindArray(b->bindCount);
            break;
        }
        case DBI_OUTERJOIN_SYNTAX:
            if (rng_.chance(85)) {
                DbiSyntaxRef* ref = reinterpret_cast<DbiSyntaxRef*>(noise(sizeof(DbiSyntaxRef), rng_.chance(4)));
                ref->syntax = maybeText(kShortText);
                b->requestText = ref;
            } else {
                b->requestText = nullptr;
            }
            break;
        // Other codes keep every pointer as unreadPointer() left it; a DBI_COMMIT, for instance,
        // must be traced without following one of them.
        default: break;
    }
    // The answer is laid out now, before runRequest() takes its snapshot of the arena, so its
    // records are guarded like those of the request.
    request.answer = answer(c);
    // This has to follow answer(), which may build a column list and note the place of one more
    // cursor. Copied earlier, the list would lack it and the driver's walk over the answer would
    // be reported as a fault.
    request.cursors = cursors_;
    b->command = c;
    return request;
}
