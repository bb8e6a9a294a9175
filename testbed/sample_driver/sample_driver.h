// What the SAMPLE driver (dbisample.dll, the driver of the DBMS named SAMPLE)
// reports in the call block, and what tests may ask of it beyond its entry.
//
// Every request starts with errorCode 0, driverReturnCode 0 and an empty
// errorText. A request that fails gets errorCode SAMPLE_FAILED, the DBMS's
// own return code (one of SampleReturnCode) in driverReturnCode and a
// message in errorText. A fetch past the last row gets errorCode
// SAMPLE_NO_MORE_ROWS, with no return code and no message, as the runtime
// expects of every driver.
#pragma once
#include <stdint.h>
#include <windows.h>

enum : int32_t {
    SAMPLE_FAILED = -1,
    SAMPLE_NO_MORE_ROWS = 100,
};

enum SampleReturnCode : int32_t {
    SAMPLE_RC_NOT_CONNECTED = 5001,      // a request before CONNECT or after DISCONNECT
    SAMPLE_RC_ALREADY_CONNECTED = 5002,  // CONNECT on a block that is connected
    SAMPLE_RC_UNKNOWN_DATABASE = 5003,
    SAMPLE_RC_UNKNOWN_TABLE = 5004,
    SAMPLE_RC_UNKNOWN_COLUMN = 5005,
    SAMPLE_RC_SYNTAX = 5006,             // a statement of a shape the driver does not know
    SAMPLE_RC_NO_STATEMENT = 5007,       // DESCRIBE, EXECUTE and the like before a PREPARE
    SAMPLE_RC_BINDING = 5008,            // wrong number or type of bound values
    SAMPLE_RC_BAD_VALUE = 5009,          // a value that does not fit its column
    SAMPLE_RC_CURSOR_NOT_OPEN = 5010,    // FETCH NEXT before the select was executed
    SAMPLE_RC_UNSUPPORTED = 5011,        // a request code the driver does not answer
};

extern "C" {
// Puts the database back to the contents it has when the driver loads and
// ends every connection (tests run sessions one after the other).
void sampleResetDatabase(void);
// Connections open now (blocks between CONNECT and DISCONNECT or SHUTDOWN).
LONG sampleOpenConnections(void);
}
