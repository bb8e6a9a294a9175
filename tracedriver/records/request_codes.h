// The names of the request codes, made of the request table: DBI_COMMIT for
// 1 and so on, for every code that has a name. The interface header has them
// from here, and so does the request code table's.
#pragma once
#include <stdint.h>

enum DbiRequest : int32_t {
#define DBI_REQUEST_AS(code, id, name, description, levelBit, traceFlags, role, flags) id = code,
#include "tracedriver/records/request_table.def"
};
