// The SAMPLE DBMS's data: the column types it knows, its tables with the
// contents they have when the driver loads, and the typed values in their
// cells, made from literal texts by the same rules for the first contents,
// for statement literals and for bound values.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

enum class ColumnKind { Char, VarChar, Long, Int, Decimal, DateTime };

struct ColumnDef {
    const char* name;
    ColumnKind kind;
    int32_t length;  // characters of Char and VarChar; digits (precision) of Decimal
    int32_t scale;   // digits after the point, Decimal only
    bool nullable;
};

// One cell. A Decimal holds units of 10^-scale of its column; a Char text
// is kept as given, without blanks added to the column's length.
struct Value {
    bool null = true;
    int64_t number = 0;  // Long, Int, Decimal
    std::string text;    // Char, VarChar
    DbiDateTime when{};  // DateTime
};
bool operator==(const Value& a, const Value& b);

typedef std::vector<Value> Row;

struct Table {
    const char* name;
    int32_t id;  // the table's object number; a column's object id is id * 100 + its number
    std::vector<ColumnDef> columns;
    std::vector<Row> rows;

    // The column's index, or -1; names compare without regard to case.
    int columnIndex(const std::string& name) const;
};

struct Database {
    const char* name;
    std::vector<Table> tables;

    // The table, or null; names compare without regard to case.
    Table* table(const std::string& name);
    const Table* table(const std::string& name) const;
};

// The database as it is when the driver loads.
Database initialDatabase();

// A literal as a statement or a bound value gives it: a quoted text, a
// number ([-]digits[.digits]) or NULL.
struct Literal {
    enum Kind { Text, Number, Null } kind = Null;
    std::string text;
};

// The literal as a value of the column, or false with the message why not.
bool valueOf(const ColumnDef& column, const Literal& literal, Value* value, std::string* error);

// How the DBMS names and codes a kind, and how the runtime types it.
struct KindInfo {
    ColumnKind kind;
    const char* name;    // "varchar", "decimal"
    int32_t valueType;   // the runtime's type code
    uint32_t dbmsType;   // the DBMS's own type code
    enum Shape { Plain, Sized, Scaled } shape;  // the column's type shows its length / length and scale
    int32_t length;      // the length a column of the kind reports; 0: its own length
    int32_t precision;   // its digits; 0: its own length
};
const KindInfo& kindInfo(ColumnKind kind);
