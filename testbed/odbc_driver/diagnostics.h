// Failures of a request as the ODBC driver reports them in the call block:
// ODBC's own diagnostics (SQLSTATE, native error, the engine's message), or a
// message of the driver's.
#pragma once
#include <windows.h>
#include <sql.h>

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

// The first diagnostic record of the handle into the block: errorCode -1,
// the native error in driverReturnCode, "SQLSTATE message" in errorText.
// Without a record, the message says which call failed.
// Any text of `secrets` (the passwords of a connect string) that the
// message holds is written as ********.
void failFromOdbc(DbiCallBlock* block, SQLSMALLINT handleType, SQLHANDLE handle, const char* call,
                  const std::vector<std::string>* secrets = nullptr);

// A failure the driver finds itself: errorCode -1, return code 0.
void failWith(DbiCallBlock* block, const std::string& message);

// The text on one line, cut to fit the block's errorText (never in the
// middle of a double-byte character), the secrets in it masked.
void setErrorText(DbiCallBlock* block, const char* text, const std::vector<std::string>* secrets = nullptr);
