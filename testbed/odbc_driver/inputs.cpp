// Bound input values: the runtime's forms (dbi.h) copied and described to
// ODBC by type, one table row per runtime type.
#include "testbed/odbc_driver/inputs.h"

#include <string.h>
#include <sqlext.h>

#include "testbed/odbc_driver/columns.h"

namespace {

// add and writeBack both switch on the form rather than on the runtime type, so types that share a
// form share their copying code, and a new form needs a case in both.
enum class Form { Text, Fixed, Decimal, Date, Time, Timestamp, Blob };

struct InputRule {
    int32_t runtimeType;
    Form form;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    size_t size;  // bytes of a fixed value
};

// The unsigned types are declared to the engine one size wider than their C type: 4294967295 does
// not fit SQL_INTEGER and 65535 does not fit SQL_SMALLINT. Size 0 marks the forms whose length
// comes from the value itself.
const InputRule kInputRules[] = {
    {DBI_TYPE_CHAR, Form::Text, SQL_C_CHAR, SQL_CHAR, 0},
    {DBI_TYPE_VCHAR, Form::Text, SQL_C_CHAR, SQL_VARCHAR, 0},
    {DBI_TYPE_LONGSTRING, Form::Text, SQL_C_CHAR, SQL_LONGVARCHAR, 0},
    {DBI_TYPE_LONG, Form::Fixed, SQL_C_SLONG, SQL_INTEGER, 4},
    {DBI_TYPE_LONG2, Form::Fixed, SQL_C_SLONG, SQL_INTEGER, 4},
    {DBI_TYPE_ULONG, Form::Fixed, SQL_C_ULONG, SQL_BIGINT, 4},
    {DBI_TYPE_INT, Form::Fixed, SQL_C_SSHORT, SQL_SMALLINT, 2},
    {DBI_TYPE_UINT, Form::Fixed, SQL_C_USHORT, SQL_INTEGER, 2},
    {DBI_TYPE_FLOAT, Form::Fixed, SQL_C_DOUBLE, SQL_DOUBLE, 8},
    {DBI_TYPE_FLOAT4, Form::Fixed, SQL_C_FLOAT, SQL_REAL, 4},
    {DBI_TYPE_BIT, Form::Fixed, SQL_C_BIT, SQL_BIT, 1},
    {DBI_TYPE_DECIMAL, Form::Decimal, SQL_C_CHAR, SQL_DECIMAL, 0},
    {DBI_TYPE_DATE, Form::Date, SQL_C_TYPE_DATE, SQL_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    {DBI_TYPE_TIME, Form::Time, SQL_C_TYPE_TIME, SQL_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
    {DBI_TYPE_DATETIME, Form::Timestamp, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    {DBI_TYPE_BLOB, Form::Blob, SQL_C_BINARY, SQL_LONGVARBINARY, 0},
};

const InputRule* inputRuleOf(int32_t runtimeType) {
    for (const InputRule& rule : kInputRules)
        if (rule.runtimeType == runtimeType) return &rule;
    // add turns a null rule into an error message; writeBack passes over the value.
    return nullptr;
}

// Room a text or a decimal bound for output may grow to.
const size_t kOutputTextRoom = 4000;
const size_t kOutputDecimalRoom = 64;

}  // namespace

std::string decimalText(const void* decimal) {
    char text[96] = "";
    rtDecimalToText(text, decimal);
    // Ends the text inside the buffer even if the conversion filled it to the last byte.
    text[sizeof text - 1] = 0;
    return text;
}

// Builds the copy in a local Value and appends it at the very end, so a refused value leaves
// values_ as it was. The number, counted from 1, serves the messages alone.
bool BoundInputs::add(const DbiInputParm& parm, bool byReference, int number, std::string* error) {
    const InputRule* rule = inputRuleOf(parm.valueType);
    if (rule == nullptr) {
        *error = "Bound value " + std::to_string(number) + " has the type code " + std::to_string(parm.valueType) +
                 ", which the ODBC driver does not bind.";
        return false;
    }
    // Column size 1 and digits 0 are starting values that the cases below replace where their type
    // needs it. The const is cast away because writeBack later stores into this record.
    Value v{rule->cType,
            rule->sqlType,
            1,
            0,
            SQLSMALLINT(byReference ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT),
            {},
            0,
            const_cast<DbiInputParm*>(&parm),
            rule->size};
    // The null flag is tested before the pointer: a NULL may come without data, and no case below
    // reads p when isNull is set.
    const bool isNull = parm.nullFlag < 0;
    if (!isNull && parm.value == nullptr) {
        *error = "Bound value " + std::to_string(number) + " has no data.";
        return false;
    }
    const char* p = static_cast<const char*>(parm.value);
    switch (rule->form) {
        case Form::Text: {
            size_t n = isNull ? 0 : strlen(p);
            if (!isNull) v.data.assign(p, p + n);
            // An empty text or a NULL is declared with size 1, not 0.
            v.columnSize = n > 0 ? n : 1;
            // The buffer of an output text must hold what comes back, not just what goes in: "abc"
            // in a record of length 20 gets 4000 bytes, a record of length 5000 keeps 5000.
            if (byReference) {
                size_t room = parm.length > 0 && size_t(parm.length) > n ? size_t(parm.length) : n;
                if (room < kOutputTextRoom) room = kOutputTextRoom;
                v.columnSize = room;
            }
            v.data.resize(v.columnSize + 1, 0);
            v.indicator = isNull ? SQL_NULL_DATA : SQLLEN(n);
            // This is the limit of the runtime's record, apart from the larger ODBC buffer: "abc"
            // with length 20 gives 21, which is 20 characters and the NUL.
            v.room = (parm.length > 0 && size_t(parm.length) > n ? size_t(parm.length) : n) + 1;
            break;
        }
        case Form::Fixed:
            v.data.assign(rule->size, 0);
            if (!isNull) memcpy(v.data.data(), p, rule->size);
            v.columnSize = rule->size;
            v.indicator = isNull ? SQL_NULL_DATA : SQLLEN(rule->size);
            break;
        // A decimal travels as text. For "-12.50" the digit count is 4, leaving out sign and
        // point, and the scale is 6 - 3 - 1 = 2.
        case Form::Decimal: {
            std::string text = isNull ? std::string("0") : decimalText(parm.value);
            size_t point = text.find('.');
            size_t digits = 0;
            for (char c : text) digits += c >= '0' && c <= '9';
            v.digits = SQLSMALLINT(point == std::string::npos ? 0 : text.size() - point - 1);
            v.columnSize = digits > 0 ? digits : 1;
            v.data.assign(text.begin(), text.end());
            v.data.resize((byReference ? kOutputDecimalRoom : text.size()) + 1, 0);
            v.indicator = isNull ? SQL_NULL_DATA : SQLLEN(text.size());
            v.room = DBI_DECIMAL_SIZE;
            break;
        }
        case Form::Date:
        case Form::Time:
        case Form::Timestamp: {
            // The record is copied out before its fields are read, so its address needs no
            // alignment. A NULL leaves the fields zero; the indicator keeps ODBC from reading
            // them.
            DbiDateTime t{};
            if (!isNull) memcpy(&t, p, sizeof t);
            v.data.assign(rule->size, 0);
            if (rule->form == Form::Date) {
                // The runtime counts years from 1900 and months from 0: year 126, month 2, day 2
                // becomes 2026-03-02.
                SQL_DATE_STRUCT d{SQLSMALLINT(t.year + 1900), SQLUSMALLINT(t.month + 1), t.day};
                memcpy(v.data.data(), &d, sizeof d);
                v.columnSize = 10;
            } else if (rule->form == Form::Time) {
                SQL_TIME_STRUCT d{t.hour, t.minute, t.second};
                memcpy(v.data.data(), &d, sizeof d);
                v.columnSize = 8;
            } else {
                // The runtime's fraction is in microseconds, ODBC's in nanoseconds: 250000 becomes
                // 250000000. The remainder keeps it below one second.
                SQL_TIMESTAMP_STRUCT d{SQLSMALLINT(t.year + 1900),
                                       SQLUSMALLINT(t.month + 1),
                                       t.day,
                                       t.hour,
                                       t.minute,
                                       t.second,
                                       SQLUINTEGER(t.fraction % 1000000) * 1000};
                memcpy(v.data.data(), &d, sizeof d);
                v.columnSize = 26;
                v.digits = 6;
            }
            v.indicator = isNull ? SQL_NULL_DATA : SQLLEN(rule->size);
            break;
        }
        case Form::Blob: {
            int32_t length = 0;
            if (!isNull) memcpy(&length, p, sizeof length);
            // Must come before the casts to size_t, which would turn a negative length into a huge
            // one.
            if (length < 0) {
                *error = "Bound value " + std::to_string(number) + " is a blob of negative length.";
                return false;
            }
            // An empty blob still gets a one-byte buffer, so there is an address to bind; its
            // indicator of 0 says that it is empty.
            v.data.assign(size_t(length) > 0 ? size_t(length) : 1, 0);
            if (length > 0) memcpy(v.data.data(), p + sizeof length, size_t(length));
            v.columnSize = length > 0 ? SQLULEN(length) : 1;
            v.indicator = isNull ? SQL_NULL_DATA : SQLLEN(length);
            break;
        }
    }
    values_.push_back(v);
    return true;
}

bool BoundInputs::collect(DbiList* list, bool procedureArguments, std::string* error) {
    values_.clear();
    bool ok = true;
    int number = 0;
    // The callback cannot stop the walk, so after a failure the remaining items are passed over. A
    // procedure argument is read through DbiInputParm because it begins with the same fields.
    dbiWalkList(list, true, [&](void* item) {
        if (!ok) return;
        const DbiInputParm& parm = *static_cast<const DbiInputParm*>(item);
        bool byReference = procedureArguments && static_cast<const DbiProcArg*>(item)->byReference != 0;
        ok = add(parm, byReference, ++number, error);
    });
    // Either the whole list is kept or none of it, so bind cannot send a partial set.
    if (!ok) values_.clear();
    if (!procedureArguments)
        for (Value& v : values_) v.source = nullptr;  // nothing comes back: keep no pointer into the runtime's records
    return ok;
}

// ODBC keeps the addresses of the buffers and indicators and reads them at the execute, so values_
// must not change between this call and the end of the execution. With no values it succeeds and
// leaves rc untouched.
bool BoundInputs::bind(SQLHSTMT statement, SQLRETURN* rc) {
    for (size_t i = 0; i < values_.size(); ++i) {
        Value& v = values_[i];
        *rc = SQLBindParameter(statement, SQLUSMALLINT(i + 1), v.direction, v.cType, v.sqlType, v.columnSize, v.digits,
                               v.data.data(), SQLLEN(v.data.size()), &v.indicator);
        if (!SQL_SUCCEEDED(*rc)) return false;
    }
    return true;
}

void BoundInputs::writeBack() {
    for (Value& v : values_) {
        if (v.direction != SQL_PARAM_INPUT_OUTPUT || v.source == nullptr || v.source->value == nullptr) continue;
        DbiInputParm& p = *v.source;
        // The flag is set for values that are not NULL too, since an argument that went in as NULL
        // may come back with a value.
        p.nullFlag = v.indicator == SQL_NULL_DATA ? -1 : 0;
        if (v.indicator == SQL_NULL_DATA) continue;
        char* out = static_cast<char*>(p.value);
        const InputRule* rule = inputRuleOf(p.valueType);
        if (rule == nullptr) continue;
        switch (rule->form) {
            case Form::Text: {
                // The indicator may be negative without meaning NULL, or exceed the buffer when
                // the text was cut; the length is then taken from the terminator.
                size_t n = v.indicator >= 0 && size_t(v.indicator) < v.data.size() ? size_t(v.indicator)
                                                                                   : strlen(v.data.data());
                if (n > v.room - 1) n = v.room - 1;
                memcpy(out, v.data.data(), n);
                out[n] = 0;
                break;
            }
            case Form::Fixed: memcpy(out, v.data.data(), rule->size); break;
            case Form::Decimal: {
                ValueBuffer b;
                if (convertText(DBI_TYPE_DECIMAL, std::string(v.data.data()), &b))
                    memcpy(out, b.fixed.decimal, DBI_DECIMAL_SIZE);
                else
                    p.nullFlag = -1;  // no decimal the runtime can hold
                break;
            }
            case Form::Date:
            case Form::Time:
            case Form::Timestamp: {
                // Starts from what the record holds, so a date leaves its time fields alone and a
                // time leaves its date fields alone.
                DbiDateTime t;
                memcpy(&t, out, sizeof t);
                // A timestamp structure begins with the same year, month and day as a date
                // structure, so one copy serves both.
                if (rule->form != Form::Time) {
                    SQL_DATE_STRUCT d;
                    memcpy(&d, v.data.data(), sizeof d);
                    t.year = int16_t(d.year - 1900);
                    t.month = uint8_t(d.month - 1);
                    t.day = uint8_t(d.day);
                }
                if (rule->form == Form::Time) {
                    SQL_TIME_STRUCT d;
                    memcpy(&d, v.data.data(), sizeof d);
                    t.hour = uint8_t(d.hour);
                    t.minute = uint8_t(d.minute);
                    t.second = uint8_t(d.second);
                } else if (rule->form == Form::Timestamp) {
                    SQL_TIMESTAMP_STRUCT d;
                    memcpy(&d, v.data.data(), sizeof d);
                    t.hour = uint8_t(d.hour);
                    t.minute = uint8_t(d.minute);
                    t.second = uint8_t(d.second);
                    // Nanoseconds are cut to microseconds: 123456789 becomes 123456.
                    t.fraction = d.fraction / 1000;
                }
                memcpy(out, &t, sizeof t);
                break;
            }
            case Form::Blob: break;  // the runtime's blob keeps its own length
        }
    }
    // The records end with the request, so the pointers are dropped; a second call finds nothing
    // to write.
    for (Value& v : values_) v.source = nullptr;
}
