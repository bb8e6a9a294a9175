// Records of lists and values: the arguments of a remote procedure call, the
// values bound to input parameters, the descriptions of the result columns,
// the bind columns and the values of a fetched row. Lists are walked through
// their own cursor, which is the only thing these writers change. A value is
// read only through a pointer that is not null; decimal and floating values
// are turned into text by the runtime.
#include "tracedriver/records/values.h"

#include "tracedriver/records/commands.h"
#include "tracedriver/records/items.h"
#include "tracedriver/records/record_texts.h"
#include "tracedriver/records/types.h"

namespace {

// The runtime asks for at least 80 bytes for a decimal text.
const size_t kDecimalTextSize = 128;

// The runtime's text of a decimal value. The first byte is cleared before
// the call, so a conversion that writes nothing gives an empty text, and the
// last byte is forced to NUL after it.
void decimalText(char (&text)[kDecimalTextSize], const void* decimal) {
    text[0] = 0;
    rtDecimalToText(text, decimal);
    text[kDecimalTextSize - 1] = 0;
}

// The runtime's text of a FLOAT value, through a decimal of our own.
void floatText(char (&text)[kDecimalTextSize], const void* floatValue) {
    uint8_t decimal[DBI_DECIMAL_SIZE] = {};
    rtFloatToDecimal(decimal, floatValue);
    decimalText(text, decimal);
}

// ---- value text of bound and fetched columns, by type ----

typedef void (*ValueFormat)(TextCollector& out, const void* value);

void formatText(TextCollector& out, const void* value) { out.writeText(static_cast<const char*>(value)); }

void formatDecimal(TextCollector& out, const void* value) {
    char text[kDecimalTextSize];
    decimalText(text, value);
    out.writeText(text);
}

// Whole numbers: the value as its type stores it, shown by a format.
const char kLongFormat[] = "%ld";
const char kUnsignedLongFormat[] = "%lu";
const char kIntFormat[] = "%d";
const char kUnsignedIntFormat[] = "%u";

template <class Stored, class Shown, const char* Format>
void formatNumber(TextCollector& out, const void* value) {
    char text[16];
    wsprintfA(text, Format, (Shown) * static_cast<const Stored*>(value));
    out.writeText(text);
}

// DATE, TIME and DATETIME alike: the date and the time of day.
void formatDateTime(TextCollector& out, const void* value) {
    const DbiDateTime* t = static_cast<const DbiDateTime*>(value);
    char text[64];
    wsprintfA(text, "%02d-%02d-%04d %02d:%02d:%02d:%6.6lu", t->month + 1, (int)t->day, t->year + 1900, (int)t->hour,
              (int)t->minute, (int)t->second, (unsigned long)t->fraction);
    out.writeText(text);
}

struct ValueText {
    int32_t type;
    ValueFormat format;
};

// Types not listed show no value.
const ValueText kValueTexts[] = {
    {DBI_TYPE_CHAR, formatText},
    {DBI_TYPE_VCHAR, formatText},
    {DBI_TYPE_LONGSTRING, formatText},
    {DBI_TYPE_DECIMAL, formatDecimal},
    {DBI_TYPE_LONG, formatNumber<int32_t, long, kLongFormat>},
    {DBI_TYPE_LONG2, formatNumber<int32_t, long, kLongFormat>},
    {DBI_TYPE_ULONG, formatNumber<uint32_t, unsigned long, kUnsignedLongFormat>},
    {DBI_TYPE_INT, formatNumber<int16_t, int, kIntFormat>},
    {DBI_TYPE_UINT, formatNumber<uint16_t, unsigned, kUnsignedIntFormat>},
    {DBI_TYPE_DATE, formatDateTime},
    {DBI_TYPE_TIME, formatDateTime},
    {DBI_TYPE_DATETIME, formatDateTime},
};

ValueFormat findValueFormat(int32_t type) {
    for (const ValueText& v : kValueTexts)
        if (v.type == type) return v.format;
    return nullptr;
}

// ---- input parameter values, between asterisks ----

typedef void (*InputFormat)(char (&text)[kDecimalTextSize], const void* value);

struct InputText {
    int32_t type;
    InputFormat format;  // null: the value is a text, written as it stands
};

// Types not listed show nothing after the header.
const InputText kInputTexts[] = {
    {DBI_TYPE_VCHAR, nullptr},
    {DBI_TYPE_FLOAT, floatText},
    {DBI_TYPE_DECIMAL, decimalText},
};

const InputText* findInputText(int32_t type) {
    for (const InputText& v : kInputTexts)
        if (v.type == type) return &v;
    return nullptr;
}

// The header of an input value, the line opener and "%s Length=%ld ID=%s ".
// The part before the id is bounded and formatted in a small buffer; the id
// is inline text of any length and goes to the trace as it stands, never cut.
void writeInputHeader(TextCollector& out, const DbiInputParm* parm) {
    char name[TYPE_NAME_SIZE];
    char head[48];
    wsprintfA(head, "%s Length=%ld ID=", typeName(parm->valueType, name), (long)parm->length);
    out.writeLineOpener();
    out.writeText(head);
    out.writeText(parm->id);
    out.writeText(" ");
}

void writeInputValue(TextCollector& out, const DbiInputParm* parm) {
    if (parm->nullFlag < 0) {
        out.writeText("(NULL)");
        return;
    }
    const InputText* input = findInputText(parm->valueType);
    if (input == nullptr) return;
    char text[kDecimalTextSize];
    text[0] = 0;
    const char* shown = text;
    if (parm->value != nullptr) {
        if (input->format == nullptr)
            shown = static_cast<const char*>(parm->value);
        else
            input->format(text, parm->value);
    }
    out.writeText("*");
    out.writeText(shown);
    out.writeText("*");
}

void writeColumnDescription(TextCollector& out, const DbiColumnDesc* column, const TraceSettings& settings) {
    char piece[96];
    char name[TYPE_NAME_SIZE];
    out.writeLineOpener();
    writeItem(out, recordtext::kColumnName, column->name);
    if (column->objectId != 0) {
        wsprintfA(piece, ",objid=%ld", (long)column->objectId);
        out.writeText(piece);
    }
    writeItem(out, ",dsntype=", column->dsnType);
    wsprintfA(piece, ",len=%ld,type=%s", (long)column->length, typeName(column->valueType, name));
    out.writeText(piece);
    if ((settings.level & 2) == 0) return;
    wsprintfA(piece, ",qvt=%u,dbt=%u,ct=%u,prec=%u,scale=%u", (unsigned)column->valueType, (unsigned)column->dbmsType,
              (unsigned)column->columnType, (unsigned)column->precision, (unsigned)column->scale);
    out.writeText(piece);
}

void writeArgumentLine(TextCollector& out, const DbiProcArg* argument) {
    if (argument == nullptr) return;
    char name[TYPE_NAME_SIZE];
    char line[64];
    wsprintfA(line, "\r\n %sTYPE %s %s", argument->isArray != 0 ? "ARRAY " : "", typeName(argument->valueType, name),
              argument->byReference != 0 ? "REFERENCE " : "");
    out.writeText(line);
}

// NULL, BAD CONVERSION or the value as its type shows it.
void writeValueText(TextCollector& out, int32_t valueType, const void* value, const int32_t* indicator) {
    const int32_t state = indicator != nullptr ? *indicator : 0;
    if (state == DBI_INDICATOR_NULL) {
        out.writeText("NULL");
        return;
    }
    if (state == DBI_INDICATOR_BAD_CONVERSION) {
        out.writeText("BAD CONVERSION");
        return;
    }
    if (value == nullptr) return;
    if (ValueFormat format = findValueFormat(valueType)) format(out, value);
}

}  // namespace

void writeProcedureCallRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    const char* description = commandDescription(settings.level, block.command);
    if (description[0] == 0) return;
    out.writeLineOpener();
    out.writeText(description);
    out.writeText(":");
    if (block.columnName != nullptr) {
        out.writeText(" ");
        out.writeText(block.columnName);
    }
    dbiWalkList(static_cast<DbiList*>(block.requestData), true,
                [&](void* item) { writeArgumentLine(out, static_cast<const DbiProcArg*>(item)); });
}

void writeInputValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    dbiWalkList(static_cast<DbiList*>(block.requestData), true, [&](void* item) {
        const DbiInputParm* parm = static_cast<const DbiInputParm*>(item);
        writeInputHeader(out, parm);
        writeInputValue(out, parm);
    });
}

void writeColumnDescriptions(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    if (block.errorCode != 0) return;
    dbiWalkList(block.selectColumns, true,
                [&](void* item) { writeColumnDescription(out, static_cast<const DbiColumnDesc*>(item), settings); });
}

namespace {

// The count line, and the entries when the array may be read.
void writeBindColumnLines(TextCollector& out, const DbiCallBlock& block, bool entries) {
    char line[48];
    char name[TYPE_NAME_SIZE];
    wsprintfA(line, recordtext::kBindColumnsFormat, (int)block.bindCount);
    out.writeLineOpener();
    out.writeText(line);
    if (!entries) return;
    dbiWalkBindArray(&block, [&](const DbiBindColumn& entry) {
        wsprintfA(line, "%s Length=%ld", typeName(entry.valueType, name), (long)entry.length);
        out.writeLineOpener();
        out.writeText(line);
    });
}

}  // namespace

void writeBindColumns(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    writeBindColumnLines(out, block, true);
}

void writeSelectInfoColumns(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    writeBindColumnLines(out, block, block.errorCode == 0);
}

void writeBoundValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    out.writeLineOpener();
    dbiWalkBindArray(&block, [&](const DbiBindColumn& entry) {
        out.writeText("\tCOLUMN=");
        writeValueText(out, entry.valueType, entry.value, entry.indicator);
    });
}

void writeFetchedValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    out.writeLineOpener();
    dbiWalkList(block.selectColumns, false, [&](void* item) {
        const DbiColumnDesc* column = static_cast<const DbiColumnDesc*>(item);
        if (column->name != nullptr) {
            out.writeText("\t");
            out.writeText(column->name);
            out.writeText("=");
        } else {
            out.writeText("\tCOLUMN=");
        }
        writeValueText(out, column->valueType, column->value, column->indicator);
    });
}
