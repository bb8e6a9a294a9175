// Result column descriptions from what ODBC reports, and the values of a
// fetched row turned into the runtime's forms. Values are read as text (or
// bytes) and converted here, strictly: a text that is not a value of the
// column's runtime type gives the indicator for a failed conversion rather
// than a number ODBC made up.
#include "testbed/odbc_driver/columns.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sqlext.h>

#include "testbed/qvvm90/qvvm90_test.h"

namespace {

// One row of the mapping from an ODBC type code to the runtime's type. A length of 0 means the
// column's own size is reported, so VARCHAR(20) gives 20 while INTEGER gives 4 whatever its
// precision.
struct TypeRule {
    SQLSMALLINT sqlType;
    int32_t runtimeType;
    int32_t length;  // the length a column of the type reports; 0: its ODBC column size
};

// Looked up by ruleOf, which takes the first match, so each code needs just one row. Dates and
// times are listed under both their ODBC 3 codes (SQL_TYPE_DATE) and their ODBC 2 codes
// (SQL_DATE), as a driver may report either.
const TypeRule kTypeRules[] = {
    {SQL_CHAR, DBI_TYPE_CHAR, 0},
    {SQL_WCHAR, DBI_TYPE_CHAR, 0},
    {SQL_VARCHAR, DBI_TYPE_VCHAR, 0},
    {SQL_WVARCHAR, DBI_TYPE_VCHAR, 0},
    {SQL_LONGVARCHAR, DBI_TYPE_LONGSTRING, 0},
    {SQL_WLONGVARCHAR, DBI_TYPE_LONGSTRING, 0},
    {SQL_INTEGER, DBI_TYPE_LONG, 4},
    {SQL_SMALLINT, DBI_TYPE_INT, 2},
    {SQL_TINYINT, DBI_TYPE_INT, 2},
    {SQL_BIGINT, DBI_TYPE_DECIMAL, 0},  // wider than the runtime's integers
    {SQL_DECIMAL, DBI_TYPE_DECIMAL, 0},
    {SQL_NUMERIC, DBI_TYPE_DECIMAL, 0},
    {SQL_FLOAT, DBI_TYPE_FLOAT, 8},
    {SQL_DOUBLE, DBI_TYPE_FLOAT, 8},
    {SQL_REAL, DBI_TYPE_FLOAT4, 4},
    {SQL_TYPE_DATE, DBI_TYPE_DATE, 0},
    {SQL_DATE, DBI_TYPE_DATE, 0},
    {SQL_TYPE_TIME, DBI_TYPE_TIME, 0},
    {SQL_TIME, DBI_TYPE_TIME, 0},
    {SQL_TYPE_TIMESTAMP, DBI_TYPE_DATETIME, 0},
    {SQL_TIMESTAMP, DBI_TYPE_DATETIME, 0},
    {SQL_BINARY, DBI_TYPE_BLOB, 0},
    {SQL_VARBINARY, DBI_TYPE_BLOB, 0},
    {SQL_LONGVARBINARY, DBI_TYPE_BLOB, 0},
    {SQL_BIT, DBI_TYPE_BIT, 1},
};

// Some ODBC drivers (SQLite's) report columns of these declared types as
// VARCHAR; the engine's own type name tells what they hold.
struct NamedType {
    const char* typeName;
    int32_t runtimeType;
};
// Consulted by runtimeTypeOf for SQL_VARCHAR alone, before the type table; a name not listed here
// falls through to the table and stays a VCHAR.
const NamedType kVarcharNames[] = {
    {"decimal", DBI_TYPE_DECIMAL},
    {"numeric", DBI_TYPE_DECIMAL},
    {"char", DBI_TYPE_CHAR},
};

// The size of the runtime's fixed forms; 0 for texts, blobs and forms the
// driver does not write.
struct FixedForm {
    int32_t runtimeType;
    size_t size;
};
const FixedForm kFixedForms[] = {
    {DBI_TYPE_LONG, 4},
    {DBI_TYPE_LONG2, 4},
    {DBI_TYPE_ULONG, 4},
    {DBI_TYPE_INT, 2},
    {DBI_TYPE_UINT, 2},
    {DBI_TYPE_BIT, 1},
    {DBI_TYPE_FLOAT, 8},
    {DBI_TYPE_FLOAT4, 4},
    {DBI_TYPE_DECIMAL, DBI_DECIMAL_SIZE},
    {DBI_TYPE_DATE, sizeof(DbiDateTime)},
    {DBI_TYPE_TIME, sizeof(DbiDateTime)},
    {DBI_TYPE_DATETIME, sizeof(DbiDateTime)},
};

// A result of 0 is how fillBindEntry recognises a type with no fixed form, so a new fixed type
// needs a row in the table above as well as a case in convertText.
size_t fixedSizeOf(int32_t runtimeType) {
    for (const FixedForm& form : kFixedForms)
        if (form.runtimeType == runtimeType) return form.size;
    return 0;
}

// Null for a code without a rule; both callers handle that, by treating the column as text and by
// reporting its ODBC size.
const TypeRule* ruleOf(SQLSMALLINT sqlType) {
    for (const TypeRule& rule : kTypeRules)
        if (rule.sqlType == sqlType) return &rule;
    return nullptr;
}

// A direct comparison also holds for bytes above 0x7F, which are negative as char and must not be
// passed to isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits from p, as a number.
bool digitsAt(const char*& p, int count, int* value) {
    int v = 0;
    for (int i = 0; i < count; ++i, ++p) {
        // The terminating NUL is no digit, so a short text stops here and p does not run past its
        // end. After a failure p stands wherever the scan stopped, and the callers give up on the
        // text.
        if (!isDigit(*p)) return false;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

// Leaves p just behind the day, so that the caller decides what may follow: nothing for a DATE, a
// time part for a DATETIME.
bool parseDate(const char*& p, DbiDateTime* t) {
    int year, month, day;
    if (!digitsAt(p, 4, &year) || *p++ != '-' || !digitsAt(p, 2, &month) || *p++ != '-' || !digitsAt(p, 2, &day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // The runtime form counts years from 1900 and months from 0: "2024-03-15" is stored as year
    // 124, month 2, day 15.
    t->year = int16_t(year - 1900);
    t->month = uint8_t(month - 1);
    t->day = uint8_t(day);
    return true;
}

// HH:MM:SS with an optional fraction, kept to microseconds.
bool parseTime(const char*& p, DbiDateTime* t) {
    int hour, minute, second;
    if (!digitsAt(p, 2, &hour) || *p++ != ':' || !digitsAt(p, 2, &minute) || *p++ != ':' || !digitsAt(p, 2, &second))
        return false;
    // Second 60 is let through for leap seconds.
    if (hour > 23 || minute > 59 || second > 60) return false;
    t->hour = uint8_t(hour);
    t->minute = uint8_t(minute);
    t->second = uint8_t(second);
    t->fraction = 0;
    if (*p == '.') {
        ++p;
        uint32_t micro = 0;
        int n = 0;
        // Digits after the sixth are consumed but dropped, not rounded, so that p still ends
        // behind the whole fraction: ".1234567" gives 123456.
        for (; isDigit(*p); ++p, ++n)
            if (n < 6) micro = micro * 10 + uint32_t(*p - '0');
        // A point without digits behind it, as in "12:30:00.", is refused.
        if (n == 0) return false;
        // Scales a short fraction up to microseconds: ".5" has n = 1 and is multiplied by ten five
        // times, giving 500000.
        for (; n < 6; ++n) micro *= 10;
        t->fraction = micro;
    }
    return true;
}

// Both bounds are inclusive. They are long long so that one routine serves the signed and unsigned
// 16-bit and 32-bit types; the callers narrow the value only after this check.
bool parseInteger(const char* text, long long low, long long high, long long* value) {
    if (*text == 0) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // strtoll skips leading white space, so the first character is checked as well: " 42" is
    // refused. A lone "-" is refused because end then still points at it, and errno catches values
    // beyond long long.
    if (errno != 0 || *end != 0 || v < low || v > high || !(isDigit(*text) || *text == '-' || *text == '+'))
        return false;
    *value = v;
    return true;
}

// [+-]digits[.digits] into units of 10^-scale.
bool parseDecimal(const char* p, int64_t* units, int32_t* scale) {
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint64_t u = 0;
    int32_t s = 0;
    bool point = false, any = false;
    for (; *p != 0; ++p) {
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(*p)) return false;
        // Checked before multiplying: with u within this limit, u * 10 + 9 still fits in int64_t,
        // so neither the sum nor the later negation can overflow.
        if (u > (uint64_t(INT64_MAX) - 9) / 10) return false;
        u = u * 10 + uint64_t(*p - '0');
        any = true;
        if (point) ++s;
    }
    // Needs at least one digit, so "", "-" and "." fail. "-12.340" gives units -12340 and scale 3:
    // trailing zeros count towards the scale, which may be at most 18.
    if (!any || s > 18) return false;
    *units = negative ? -int64_t(u) : int64_t(u);
    *scale = s;
    return true;
}

bool parseDouble(const char* text, double* value) {
    if (*text == 0) return false;
    char* end = nullptr;
    double v = strtod(text, &end);
    // strtod gives an infinity on overflow and also accepts the words "inf" and "nan"; isfinite
    // refuses them all.
    if (*end != 0 || !isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace

int32_t runtimeTypeOf(SQLSMALLINT sqlType, const std::string& typeName) {
    if (sqlType == SQL_VARCHAR) {
        // Without a parenthesis find returns npos, and substr then keeps the whole name.
        std::string base = typeName.substr(0, typeName.find('('));  // "decimal(10,2)": "decimal"
        for (const NamedType& named : kVarcharNames)
            if (_stricmp(base.c_str(), named.typeName) == 0) return named.runtimeType;
    }
    const TypeRule* rule = ruleOf(sqlType);
    return rule != nullptr ? rule->runtimeType : DBI_TYPE_VCHAR;  // anything else as its text
}

// Turns text into the form of runtimeType: fixed forms go into out->fixed, texts and blobs into
// out->bytes. Used by readRow for the column's own type and by fillBindEntry for the type a caller
// asked for. On false the contents of out are not a value.
bool convertText(int32_t runtimeType, const std::string& text, ValueBuffer* out) {
    // Clearing first keeps the previous row's bytes out of a shorter form, and gives a DATETIME
    // text without a time part the time 00:00:00.
    memset(&out->fixed, 0, sizeof out->fixed);
    out->bytes.clear();
    const char* p = text.c_str();
    long long integer = 0;
    switch (runtimeType) {
        case DBI_TYPE_LONG:
        case DBI_TYPE_LONG2:
            if (!parseInteger(p, INT32_MIN, INT32_MAX, &integer)) return false;
            out->fixed.longValue = int32_t(integer);
            return true;
        case DBI_TYPE_ULONG:
            if (!parseInteger(p, 0, UINT32_MAX, &integer)) return false;
            // The bits are kept, not the sign: 4294967295 is stored as -1 in the signed field and
            // reads back unchanged as unsigned.
            out->fixed.longValue = int32_t(uint32_t(integer));
            return true;
        case DBI_TYPE_INT:
            if (!parseInteger(p, INT16_MIN, INT16_MAX, &integer)) return false;
            out->fixed.intValue = int16_t(integer);
            return true;
        case DBI_TYPE_UINT:
            if (!parseInteger(p, 0, UINT16_MAX, &integer)) return false;
            out->fixed.intValue = int16_t(uint16_t(integer));
            return true;
        case DBI_TYPE_BIT:
            if (!parseInteger(p, 0, 1, &integer)) return false;
            out->fixed.bitValue = uint8_t(integer);
            return true;
        case DBI_TYPE_DECIMAL: {
            int64_t units;
            int32_t scale;
            if (!parseDecimal(p, &units, &scale)) return false;
            rtTestMakeDecimal(out->fixed.decimal, units, scale);
            return true;
        }
        case DBI_TYPE_FLOAT: return parseDouble(p, &out->fixed.floatValue);
        case DBI_TYPE_FLOAT4: {
            double v;
            // The bound lies just below the largest float, so the narrowing below cannot go out of
            // range.
            if (!parseDouble(p, &v) || fabs(v) > 3.4e38) return false;
            out->fixed.float4Value = float(v);
            return true;
        }
        // The whole text must be used up: "2024-03-15 00:00:00" is no DATE, though it is a
        // DATETIME.
        case DBI_TYPE_DATE: return parseDate(p, &out->fixed.when) && *p == 0;
        case DBI_TYPE_TIME: return parseTime(p, &out->fixed.when) && *p == 0;
        case DBI_TYPE_DATETIME:
            if (!parseDate(p, &out->fixed.when)) return false;
            if (*p == 0) return true;
            if (*p != ' ' && *p != 'T') return false;
            ++p;
            return parseTime(p, &out->fixed.when) && *p == 0;
        case DBI_TYPE_BLOB: {
            // A blob's form is a 32-bit length followed by that many bytes, so "abc" takes 7 bytes
            // and an empty blob 4.
            int32_t length = int32_t(text.size());
            out->bytes.resize(sizeof length + text.size());
            memcpy(out->bytes.data(), &length, sizeof length);
            if (!text.empty()) memcpy(out->bytes.data() + sizeof length, text.data(), text.size());
            return true;
        }
        default:
            out->bytes.assign(text.begin(), text.end());
            // Because of the NUL even an empty text leaves bytes non-empty, which readRow relies
            // on when it chooses where the value lies.
            out->bytes.push_back(0);
            return true;
    }
}

// Collects one column's value over as many SQLGetData calls as it takes. On false, rc holds the
// code of the failing call; a NULL is a success with isNull set and no data.
bool readData(SQLHSTMT statement, SQLUSMALLINT column, bool binary, std::string* data, bool* isNull, SQLRETURN* rc) {
    data->clear();
    *isNull = false;
    char chunk[4096];
    const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
    const SQLLEN room = binary ? SQLLEN(sizeof chunk) : SQLLEN(sizeof chunk - 1);  // text chunks end in a NUL
    for (int round = 0;; ++round) {
        SQLLEN indicator = 0;
        *rc = SQLGetData(statement, column, cType, chunk, sizeof chunk, &indicator);
        // After an earlier round this means that the value is complete; in the first round there
        // was nothing to read, which counts as a failure.
        if (*rc == SQL_NO_DATA) return round > 0;
        if (!SQL_SUCCEEDED(*rc)) return false;
        if (indicator == SQL_NULL_DATA) {
            *isNull = true;
            return true;
        }
        // The indicator tells the length left before this call, not the length delivered. A text
        // of 10000 bytes reports 10000, 5905 and 1810 and is appended as 4095, 4095 and 1810
        // bytes.
        SQLLEN got = indicator == SQL_NO_TOTAL || indicator > room ? room : indicator;
        data->append(chunk, size_t(got));
        if (*rc == SQL_SUCCESS) return true;
        if (got < room) return true;  // information other than a cut value
    }
}

// All vectors get their final size in the initializer list because the body stores addresses of
// their elements in the descriptions and list nodes; resizing one later would leave those pointers
// dangling.
ResultColumns::ResultColumns(const std::vector<ColumnInfo>& columns)
    : infos_(columns),
      descriptions_(columns.size()),
      nodes_(columns.size()),
      buffers_(columns.size()),
      indicators_(columns.size(), DBI_INDICATOR_NULL),
      texts_(columns.size()) {
    memset(&list_, 0, sizeof list_);
    memset(descriptions_.data(), 0, descriptions_.size() * sizeof(DbiColumnDesc));
    memset(nodes_.data(), 0, nodes_.size() * sizeof(DbiListNode));
    for (size_t i = 0; i < infos_.size(); ++i) {
        const ColumnInfo& info = infos_[i];
        const TypeRule* rule = ruleOf(info.sqlType);
        DbiColumnDesc& d = descriptions_[i];
        // The name and type name are borrowed from infos_, not copied, so its strings must stay
        // unchanged as long as the descriptions are in use.
        d.name = const_cast<char*>(info.name.c_str());
        d.dsnType = const_cast<char*>(info.typeName.c_str());
        d.valueType = runtimeTypeOf(info.sqlType, info.typeName);
        // The rule's length applies only if its runtime type is the one chosen above; a type taken
        // from the type name reports the ODBC size.
        d.length = rule != nullptr && rule->length != 0 && rule->runtimeType == d.valueType ? rule->length
                                                                                            : int32_t(info.size);
        // Widened through int32_t so that negative ODBC codes keep their sign bits: SQL_BIGINT,
        // -5, becomes 0xFFFFFFFB.
        d.dbmsType = uint32_t(int32_t(info.sqlType));
        d.columnType = info.nullable ? 1 : 0;
        d.precision = uint32_t(info.size);
        d.scale = uint32_t(info.digits < 0 ? 0 : info.digits);
        memset(&buffers_[i].fixed, 0, sizeof buffers_[i].fixed);
        d.value = &buffers_[i].fixed;
        d.indicator = &indicators_[i];
        nodes_[i].item = &d;
        if (i > 0) nodes_[i - 1].next = &nodes_[i];
    }
    if (!nodes_.empty()) {
        list_.head = &nodes_.front();
        list_.tail = &nodes_.back();
    }
    list_.count = count();
}

// Reads the columns of the current row in ascending order, which SQLGetData may demand of its
// callers. False means that the fetch as a whole failed; a value that merely does not convert is
// marked in its indicator, and reading goes on.
bool ResultColumns::readRow(SQLHSTMT statement, SQLRETURN* rc) {
    for (size_t i = 0; i < descriptions_.size(); ++i) {
        DbiColumnDesc& d = descriptions_[i];
        ValueBuffer& b = buffers_[i];
        bool isNull = false;
        bool converted = false;
        // The raw data stays in texts_ after the row is read, since fillBindEntry converts it
        // again for callers who want another type.
        std::string& data = texts_[i];
        if (readData(statement, SQLUSMALLINT(i + 1), d.valueType == DBI_TYPE_BLOB, &data, &isNull, rc)) {
            converted = isNull || convertText(d.valueType, data, &b);
        } else {
            SQLCHAR state[6] = "";
            SQLINTEGER native;
            SQLSMALLINT n;
            SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, nullptr, 0, &n);
            // Class 22 of SQLSTATE is a data exception and concerns this value alone. If no
            // diagnostic record is found, state stays empty and the fetch fails too.
            if (state[0] != '2' || state[1] != '2') return false;  // not a data exception: the fetch fails
        }
        if (isNull) {
            memset(&b.fixed, 0, sizeof b.fixed);
            b.bytes.clear();
        }
        indicators_[i] = isNull ? DBI_INDICATOR_NULL : converted ? 0 : DBI_INDICATOR_BAD_CONVERSION;
        // Set anew for each row, since bytes may have moved when it grew. Empty bytes mean a fixed
        // form or a NULL, whose value pointer then leads to zeroed storage.
        d.value = b.bytes.empty() ? static_cast<void*>(&b.fixed) : static_cast<void*>(b.bytes.data());
    }
    return true;
}

// Builds entries that point straight at the driver's own buffers and indicators. Each call refills
// the array; the value pointers are those of the moment, and fillBindEntry renews them after a row
// is read.
DbiBindColumn* ResultColumns::bindEntries() {
    bindEntries_.assign(descriptions_.size(), DbiBindColumn{});
    for (size_t i = 0; i < descriptions_.size(); ++i) {
        DbiBindColumn& e = bindEntries_[i];
        e.valueType = descriptions_[i].valueType;
        e.length = descriptions_[i].length;
        e.value = descriptions_[i].value;
        e.indicator = &indicators_[i];
    }
    return bindEntries_.data();
}

// Delivers column i of the row last read by readRow into a bind entry, either the driver's own or
// one supplied by the caller with its own type, buffer and length.
void ResultColumns::fillBindEntry(size_t i, DbiBindColumn* entry) {
    // Told apart by address. Its indicator already points into indicators_, so only the value
    // pointer, which may have moved, needs renewing.
    if (i < bindEntries_.size() && entry == &bindEntries_[i]) {  // the driver's own entry
        entry->value = descriptions_[i].value;
        return;
    }
    int32_t indicator = indicators_[i];
    ValueBuffer converted;
    const size_t fixedSize = fixedSizeOf(entry->valueType);
    const bool isText = entry->valueType == DBI_TYPE_CHAR || entry->valueType == DBI_TYPE_VCHAR ||
                        entry->valueType == DBI_TYPE_LONGSTRING;
    // convertText treats an unlisted type as text, so such types must be refused here; otherwise
    // they would pass as converted with a fixed size of 0.
    const bool known = isText || fixedSize != 0 || entry->valueType == DBI_TYPE_BLOB;
    if (indicator != DBI_INDICATOR_NULL && (!known || !convertText(entry->valueType, texts_[i], &converted)))
        indicator = DBI_INDICATOR_BAD_CONVERSION;
    char* out = static_cast<char*>(entry->value);
    const size_t room = entry->length > 0 ? size_t(entry->length) : 0;
    // For a NULL or a failed conversion the caller's buffer is left untouched and only the
    // indicator tells. With a null value pointer nothing is copied either.
    if (indicator == 0 && out != nullptr) {
        if (isText) {
            size_t whole = converted.bytes.size() - 1;  // without its NUL
            // One byte is kept for the NUL: "hello" into a length of 5 gives "hell" and indicator
            // 5, while a length of 6 takes it whole with indicator 0.
            size_t n = room == 0 ? 0 : whole < room - 1 ? whole : room - 1;
            memcpy(out, converted.bytes.data(), n);
            if (room > 0) out[n] = 0;
            if (n < whole) indicator = int32_t(whole);  // cut: the whole length, as ODBC tells it
        } else if (entry->valueType == DBI_TYPE_BLOB) {
            int32_t whole = int32_t(converted.bytes.size() - sizeof(int32_t));
            // The length prefix takes 4 bytes of the room: 8 bytes of data into a length of 10
            // store the prefix 6 and 6 bytes, and the indicator becomes 8. With less than 4 bytes
            // of room nothing is written.
            int32_t n = room < sizeof(int32_t) ? 0 : int32_t(room - sizeof(int32_t));
            if (n > whole) n = whole;
            if (room >= sizeof(int32_t)) {
                memcpy(out, &n, sizeof n);
                memcpy(out + sizeof n, converted.bytes.data() + sizeof(int32_t), size_t(n));
            }
            if (n < whole) indicator = whole;
        } else {
            // The entry's length is not consulted for fixed forms, so the caller's buffer must
            // hold the full size of the type it named.
            memcpy(out, &converted.fixed, fixedSize);
        }
    }
    if (entry->indicator != nullptr) *entry->indicator = indicator;
}
