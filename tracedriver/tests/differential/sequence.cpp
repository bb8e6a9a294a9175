// The differential test's request sequence: the schema every round starts
// with, the statements and catalog names the requests use (with failing
// ones among them), the flows and the single requests, and the one-line
// description of a request for reports.
#include "tracedriver/tests/differential/sequence.h"

#include <stdio.h>
#include <string.h>

#include "testbed/qvvm90/qvvm90_test.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/records/commands.h"

// Requests refer to these by index: describe() looks dbParm up here unless it is
// kOwnConnectString, which stands for the side's own connect string. A new entry is drawn by
// connect() and dialogConnect() without further change, since they take kBadParameterCount as
// their bound.
const char* const kBadParameters[] = {
    "",
    "Timeout=5",
    "ConnectString=''",
    "ConnectString='DRIVER=NoSuchDriver;UID=ann;PWD=s3cret'",
    "ConnectString='DRIVER=SQLite3;Database=/no/such/folder/x.db;NoCreat=1'",
};
const int kBadParameterCount = int(sizeof kBadParameters / sizeof kBadParameters[0]);

// any() draws from this list with equal chance, and sent() keeps these codes out of the random
// ones of unanswered(). A run of 2000 requests or more fails when one entry was never sent, so a
// code added here must be one the generator really returns. It also needs a case in any() if its
// request carries fields, because the default there sends the bare code.
const int32_t kAnsweredCodes[] = {
    DBI_CONNECT,
    DBI_DIALOG_CONNECT,
    DBI_DISCONNECT,
    DBI_SHUTDOWN_INTERFACE,
    DBI_TABLE_INFO,
    DBI_COLUMNS_INFO,
    DBI_CHECK_TABLE,
    DBI_UNIQUE_KEY,
    DBI_PREPARE,
    DBI_COMPILE,
    DBI_PARSE,
    DBI_PROC_PREPARE,
    DBI_PREPARE_FOR_INPUT_PARMS,
    DBI_PREPARE_WITHPARM,
    DBI_BIND_FOR_INPUT_PARMS,
    DBI_DESCRIBE,
    DBI_GET_SELECT_ITEMS,
    DBI_EXECUTE,
    DBI_EXEC_FOR_INPUT_PARMS,
    DBI_RUNTIME_EXECUTE,
    DBI_FETCHNEXT,
    DBI_GET_SELECT_INFO,
    DBI_BIND_SELECT_BUFFER,
    DBI_RTFETCHNEXT,
    DBI_CANCEL,
    DBI_GET_AFFECTED_ROWS,
    DBI_START_TRAN,
    DBI_COMMIT,
    DBI_ROLLBACK,
    DBI_RPC_EXECUTE,
    DBI_READ_BLOB,
    DBI_WRITE_BLOB,
};
const int kAnsweredCodeCount = int(sizeof kAnsweredCodes / sizeof kAnsweredCodes[0]);

namespace {

// ---- the database ----

// Every round's schema and rows; nothing in them depends on the time or on
// chance, so the two databases stay equal.
const char* const kSchema[] = {
    "CREATE TABLE t (id integer PRIMARY KEY, name varchar(20), code char(5), qty smallint, amount decimal(10,2), "
    "ratio double, born date, at time, stamp timestamp, data blob, big bigint, note text)",
    "INSERT INTO t VALUES (1, 'ann', 'NORTH', 3, 129.90, 0.5, '2026-03-02', '14:05:09', '2026-03-02 14:05:09.123456', "
    "x'41420043', 12345678901, 'gift wrap')",
    "INSERT INTO t (id, name) VALUES (2, 'bob')",
    "INSERT INTO t VALUES (3, 'cleo', 'EAST', 'many', '1.2.3', 'x', '2026-13-01', '25:00:00', 'infinity', x'', 'big', "
    "'\x83\x5C\x83\x41\x95\x5C')",
    "INSERT INTO t VALUES (4, 'dora', 'WEST', -2, -4.50, 1e300, '1999-12-31', '00:00:00', '1999-12-31 23:59:59', "
    "zeroblob(5000), -1, replace(hex(zeroblob(3000)), '00', 'ab'))",
    "CREATE TABLE b (id integer PRIMARY KEY, body blob, label varchar(10))",
    "INSERT INTO b VALUES (1, x'00FF7F80', 'one'), (2, NULL, 'none'), (3, zeroblob(6000), 'big'), (4, x'', 'empty')",
    "CREATE VIEW v AS SELECT name, COUNT(*) AS n, SUM(amount) AS total FROM t GROUP BY name",
    "CREATE TABLE w_x (a integer, \"b%c\" varchar(4))",
};

struct Select {
    // planBoundSelect() binds this many buffers, so the number must follow the select list and,
    // for SELECT *, the schema: a column added to t turns its 12 into 13.
    const char* text;
    int columns;  // 0: the engine refuses it
};

// Unknown tables, an unknown column and a misspelt keyword stand among the good ones, so that a
// prepare fails now and then and the requests planned after it meet a statement that was refused.
const Select kSelects[] = {
    {"SELECT * FROM t ORDER BY id", 12},
    {"SELECT id, name, code, qty, amount FROM t WHERE id > 1 ORDER BY id", 5},
    {"SELECT name, n, total FROM v ORDER BY name", 3},
    {"SELECT id, body, label FROM b ORDER BY id", 3},
    {"SELECT COUNT(*), SUM(qty), MAX(name) FROM t", 3},
    {"SELECT * FROM t WHERE 1 = 0", 12},
    {"SELECT note, stamp, born, at, ratio, big FROM t ORDER BY id DESC", 6},
    {"SELECT 'ab\x83\x5C' AS dbcs, 1.5 AS f, NULL AS nil_value", 3},
    {"SELECT a, \"b%c\" FROM w_x", 2},
    {"SELECT * FROM nosuch", 0},
    {"SELEC id FROM t", 0},
    {"SELECT nosuch FROM t", 0},
};
const size_t kSelectCount = sizeof kSelects / sizeof kSelects[0];

// Only the first params entries of types are read, one for each question mark in order; the array
// has room for eight, which the insert into t uses up.
struct Parameterized {
    const char* text;
    int params;
    int columns;  // of a select
    int32_t types[8];
};

const Parameterized kParameterized[] = {
    {"INSERT INTO t (id, name, amount, stamp, qty, ratio, data, code) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
     8,
     0,
     {DBI_TYPE_LONG, DBI_TYPE_VCHAR, DBI_TYPE_DECIMAL, DBI_TYPE_DATETIME, DBI_TYPE_INT, DBI_TYPE_FLOAT, DBI_TYPE_BLOB,
      DBI_TYPE_CHAR}},
    {"SELECT id, name FROM t WHERE id > ? AND name <> ? ORDER BY id", 2, 2, {DBI_TYPE_LONG, DBI_TYPE_VCHAR}},
    {"UPDATE b SET body = ?, label = ? WHERE id = ?", 3, 0, {DBI_TYPE_BLOB, DBI_TYPE_VCHAR, DBI_TYPE_LONG}},
    {"DELETE FROM t WHERE id = ?", 1, 0, {DBI_TYPE_LONG}},
    {"SELECT born, at, stamp FROM t WHERE born > ? OR at < ? OR stamp = ?",
     3,
     3,
     {DBI_TYPE_DATE, DBI_TYPE_TIME, DBI_TYPE_DATETIME}},
};
const size_t kParameterizedCount = sizeof kParameterized / sizeof kParameterized[0];

// Besides the tables and the view of the schema there are a name with a percent sign, an unknown
// one, one in the other case, an empty one and a two-byte character whose second byte is 0x5C, the
// backslash.
const char* const kTables[] = {"t", "b", "v", "w_x", "w%x", "nosuch", "T", "", "\x83\x5C"};
const char* const kOwners[] = {"", "main", "nobody"};

// The list has 20 entries. DBI_TYPE_TINYINT and DBI_TYPE_MONEY have no case in value() and get its
// default, 16 equal bytes.
const int32_t kValueTypes[] = {DBI_TYPE_CHAR,
                               DBI_TYPE_VCHAR,
                               DBI_TYPE_LONGSTRING,
                               DBI_TYPE_LONG,
                               DBI_TYPE_LONG2,
                               DBI_TYPE_ULONG,
                               DBI_TYPE_INT,
                               DBI_TYPE_UINT,
                               DBI_TYPE_FLOAT,
                               DBI_TYPE_FLOAT4,
                               DBI_TYPE_BIT,
                               DBI_TYPE_DECIMAL,
                               DBI_TYPE_DATE,
                               DBI_TYPE_TIME,
                               DBI_TYPE_DATETIME,
                               DBI_TYPE_BLOB,
                               DBI_TYPE_TINYINT,
                               DBI_TYPE_MONEY,
                               0,
                               99};
const size_t kValueTypeCount = sizeof kValueTypes / sizeof kValueTypes[0];

// Requests the ODBC driver does not answer, with records of the trace's own.
const int32_t kUnanswered[] = {
    DBI_OUTERJOIN_SYNTAX,    DBI_OUTERJOIN_SYNTAX,  DBI_OUTERJOIN_SYNTAX, DBI_COLUMN_INFO, DBI_DEBUG_MESSAGE,
    DBI_COMPLETE_TABLE_INFO, DBI_DATABASE_INFO,     DBI_SELBIND,          DBI_DYN_EXECUTE, DBI_DATE_STRING,
    DBI_CURSOR_CONNECT,      DBI_CURSOR_CONNECTION, DBI_CURSOR_LOGIN,     DBI_DBHANDLE,    DBI_START_TEMPORARY_CONNECT};
const size_t kUnansweredCount = sizeof kUnanswered / sizeof kUnanswered[0];

// Whether the sequence sends requests of the code: the answered ones and
// those above.
bool sent(int32_t code) {
    for (int i = 0; i < kAnsweredCodeCount; ++i)
        if (kAnsweredCodes[i] == code) return true;
    for (int32_t unanswered : kUnanswered)
        if (unanswered == code) return true;
    return false;
}

// A repeated entry is a weight: DBI_PREPARE comes up in 3 of 7 draws, the others in 1 of 7.
const int32_t kPrepareCodes[] = {
    DBI_PREPARE, DBI_PREPARE, DBI_PREPARE, DBI_COMPILE, DBI_PARSE, DBI_PROC_PREPARE, DBI_PREPARE_FOR_INPUT_PARMS};

// The result refers into the array. For a braced list, as next() passes it, that array lives only
// until the end of the full expression, so the value must be used or copied there and no reference
// to it kept.
template <class T, size_t N>
const T& pick(Rng& rng, const T (&items)[N]) {
    return items[rng.below(N)];
}

// The length is given explicitly, so zero bytes within a number or record are kept and do not end
// the string.
std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// The limit counts bytes of the text, not of the output: 5000 letters show as the first 60
// followed by "...(5000 bytes)". Bytes outside printable ASCII are written as \x and two digits,
// so a report line stays readable whatever the code page; quotes and backslashes are left as they
// are.
std::string quoted(const Text& t, size_t limit = 60) {
    if (t.null) return "null";
    std::string out = "'";
    for (size_t i = 0; i < t.text.size() && i < limit; ++i) {
        unsigned char c = (unsigned char)t.text[i];
        char hex[8];
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (t.text.size() > limit) out += "...(" + std::to_string(t.text.size()) + " bytes)";
    return out + "'";
}

}  // namespace

// A row named DBI_TABLE_INFO gives "TABLE INFO". The prefix is skipped by length without a look at
// it, so each name in the table that is not empty must begin with those four characters. Codes
// without a row or a name show as their number.
std::string requestName(int32_t command) {
    const RequestCode* row = requestCode(command);
    if (row == nullptr || row->name[0] == 0) return "code " + std::to_string(command);
    std::string name = row->name + strlen("DBI_");
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

// Only fields whose bit is set in inputs are shown, since a builder may fill a field and the
// request still not carry it. A bare DBI_EXECUTE is just its number and name.
std::string describe(const RequestSpec& r) {
    std::string out = std::to_string(r.command) + " " + requestName(r.command);
    if (r.inputs & kInRequestText) {
        if (r.textKind == TextKind::Plain)
            out += " requestText=" + quoted(r.requestText);
        else if (!r.textRecord)
            out += " requestText=null";
        else
            out += std::string(r.textKind == TextKind::NameRef ? " requestText={name=" : " requestText={syntax=") +
                   quoted(r.requestText) + "}";
    }
    if (r.inputs & kInRequestData) {
        switch (r.dataKind) {
            case DataKind::Plain: out += " requestData=" + quoted(r.dataText); break;
            case DataKind::NameRef:
                out += r.dataRecord ? " requestData={name=" + quoted(r.dataText) + "}" : " requestData=null";
                break;
            case DataKind::Values:
            case DataKind::Arguments:
                if (!r.dataRecord) {
                    out += " requestData=null";
                    break;
                }
                out += " requestData=[";
                // A value shows as its id and type plus what is unusual about it, for instance
                // "p2:type 5 null"; its bytes and length are left out.
                for (size_t i = 0; i < r.values.size(); ++i) {
                    const ValueSpec& v = r.values[i];
                    out += (i ? ", " : "") + v.id + ":type " + std::to_string(v.type) +
                           (v.nullFlag < 0 ? " null" : "") + (v.hasValue ? "" : " no value") +
                           (v.byReference ? " by reference" : "");
                }
                out += "]";
                break;
            case DataKind::Blob:
                out += r.dataRecord ? " requestData=blob of " + std::to_string(r.blobLength) + " bytes"
                                    : " requestData=null";
                break;
            case DataKind::ConnectParms:
                // The test for kOwnConnectString has to come before the lookup, as that value is
                // no index into kBadParameters. A null dbParm wins over both, whatever index was
                // drawn with it.
                out += r.dataRecord ? std::string(" requestData={dbms ") +
                                          (r.dbmsKind == 0   ? "null"
                                           : r.dbmsKind == 1 ? "empty"
                                                             : "own") +
                                          ", dbParm " +
                                          (r.dbParmNull                    ? "null"
                                           : r.dbParm == kOwnConnectString ? "own"
                                                                           : quoted(textOf(kBadParameters[r.dbParm]))) +
                                          "}"
                                    : " requestData=null";
                break;
            case DataKind::TableOwner:
                out += r.dataRecord ? " requestData={table=" + quoted(textOf(r.tableName258)) +
                                          " owner=" + quoted(textOf(r.ownerInline)) + "}"
                                    : " requestData=null";
                break;
        }
    }
    if (r.inputs & kInColumnName) out += " columnName=" + quoted(r.columnName);
    if (r.inputs & kInTableName) out += " tableName=" + quoted(r.tableName);
    if (r.inputs & kInOwnerName) out += " ownerName=" + quoted(r.ownerName);
    if (r.inputs & kInDbParm)
        out += " dbParm=" +
               (r.dbParm == kOwnConnectString ? std::string("own") : quoted(textOf(kBadParameters[r.dbParm])));
    if (r.inputs & kInBinds) {
        // The count and the entries are printed separately because bindSelectBuffer() lets them
        // disagree: a count of -1 may come with two entries.
        out += " bindCount=" + std::to_string(r.bindCount) + " bindArray=";
        if (r.bindArrayNull) {
            out += "null";
        } else {
            out += "[";
            for (size_t i = 0; i < r.binds.size(); ++i)
                out += (i ? ", " : "") + std::string("type ") + std::to_string(r.binds[i].type) + " length " +
                       std::to_string(r.binds[i].length);
            out += "]";
        }
    }
    return out;
}

// ---- the generator ----

Sequence::Sequence(uint64_t seed) : rng_(seed) {}

// The length runs from 0 to maxLength inclusive, hence the + 1. One style holds for the whole
// text: lower-case letters, printable ASCII from 0x20 to 0x7E, or that ASCII mixed with two-byte
// characters.
Text Sequence::someText(size_t maxLength) {
    size_t n = rng_.below(uint32_t(maxLength + 1));
    std::string s;
    const uint32_t style = rng_.below(3);
    for (size_t i = 0; i < n; ++i) {
        // A pair is begun only where two bytes still fit, and the extra step of i counts its
        // second byte, so the text has exactly n bytes and never ends in half a character this
        // loop made. The trail bytes run from 0x40 to 0x7E and so include the backslash.
        if (style == 2 && i + 1 < n && rng_.chance(50)) {
            s += char(0x81 + rng_.below(0x1F));  // a lead byte of 932 and its trail
            s += char(0x40 + rng_.below(0x3F));
            ++i;
        } else {
            s += char(style == 0 ? 'a' + rng_.below(26) : 0x20 + rng_.below(0x5F));
        }
    }
    return textOf(s);
}

// The chance of null is drawn first; when it hits, no length or characters are drawn at all.
Text Sequence::maybeText(size_t maxLength, uint32_t nullPercent) {
    return rng_.chance(nullPercent) ? Text() : someText(maxLength);
}

std::string Sequence::name() { return pick(rng_, kTables); }

// Makes one value whose bytes have the layout of its type. The number only forms the id, so 3
// gives "p3".
ValueSpec Sequence::value(int number, int32_t type) {
    ValueSpec v;
    v.id = "p" + std::to_string(number);
    v.type = type;
    // One draw decides both oddities, so a value is never null and without a value at once: 0 to 7
    // set the null flag, 8 to 10 take the value away, the rest leave it whole. The bytes are made
    // in every case.
    const uint32_t r = rng_.below(100);
    if (r < 8) v.nullFlag = -1;
    if (r >= 8 && r < 11) v.hasValue = false;
    switch (type) {
        case DBI_TYPE_CHAR:
        case DBI_TYPE_VCHAR:
        case DBI_TYPE_LONGSTRING: v.bytes = someText(rng_.chance(5) ? 5000 : 24).text; break;
        case DBI_TYPE_LONG:
        case DBI_TYPE_LONG2:
        case DBI_TYPE_ULONG: {
            // Mostly numbers near the ids the tables hold, so that conditions and deletes find
            // rows; one in five takes all 32 bits.
            int32_t n = rng_.chance(80) ? rng_.range(-2, 60) : int32_t(rng_.next());
            v.bytes = bytesOf(&n, 4);
            break;
        }
        case DBI_TYPE_INT:
        case DBI_TYPE_UINT: {
            // The range is wider than 16 bits on purpose of the cast, which wraps: 40000 becomes
            // -25536 and 69999 becomes 4463. Both the signed and the unsigned type thus see their
            // high bit set at times.
            int16_t n = int16_t(rng_.range(-40000, 70000));
            v.bytes = bytesOf(&n, 2);
            break;
        }
        case DBI_TYPE_FLOAT: {
            // Sixty-fourths are exact in binary, so the number itself brings no rounding. One in
            // ten is 1e308 * 10, which overflows a double to infinity.
            double d = rng_.chance(90) ? double(rng_.range(-100000, 100000)) / 64.0 : 1e308 * 10;
            v.bytes = bytesOf(&d, 8);
            break;
        }
        case DBI_TYPE_FLOAT4: {
            float f = float(rng_.range(-1000, 1000)) / 8.0f;
            v.bytes = bytesOf(&f, 4);
            break;
        }
        case DBI_TYPE_BIT: v.bytes = std::string(1, char(rng_.below(3))); break;
        case DBI_TYPE_DECIMAL: {
            uint8_t d[DBI_DECIMAL_SIZE];
            // The buffer is filled with random bytes first, and 85 of 100 are then made into a
            // decimal with up to six digits and a small scale. The others keep the random bytes,
            // which need not form a number.
            for (uint8_t& b : d) b = uint8_t(rng_.next());
            if (rng_.chance(85)) rtTestMakeDecimal(d, int64_t(rng_.range(-999999, 999999)), rng_.range(0, 4));
            v.bytes = bytesOf(d, sizeof d);
            break;
        }
        case DBI_TYPE_DATE:
        case DBI_TYPE_TIME:
        case DBI_TYPE_DATETIME: {
            // The braces zero the record, so fields not set below are zero in the copied bytes.
            // The parts are drawn independently and some lie outside the calendar or the clock,
            // such as month 0, day 0 or a fraction above 999999. Dates and times fill the whole
            // record too.
            DbiDateTime t{};
            t.year = int16_t(rng_.range(-5, 200));
            t.month = uint8_t(rng_.range(0, 12));
            t.day = uint8_t(rng_.range(0, 32));
            t.hour = uint8_t(rng_.range(0, 24));
            t.minute = uint8_t(rng_.range(0, 59));
            t.second = uint8_t(rng_.range(0, 61));
            t.fraction = rng_.chance(50) ? 0 : rng_.below(2000000);
            v.bytes = bytesOf(&t, sizeof t);
            break;
        }
        case DBI_TYPE_BLOB: {
            // The bytes are a 4-byte length and then the data, so a length of 3 makes 7 bytes. A
            // length of -1 runs the loop no times and leaves the 4 bytes alone.
            int32_t n = rng_.chance(5) ? -1 : int32_t(rng_.below(rng_.chance(10) ? 9000 : 16));
            std::string data;
            for (int32_t i = 0; i < n; ++i) data += char(rng_.next());
            v.bytes = bytesOf(&n, 4) + data;
            break;
        }
        default: v.bytes = std::string(16, char(rng_.next())); break;
    }
    // One in ten lengths has nothing to do with the bytes: a 4-byte number may claim 57, 0 or a
    // negative length.
    v.length = rng_.chance(90) ? int32_t(v.bytes.size()) : rng_.range(-1, 100);
    return v;
}

// Ids count from p1 in the order of the list. Only procedure arguments can be by reference; for
// other values the test stops before its draw.
std::vector<ValueSpec> Sequence::values(size_t count, bool arguments) {
    std::vector<ValueSpec> out;
    for (size_t i = 0; i < count; ++i) {
        ValueSpec v = value(int(i + 1), pick(rng_, kValueTypes));
        if (arguments && rng_.chance(40)) v.byReference = 1;
        out.push_back(v);
    }
    return out;
}

// A count of zero or less gives an empty list. Type, length, value buffer and indicator are drawn
// apart from each other, so an entry may lack both buffers or have a length of 0 or -1.
std::vector<BindSpec> Sequence::binds(int32_t count) {
    std::vector<BindSpec> out;
    for (int32_t i = 0; i < count; ++i) {
        BindSpec b;
        // DBI_TYPE_VCHAR comes up in about a third of the entries: 30 of 100 directly, and one in
        // twenty of the other 70.
        b.type = rng_.chance(70) ? pick(rng_, kValueTypes) : DBI_TYPE_VCHAR;
        b.length = rng_.chance(80) ? rng_.range(1, 40) : rng_.range(-1, 0);
        b.hasValue = !rng_.chance(5);
        b.hasIndicator = !rng_.chance(10);
        out.push_back(b);
    }
    return out;
}

// The other builders start from this and set the inputs bits for what they fill in; a field filled
// without its bit is not part of the request.
RequestSpec Sequence::plain(int32_t code) {
    RequestSpec r;
    r.command = code;
    return r;
}

RequestSpec Sequence::connect() {
    RequestSpec r = plain(DBI_CONNECT);
    r.inputs = kInDbParm;
    r.dbParm = rng_.chance(80) ? kOwnConnectString : int(rng_.below(kBadParameterCount));
    return r;
}

// The fields of the record are drawn even when the record itself is to be null, and dbParm gets a
// value even when dbParmNull is set; dataRecord and dbParmNull decide what counts.
RequestSpec Sequence::dialogConnect() {
    RequestSpec r = plain(DBI_DIALOG_CONNECT);
    r.inputs = kInRequestData;
    r.dataKind = DataKind::ConnectParms;
    r.dataRecord = !rng_.chance(10);
    r.dbmsKind = int(rng_.below(3));
    r.dbParmNull = rng_.chance(5);
    r.dbParm = rng_.chance(75) ? kOwnConnectString : int(rng_.below(kBadParameterCount));
    for (Text& t : r.parmsTexts) t = maybeText(12, 30);
    return r;
}

RequestSpec Sequence::prepare(int32_t code, const std::string& text) {
    RequestSpec r = plain(code);
    r.inputs = kInRequestText;
    r.requestText = rng_.chance(3) ? Text() : textOf(text);
    // These two codes also carry values, but the list is left empty here: the caller fills
    // r.values, as planParameters() and any() do.
    if (code == DBI_PREPARE_WITHPARM || code == DBI_BIND_FOR_INPUT_PARMS) {
        r.inputs |= kInRequestData;
        r.dataKind = DataKind::Values;
        r.dataRecord = !rng_.chance(5);
    }
    return r;
}

// The owner is null in 60 of 100 requests and empty in a third of the others, so both ways of
// naming no owner come up.
RequestSpec Sequence::catalog(int32_t code) {
    RequestSpec r = plain(code);
    r.inputs = kInRequestText | kInOwnerName;
    r.requestText = rng_.chance(5) ? Text() : textOf(name());
    r.ownerName = rng_.chance(60) ? Text() : textOf(pick(rng_, kOwners));
    return r;
}

RequestSpec Sequence::checkTable() {
    RequestSpec r = plain(DBI_CHECK_TABLE);
    r.inputs = kInRequestText | kInRequestData;
    r.dataKind = DataKind::TableOwner;
    r.dataRecord = !rng_.chance(8);
    // Three in 100 names are 258 bytes of one letter, far longer than any table of the schema has;
    // the others come from kTables.
    r.tableName258 = rng_.chance(3) ? std::string(258, 'q') : name();
    r.ownerInline = rng_.chance(70) ? "" : pick(rng_, kOwners);
    r.textKind = TextKind::NameRef;
    r.textRecord = !rng_.chance(10);
    const char* const columns[] = {"id", "name", "body", "nosuch", "", "b%c"};
    r.requestText = rng_.chance(30) ? Text() : textOf(pick(rng_, columns));
    return r;
}

RequestSpec Sequence::blobRead() {
    RequestSpec r = plain(DBI_READ_BLOB);
    r.inputs = kInRequestText | kInTableName | kInColumnName;
    const uint32_t k = rng_.below(10);
    // Of the ten draws, 0 gives no table, 1 to 6 give b, 7 and 8 give t, and 9 a table that does
    // not exist.
    r.tableName = k == 0 ? Text() : textOf(k < 7 ? "b" : k < 9 ? "t" : "nosuch");
    const char* const columns[] = {"body", "body", "body", "data", "label", "nosuch", ""};
    r.columnName = rng_.chance(5) ? Text() : textOf(pick(rng_, columns));
    char clause[64];
    const uint32_t c = rng_.below(10);
    // Six clauses in ten look for an id and two for a label of the form l7, which planStatement()
    // gives the rows it inserts into b. One names an unknown column, and one is empty and so names
    // no row.
    if (c < 6)
        snprintf(clause, sizeof clause, "WHERE id = %d", rng_.range(0, 8));  // some match no row
    else if (c < 8)
        snprintf(clause, sizeof clause, "WHERE label = 'l%d'", rng_.range(0, 30));
    else if (c < 9)
        snprintf(clause, sizeof clause, "WHERE nosuch = 1");
    else
        snprintf(clause, sizeof clause, "%s", "");
    r.requestText = rng_.chance(8) ? Text() : textOf(clause);
    return r;
}

RequestSpec Sequence::blobWrite() {
    // A write takes table, column and clause from blobRead() and adds the data, so the bits are
    // added to inputs and only the command is replaced.
    RequestSpec r = blobRead();
    r.command = DBI_WRITE_BLOB;
    r.inputs |= kInRequestData;
    r.dataKind = DataKind::Blob;
    r.dataRecord = !rng_.chance(10);
    // A length of -3 adds no bytes, as the loop below does not run; otherwise the blob holds
    // exactly blobLength bytes, with zero bytes among them.
    r.blobLength = rng_.chance(5) ? -3 : int32_t(rng_.below(rng_.chance(10) ? 7000 : 40));
    for (int32_t i = 0; i < r.blobLength; ++i) r.blob += char(rng_.next());
    return r;
}

RequestSpec Sequence::procedureCall() {
    RequestSpec r = plain(DBI_RPC_EXECUTE);
    r.inputs = kInColumnName | kInRequestData;
    const char* const names[] = {"proc", "abs", "", "x y"};
    r.columnName = rng_.chance(10) ? Text() : textOf(pick(rng_, names));
    r.dataKind = DataKind::Arguments;
    r.dataRecord = !rng_.chance(10);
    r.values = values(rng_.below(4), true);
    return r;
}

RequestSpec Sequence::bindSelectBuffer(int columns) {
    RequestSpec r = plain(DBI_BIND_SELECT_BUFFER);
    r.inputs = kInBinds;
    const uint32_t k = rng_.below(100);
    // In 75 of 100 the count is the caller's number, in 10 any from a small range, in 7 one too
    // many, and in 8 zero or negative. With 3 columns, a draw of 90 gives 4.
    int32_t count = k < 75 ? columns : k < 85 ? rng_.range(1, 12) : k < 92 ? columns + 1 : rng_.range(-1, 0);
    r.bindCount = count;
    r.bindArrayNull = rng_.chance(4);
    // With a count of zero or less there are still up to two entries, so the array is not always
    // empty when the count says so. The entries are also made when bindArrayNull is set.
    r.binds = binds(count > 0 ? count : int32_t(rng_.below(3)));
    return r;
}

RequestSpec Sequence::unanswered() {
    // DBI_OUTERJOIN_SYNTAX stands in the list three times among 15 entries, so it is picked one
    // time in five.
    int32_t code = pick(rng_, kUnanswered);
    if (rng_.chance(10)) {
        // A code of no request the sequence sends (those carry their own fields).
        do code = rng_.range(-3, 400);
        while (sent(code));
    }
    RequestSpec r = plain(code);
    // A code drawn at random cannot reach the cases here, because sent() rules out every entry of
    // kUnanswered; it goes out bare.
    switch (r.command) {
        case DBI_OUTERJOIN_SYNTAX:
            r.inputs = kInRequestText;
            r.textKind = TextKind::SyntaxRef;
            r.textRecord = !rng_.chance(10);
            r.requestText = rng_.chance(60) ? Text() : someText(30);
            break;
        case DBI_COLUMN_INFO:
            r.inputs = kInRequestData;
            r.dataKind = DataKind::NameRef;
            r.dataRecord = !rng_.chance(10);
            r.dataText = maybeText(20);
            break;
        case DBI_DEBUG_MESSAGE:
            r.inputs = kInRequestData;
            r.dataText = maybeText(80);
            break;
        case DBI_COMPLETE_TABLE_INFO: r = catalog(DBI_COMPLETE_TABLE_INFO); break;
        default: break;
    }
    return r;
}

// Any request, its arguments as they come: out of order as often as not.
RequestSpec Sequence::any() {
    // There are 32 answered codes, so draws 0 to 31 pick one of them and 32 to 34 give a request
    // the driver does not answer.
    const uint32_t k = rng_.below(kAnsweredCodeCount + 3);
    if (k >= uint32_t(kAnsweredCodeCount)) return unanswered();
    const int32_t code = kAnsweredCodes[k];
    switch (code) {
        case DBI_CONNECT: return connect();
        case DBI_DIALOG_CONNECT: return dialogConnect();
        case DBI_TABLE_INFO:
        case DBI_COLUMNS_INFO:
        case DBI_UNIQUE_KEY: return catalog(code);
        case DBI_CHECK_TABLE: return checkTable();
        case DBI_PREPARE:
        case DBI_COMPILE:
        case DBI_PARSE:
        case DBI_PROC_PREPARE:
        case DBI_PREPARE_FOR_INPUT_PARMS:
        case DBI_RUNTIME_EXECUTE: return prepare(code, pick(rng_, kSelects).text);
        case DBI_PREPARE_WITHPARM:
        case DBI_BIND_FOR_INPUT_PARMS: {
            const Parameterized& p = pick(rng_, kParameterized);
            RequestSpec r = prepare(code, p.text);
            // The number of values, 0 to 4, and their types ignore what the statement asks for;
            // planParameters() is where they usually fit.
            r.values = values(rng_.below(5), false);
            return r;
        }
        case DBI_BIND_SELECT_BUFFER: return bindSelectBuffer(rng_.range(1, 12));
        case DBI_RPC_EXECUTE: return procedureCall();
        case DBI_READ_BLOB: return blobRead();
        case DBI_WRITE_BLOB: return blobWrite();
        case DBI_SHUTDOWN_INTERFACE:
            if (rng_.chance(60)) return plain(DBI_COMMIT);  // a shutdown ends all: not too often
            return plain(code);
        default: return plain(code);
    }
}

// A select prepared, maybe described and counted, executed and fetched,
// now and then past its last row or with a request between.
void Sequence::planSelect() {
    // The whole flow is drawn and queued before its first request is sent, so nothing in it reacts
    // to results: after a refused prepare the execute and the fetches still go out.
    const Select& s = pick(rng_, kSelects);
    plan_.push_back(prepare(pick(rng_, kPrepareCodes), s.text));
    if (rng_.chance(70)) plan_.push_back(plain(DBI_DESCRIBE));
    if (rng_.chance(30)) plan_.push_back(plain(DBI_GET_SELECT_ITEMS));
    if (rng_.chance(10)) plan_.push_back(plain(DBI_GET_SELECT_INFO));  // before the select runs
    plan_.push_back(plain(rng_.chance(80) ? DBI_EXECUTE : DBI_EXEC_FOR_INPUT_PARMS));
    const int fetches = rng_.range(1, 7);
    for (int i = 0; i < fetches; ++i) {
        // The request in between may be anything, even a disconnect or another prepare, and the
        // fetches after it then meet whatever state it left.
        if (rng_.chance(8)) plan_.push_back(any());
        plan_.push_back(plain(DBI_FETCHNEXT));
    }
    if (rng_.chance(20)) plan_.push_back(plain(DBI_CANCEL));
    if (rng_.chance(15)) plan_.push_back(plain(DBI_FETCHNEXT));
}

// A select fetched through bind entries: the driver's own, or the caller's
// buffers bound first.
void Sequence::planBoundSelect() {
    const Select& s = pick(rng_, kSelects);
    plan_.push_back(prepare(DBI_PREPARE, s.text));
    plan_.push_back(plain(DBI_EXECUTE));
    // The two draws are independent, so the fetches run after both requests, after either one, or
    // after neither.
    if (rng_.chance(75)) plan_.push_back(plain(DBI_GET_SELECT_INFO));
    // A refused select has 0 columns, and a small random number takes its place so that buffers
    // are bound all the same.
    if (rng_.chance(65)) plan_.push_back(bindSelectBuffer(s.columns > 0 ? s.columns : rng_.range(1, 4)));
    const int fetches = rng_.range(1, 6);
    for (int i = 0; i < fetches; ++i) plan_.push_back(plain(DBI_RTFETCHNEXT));
    if (rng_.chance(30)) plan_.push_back(plain(DBI_GET_SELECT_INFO));
}

// A statement with values bound to its parameters, run, maybe bound anew
// and run again.
void Sequence::planParameters() {
    const Parameterized& p = pick(rng_, kParameterized);
    const bool asListed = rng_.chance(70);
    // Each call draws new values of the listed types, so binding anew sends other data than the
    // first time.
    auto listed = [&]() {
        std::vector<ValueSpec> out;
        for (int i = 0; i < p.params; ++i) {
            ValueSpec v = value(i + 1, p.types[i]);
            out.push_back(v);
        }
        return out;
    };
    RequestSpec prepared = prepare(DBI_PREPARE_WITHPARM, p.text);
    // The unlisted way sends from no value up to one more than the statement has parameters: 0 to
    // 9 for the insert with eight, each of a random type.
    prepared.values = asListed ? listed() : values(rng_.below(p.params + 2), false);
    plan_.push_back(prepared);
    plan_.push_back(plain(DBI_EXECUTE));
    if (p.columns == 0 && rng_.chance(60)) plan_.push_back(plain(DBI_GET_AFFECTED_ROWS));
    if (p.columns > 0)
        for (int i = rng_.range(1, 4); i > 0; --i) plan_.push_back(plain(DBI_FETCHNEXT));
    if (rng_.chance(50)) {
        RequestSpec bound = prepare(DBI_BIND_FOR_INPUT_PARMS, p.text);
        // prepare() has also marked the request text as carried; this assignment takes that back,
        // so binding anew sends only the values and the text field is left to the mode of the
        // round.
        bound.inputs = kInRequestData;
        bound.values = rng_.chance(70) ? listed() : values(rng_.below(p.params + 2), false);
        plan_.push_back(bound);
        plan_.push_back(plain(DBI_EXEC_FOR_INPUT_PARMS));
        if (p.columns > 0) plan_.push_back(plain(DBI_FETCHNEXT));
    }
    if (rng_.chance(30)) plan_.push_back(plain(rng_.chance(50) ? DBI_COMMIT : DBI_ROLLBACK));
}

// A statement that changes rows (or fails to), run at once.
void Sequence::planStatement() {
    char text[160];
    // The one number serves as id, label and quantity. It overlaps the ids of the schema and those
    // of earlier inserts, so some inserts hit a key already taken and some updates and deletes
    // find nothing.
    const int n = rng_.range(1, 40);
    switch (rng_.below(10)) {
        case 0: snprintf(text, sizeof text, "INSERT INTO t (id, name, qty) VALUES (%d, 'r%d', %d)", n, n, n % 7); break;
        case 1: snprintf(text, sizeof text, "UPDATE t SET qty = qty + 1, note = 'n%d' WHERE id <= %d", n, n % 6); break;
        case 2: snprintf(text, sizeof text, "DELETE FROM t WHERE id = %d", n); break;
        case 3:
            // For n = 20 this writes the two bytes 14 3C and the label l20. n * 3 stays at 120 or
            // below, so each number fits two hex digits.
            snprintf(text, sizeof text, "INSERT INTO b (id, body, label) VALUES (%d, x'%02X%02X', 'l%d')", n, n, n * 3,
                     n);
            break;
        case 4: snprintf(text, sizeof text, "DELETE FROM b WHERE id = %d", n); break;
        // The prologue has created t, so this statement is refused.
        case 5: snprintf(text, sizeof text, "CREATE TABLE t (x integer)"); break;
        case 6:
            // An odd number drops tmp if it is there and an even one creates it, so two creates
            // without a drop between them make the second fail.
            snprintf(text, sizeof text, "%s", n % 2 ? "DROP TABLE IF EXISTS tmp" : "CREATE TABLE tmp (a integer)");
            break;
        case 7: snprintf(text, sizeof text, "UPDATE nosuch SET a = %d", n); break;
        case 8: snprintf(text, sizeof text, "%s", ""); break;
        default: snprintf(text, sizeof text, "INSERT INTO w_x VALUES (%d, 'w\x83\x5C')", n); break;
    }
    if (rng_.chance(60)) {
        plan_.push_back(prepare(DBI_RUNTIME_EXECUTE, text));
    } else {
        plan_.push_back(prepare(DBI_PREPARE, text));
        if (rng_.chance(30)) plan_.push_back(plain(DBI_DESCRIBE));
        plan_.push_back(plain(DBI_EXECUTE));
    }
    if (rng_.chance(60)) plan_.push_back(plain(DBI_GET_AFFECTED_ROWS));
    if (rng_.chance(25)) plan_.push_back(plain(rng_.chance(60) ? DBI_COMMIT : DBI_ROLLBACK));
}

// These 11 requests (connect, nine statements, commit) count towards the length of the round. They
// take nothing from the generator and leave plan_ alone, so steps still queued when the last round
// ended follow after them.
std::vector<RequestSpec> Sequence::prologue() {
    std::vector<RequestSpec> out;
    RequestSpec c = plain(DBI_CONNECT);
    c.inputs = kInDbParm;
    out.push_back(c);
    for (const char* statement : kSchema) {
        RequestSpec r = plain(DBI_RUNTIME_EXECUTE);
        r.inputs = kInRequestText;
        r.requestText = textOf(statement);
        out.push_back(r);
    }
    // The commit makes the schema permanent before the sequence starts, as a rollback drawn later
    // would otherwise undo what is still open.
    out.push_back(plain(DBI_COMMIT));
    return out;
}

// The runner calls this without a Sequence object to close each round, so it draws nothing and
// cannot go through the plan.
RequestSpec Sequence::shutdown() {
    RequestSpec r;
    r.command = DBI_SHUTDOWN_INTERFACE;
    return r;
}

// The queued plan goes first, whatever the connection's state; a new choice is made only when it
// is empty. The runner draws modes and error values from the same generator, so one draw more or
// less in any builder changes everything after it for a given seed.
RequestSpec Sequence::next(bool connected) {
    if (!plan_.empty()) {
        RequestSpec r = plan_.front();
        plan_.pop_front();
        return r;
    }
    if (!connected) {
        const uint32_t k = rng_.below(100);
        if (k < 65) return connect();
        if (k < 80) return dialogConnect();
        return any();  // not connected: refused
    }
    // The bounds add up: below 18 is a select, 18 to 31 a bound select (14 in 100), and so on;
    // from 85 on any request comes, 15 in 100. To change one share, move the bounds after it too.
    const uint32_t k = rng_.below(100);
    if (k < 18) {
        planSelect();
    } else if (k < 32) {
        planBoundSelect();
    } else if (k < 42) {
        planParameters();
    } else if (k < 50) {
        planStatement();
    } else if (k < 58) {
        return catalog(pick(rng_, {DBI_TABLE_INFO, DBI_COLUMNS_INFO, DBI_UNIQUE_KEY}));
    } else if (k < 61) {
        return checkTable();
    } else if (k < 67) {
        return blobRead();
    } else if (k < 70) {
        return blobWrite();
    } else if (k < 72) {
        return procedureCall();
    } else if (k < 80) {
        return unanswered();
    } else if (k < 84) {
        return plain(pick(rng_, {DBI_START_TRAN, DBI_COMMIT, DBI_ROLLBACK, DBI_CANCEL}));
    } else if (k < 85) {
        // One in 100 ends the connection here; the next calls then take the branch for no
        // connection until a connect succeeds.
        return plain(rng_.chance(50) ? DBI_DISCONNECT : DBI_SHUTDOWN_INTERFACE);
    } else {
        return any();
    }
    // Only the four planning branches arrive here, the others having returned. Each plan queues at
    // least one request, which front() relies on; a plan that could stay empty must not be added
    // without a test.
    RequestSpec r = plan_.front();
    plan_.pop_front();
    return r;
}
