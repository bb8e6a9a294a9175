// The SAMPLE DBMS's tables and their first contents (as literal texts, read
// by the same conversion as statement literals), and that conversion.
#include "testbed/sample_driver/database.h"

#include <stdio.h>
#include <string.h>

namespace {

// ---- the first contents -------------------------------------------------

struct TableData {
    const char* name;
    int32_t id;
    std::vector<ColumnDef> columns;
    std::vector<std::vector<const char*>> rows;  // null: NULL
};

const char kDatabaseName[] = "Orders";

const TableData kTables[] = {
    {"CUSTOMERS",
     1,
     {{"CUST_ID", ColumnKind::Long, 0, 0, false},
      {"NAME", ColumnKind::VarChar, 30, 0, false},
      {"CITY", ColumnKind::VarChar, 20, 0, true},
      {"SINCE", ColumnKind::DateTime, 0, 0, true}},
     {{"1", "Ann Baker", "Leeds", "2019-04-01 09:30:00"},
      {"2", "Bob Chan", nullptr, "2021-11-15 16:45:10"},
      {"3", "Cleo Diaz", "Porto", nullptr}}},
    {"ORDERS",
     2,
     {{"ORDER_ID", ColumnKind::Long, 0, 0, false},
      {"CUSTOMER", ColumnKind::VarChar, 20, 0, false},
      {"REGION", ColumnKind::Char, 5, 0, true},
      {"QTY", ColumnKind::Int, 0, 0, true},
      {"AMOUNT", ColumnKind::Decimal, 10, 2, true},
      {"ORDERED", ColumnKind::DateTime, 0, 0, true},
      {"NOTE", ColumnKind::VarChar, 40, 0, true}},
     {{"1001", "ann", "NORTH", "3", "129.90", "2026-03-02 14:05:09", "gift wrap"},
      {"1002", "bob", "SOUTH", "1", "15", "2026-03-03 09:12:45", nullptr},
      {"1003", "ann", nullptr, "-2", "-4.5", "2026-03-04 17:30:00", "returned, refunded"},
      {"1004", "cleo", "EAST", nullptr, "1250.00", nullptr, "rush"}}},
};

bool isNumeric(ColumnKind kind) {
    return kind == ColumnKind::Long || kind == ColumnKind::Int || kind == ColumnKind::Decimal;
}

bool sameName(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// ---- conversions --------------------------------------------------------

// The kinds, as the DBMS names and codes them and the runtime types them.
const KindInfo kKinds[] = {
    {ColumnKind::Char, "char", DBI_TYPE_CHAR, 1, KindInfo::Sized, 0, 0},
    {ColumnKind::VarChar, "varchar", DBI_TYPE_VCHAR, 12, KindInfo::Sized, 0, 0},
    {ColumnKind::Long, "integer", DBI_TYPE_LONG, 4, KindInfo::Plain, 4, 10},
    {ColumnKind::Int, "smallint", DBI_TYPE_INT, 5, KindInfo::Plain, 2, 5},
    {ColumnKind::Decimal, "decimal", DBI_TYPE_DECIMAL, 3, KindInfo::Scaled, 0, 0},
    {ColumnKind::DateTime, "datetime", DBI_TYPE_DATETIME, 93, KindInfo::Plain, 19, 19},
};

// The column's type as the DBMS writes it: "varchar(20)", "decimal(10,2)".
std::string typeText(const ColumnDef& column) {
    const KindInfo& kind = kindInfo(column.kind);
    char text[40];
    if (kind.shape == KindInfo::Sized)
        snprintf(text, sizeof text, "%s(%ld)", kind.name, (long)column.length);
    else if (kind.shape == KindInfo::Scaled)
        snprintf(text, sizeof text, "%s(%ld,%ld)", kind.name, (long)column.length, (long)column.scale);
    else
        snprintf(text, sizeof text, "%s", kind.name);
    return text;
}

std::string shown(const Literal& literal) {
    return literal.kind == Literal::Text ? "'" + literal.text + "'" : literal.text;
}

// [-]digits[.digits] as units of 10^-scale, at most `digits` digits in all.
bool parseNumber(const std::string& text, int32_t digits, int32_t scale, int64_t* units) {
    const char* p = text.c_str();
    bool negative = *p == '-';
    if (negative) ++p;
    int64_t whole = 0;
    int wholeDigits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++wholeDigits) {
        if (wholeDigits == 18) return false;
        whole = whole * 10 + (*p - '0');
    }
    int64_t fraction = 0;
    int fractionDigits = 0;
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, ++fractionDigits) {
            if (fractionDigits == scale) {
                if (*p != '0') return false;  // more digits after the point than the column keeps
                continue;
            }
            fraction = fraction * 10 + (*p - '0');
        }
        if (fractionDigits == 0) return false;
    }
    if (*p != 0 || wholeDigits == 0) return false;
    int significant = 0;
    for (int64_t w = whole; w != 0; w /= 10) ++significant;
    if (significant > digits - scale) return false;
    for (int i = fractionDigits < scale ? fractionDigits : scale; i < scale; ++i) fraction *= 10;
    int64_t factor = 1;
    for (int i = 0; i < scale; ++i) factor *= 10;
    *units = (whole * factor + fraction) * (negative ? -1 : 1);
    return true;
}

int daysIn(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-MM-DD HH:MM:SS
bool parseDateTime(const std::string& text, DbiDateTime* when) {
    int year, month, day, hour, minute, second;
    char end;
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    if (sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &end) != 6)
        return false;
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 ||
        minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    *when = DbiDateTime{};
    when->year = int16_t(year - 1900);
    when->month = uint8_t(month - 1);
    when->day = uint8_t(day);
    when->hour = uint8_t(hour);
    when->minute = uint8_t(minute);
    when->second = uint8_t(second);
    return true;
}

bool convert(const ColumnDef& column, const Literal& literal, Value* value) {
    if (isNumeric(column.kind) != (literal.kind == Literal::Number)) return false;
    switch (column.kind) {
        case ColumnKind::Char:
        case ColumnKind::VarChar:
            if ((int32_t)literal.text.size() > column.length) return false;
            value->text = literal.text;
            return true;
        case ColumnKind::Long:
            return parseNumber(literal.text, 10, 0, &value->number) && value->number >= INT32_MIN &&
                   value->number <= INT32_MAX;
        case ColumnKind::Int:
            return parseNumber(literal.text, 5, 0, &value->number) && value->number >= INT16_MIN &&
                   value->number <= INT16_MAX;
        case ColumnKind::Decimal:
            return parseNumber(literal.text, column.length, column.scale, &value->number);
        case ColumnKind::DateTime:
            return parseDateTime(literal.text, &value->when);
    }
    return false;
}

Table tableOf(const TableData& data) {
    Table table{data.name, data.id, data.columns, {}};
    for (const std::vector<const char*>& cells : data.rows) {
        Row row(table.columns.size());
        for (size_t c = 0; c < cells.size() && c < row.size(); ++c) {
            Literal literal;
            if (cells[c] != nullptr) {
                literal.kind = isNumeric(table.columns[c].kind) ? Literal::Number : Literal::Text;
                literal.text = cells[c];
            }
            std::string error;
            valueOf(table.columns[c], literal, &row[c], &error);  // the contents above are all sound
        }
        table.rows.push_back(row);
    }
    return table;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    return a.null == b.null && a.number == b.number && a.text == b.text &&
           memcmp(&a.when, &b.when, sizeof a.when) == 0;
}

int Table::columnIndex(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (sameName(name, columns[i].name)) return int(i);
    return -1;
}

Table* Database::table(const std::string& name) {
    for (Table& t : tables)
        if (sameName(name, t.name)) return &t;
    return nullptr;
}

const Table* Database::table(const std::string& name) const {
    return const_cast<Database*>(this)->table(name);
}

Database initialDatabase() {
    Database database{kDatabaseName, {}};
    for (const TableData& data : kTables) database.tables.push_back(tableOf(data));
    return database;
}

bool valueOf(const ColumnDef& column, const Literal& literal, Value* value, std::string* error) {
    *value = Value();
    if (literal.kind == Literal::Null) {
        if (column.nullable) return true;
        *error = std::string("Column ") + column.name + " does not allow NULL.";
        return false;
    }
    value->null = false;
    if (convert(column, literal, value)) return true;
    *error = "Value " + shown(literal) + " does not fit column " + column.name + " (" + typeText(column) + ").";
    return false;
}

const KindInfo& kindInfo(ColumnKind kind) {
    for (const KindInfo& info : kKinds)
        if (info.kind == kind) return info;
    return kKinds[0];
}
