// Result columns as the runtime sees them: what ODBC says of each column
// (name, SQL type, the engine's type name, size, digits, nulls), the
// runtime's type chosen for it, and the DbiList of DbiColumnDesc with a
// value buffer and an indicator per column that DESCRIBE, COLUMNS
// INFORMATION and FETCH NEXT hand over in the block's selectColumns. The
// list belongs to the driver and stays in place until its owner ends.
#pragma once
#include <windows.h>
#include <sql.h>

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

struct ColumnInfo {
    std::string name;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    std::string typeName;  // the engine's name of the type
    SQLULEN size = 0;      // ODBC column size: characters, digits
    SQLSMALLINT digits = 0;
    bool nullable = true;
};

// The runtime's type code for a column of this SQL type and type name.
int32_t runtimeTypeOf(SQLSMALLINT sqlType, const std::string& typeName);

// The runtime's form of one value, made from the text or bytes ODBC gave.
// False when the text does not convert to the type.
struct ValueBuffer {
    union {
        int32_t longValue;
        int16_t intValue;
        uint8_t bitValue;
        double floatValue;
        float float4Value;
        DbiDateTime when;
        uint8_t decimal[DBI_DECIMAL_SIZE];
    } fixed;
    std::vector<char> bytes;  // texts (NUL-terminated) and blobs (int32 length, then the bytes)
};
bool convertText(int32_t runtimeType, const std::string& text, ValueBuffer* out);

class ResultColumns {
public:
    explicit ResultColumns(const std::vector<ColumnInfo>& columns);
    ResultColumns(const ResultColumns&) = delete;
    ResultColumns& operator=(const ResultColumns&) = delete;

    DbiList* list() { return &list_; }
    int32_t count() const { return int32_t(descriptions_.size()); }
    // Reads the current row of the statement into the buffers. False, with
    // the failed call, when ODBC could not deliver a value.
    bool readRow(SQLHSTMT statement, SQLRETURN* rc);
    // The bind entries of the columns (GET SELECT INFO): each column's
    // runtime type and length, its value and indicator in the driver's
    // buffers of the current row.
    DbiBindColumn* bindEntries();
    // Those entries when made, or null.
    const DbiBindColumn* ownBindEntries() const { return bindEntries_.empty() ? nullptr : bindEntries_.data(); }
    // Puts column i of the current row into a bind entry of the runtime's,
    // in the entry's type; a text longer than the entry's buffer is cut to
    // it and the indicator holds its whole length.
    void fillBindEntry(size_t i, DbiBindColumn* entry);

private:
    std::vector<ColumnInfo> infos_;
    std::vector<DbiColumnDesc> descriptions_;  // never resized after construction
    std::vector<DbiListNode> nodes_;
    std::vector<ValueBuffer> buffers_;
    std::vector<int32_t> indicators_;
    std::vector<std::string> texts_;  // the current row as ODBC gave it
    std::vector<DbiBindColumn> bindEntries_;
    DbiList list_;
};

// Reads column `column` of the current row: its whole text, or for binary
// data its bytes. False, with *rc, when ODBC failed; *isNull for NULL.
bool readData(SQLHSTMT statement, SQLUSMALLINT column, bool binary, std::string* data, bool* isNull, SQLRETURN* rc);
