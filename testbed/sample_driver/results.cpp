// The SAMPLE driver's result column descriptions and their value buffers.
#include "testbed/sample_driver/results.h"

#include <string.h>

// Builds a linked list of column descriptions once and then refills the value buffers behind it
// row by row. The constructor sizes descriptions, nodes, buffers and indicators up front, because
// the list is made of pointers into them and a later resize would leave these dangling. setRow
// changes only the contents of buffers and indicators, so addresses already handed out stay valid.
ResultColumns::ResultColumns(const Table& table, const std::vector<int>& columns)
    : columns_(columns),
      descriptions_(columns.size()),
      nodes_(columns.size()),
      buffers_(columns.size()),
      indicators_(columns.size(), DBI_INDICATOR_NULL) {
    memset(&list_, 0, sizeof list_);
    memset(descriptions_.data(), 0, descriptions_.size() * sizeof(DbiColumnDesc));
    memset(nodes_.data(), 0, nodes_.size() * sizeof(DbiListNode));
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDef& def = table.columns[size_t(columns[i])];
        const KindInfo& kind = kindInfo(def.kind);
        defs_.push_back(def);
        DbiColumnDesc& d = descriptions_[i];
        d.name = const_cast<char*>(def.name);
        // Column numbers count from 1: index 2 in a table with id 7 gives 703.
        d.objectId = table.id * 100 + columns[i] + 1;
        d.dsnType = const_cast<char*>(kind.name);
        d.length = kind.length != 0 ? kind.length : def.length;
        d.dbmsType = kind.dbmsType;
        d.valueType = kind.valueType;
        d.columnType = def.nullable ? 1 : 0;
        d.precision = uint32_t(kind.precision != 0 ? kind.precision : def.length);
        d.scale = uint32_t(def.scale);
        Buffer& b = buffers_[i];
        memset(&b.fixed, 0, sizeof b.fixed);
        if (kind.shape == KindInfo::Sized) {
            b.text.assign(size_t(def.length) + 1, 0);
            d.value = b.text.data();
        } else {
            d.value = &b.fixed;
        }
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

void ResultColumns::setRow(const Row& row) {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Value& v = row[size_t(columns_[i])];
        Buffer& b = buffers_[i];
        indicators_[i] = v.null ? DBI_INDICATOR_NULL : 0;
        memset(&b.fixed, 0, sizeof b.fixed);
        if (!b.text.empty()) {
            memset(b.text.data(), 0, b.text.size());
            // The last byte stays 0 as the terminator. A column of length 5 has 6 bytes, so a text
            // of 5 is copied whole and one of 8 is cut to 5.
            if (!v.null) memcpy(b.text.data(), v.text.data(), v.text.size() < b.text.size() ? v.text.size() : b.text.size() - 1);
        }
        // A NULL leaves its buffer zeroed; only the indicator tells it from a 0 or an empty text.
        if (v.null) continue;
        switch (defs_[i].kind) {
            case ColumnKind::Long: b.fixed.longValue = int32_t(v.number); break;
            case ColumnKind::Int: b.fixed.intValue = int16_t(v.number); break;
            case ColumnKind::Decimal: b.fixed.decimal = StandinDecimal{v.number, defs_[i].scale, kStandinDecimalTag}; break;
            case ColumnKind::DateTime: b.fixed.when = v.when; break;
            case ColumnKind::Char:
            case ColumnKind::VarChar: break;
        }
    }
}
