// What the ODBC driver (dbiodbc.dll, the driver of the DBMS named ODBC)
// reports in the call block, and what tests may ask of it beyond its entry.
//
// The connection's ODBC connect string is the ConnectString item of the
// DBMS parameters (the block's dbParm, or the dbParm of a dialog connect):
//   ConnectString='DRIVER=SQLite3;Database=/path/orders.db'
// Every request starts with errorCode 0, driverReturnCode 0 and an empty
// errorText. A request that fails gets errorCode ODBC_FAILED; when ODBC
// reported the failure, driverReturnCode holds the engine's native error and
// errorText the SQLSTATE, a blank and the engine's message (cut to fit, a
// password in it masked); a failure the driver finds itself has return code
// 0 and a message of the driver's. A fetch past the last row gets errorCode
// ODBC_NO_MORE_ROWS, with no return code and no message.
//
// The value forms the driver reads and writes are the runtime's (dbi.h), and
// for BLOB an int32 length followed by the bytes; BIT is one byte. A
// procedure argument (DbiProcArg) carries its value as an input parameter
// does: value at offset 0, null flag at 4, length at 8; one passed by
// reference gets the value the procedure gave back, in the same place.
// BLOB READ leaves in resultValue the address of the blob's length, its
// bytes behind it; BLOB UPDATE takes the blob the same way in requestData.
// GET SELECT INFO leaves in bindCount and bindArray bind entries of the
// driver's for the select's columns; BIND SELECT BUFFER takes the block's
// bindArray as the runtime's buffers (which must last as long as the
// statement); FETCH NEXT of the bound buffers (RTFETCHNEXT) fills them in
// their own types, a text cut to its buffer with its whole length as the
// indicator.
#pragma once
#include <stdint.h>
#include <windows.h>

enum : int32_t {
    ODBC_FAILED = -1,
    ODBC_NO_MORE_ROWS = 100,
};

extern "C" {
// Connections open now (blocks between CONNECT and DISCONNECT or SHUTDOWN).
LONG odbcOpenConnections(void);
}
