// The ids of the driver's string table: QVTRC90.rc gives each its text and
// the code loads them by these names. Plain defines, so that the resource
// compiler reads this header too.
#pragma once

#define IDS_TRACE_ENABLED 100
#define IDS_OUTPUT_TO_FILE 101
#define IDS_TRACE_CAPTION 102
#define IDS_OPEN_FAILED 103
#define IDS_DBMS_NOT_SUPPORTED 104
#define IDS_NO_MEMORY 105
