// The column descriptions the SAMPLE driver hands the runtime in the block's
// selectColumns: a DbiList of DbiColumnDesc with a value buffer and an
// indicator per column, owned by the driver (per statement, or per catalog
// request) and kept in place until its owner ends. A fetch fills the buffers
// of one row; a NULL sets the indicator to -1.
#pragma once

#include <memory>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/sample_driver/database.h"

class ResultColumns {
public:
    // The descriptions of the table's columns with these indexes.
    ResultColumns(const Table& table, const std::vector<int>& columns);
    ResultColumns(const ResultColumns&) = delete;
    ResultColumns& operator=(const ResultColumns&) = delete;

    DbiList* list() { return &list_; }
    int32_t count() const { return int32_t(descriptions_.size()); }
    // Puts the row's values of the described columns into the buffers.
    void setRow(const Row& row);

private:
    // Room for one value: a number, a decimal, a date and time, or a text.
    struct Buffer {
        union {
            int32_t longValue;
            int16_t intValue;
            StandinDecimal decimal;
            DbiDateTime when;
        } fixed;
        std::vector<char> text;  // Char and VarChar: the column's length and a NUL
    };

    std::vector<int> columns_;                 // the table's column indexes
    std::vector<ColumnDef> defs_;             // copies: a rollback replaces the tables
    std::vector<DbiColumnDesc> descriptions_;  // never resized after construction
    std::vector<DbiListNode> nodes_;
    std::vector<Buffer> buffers_;
    std::vector<int32_t> indicators_;
    DbiList list_;
};
