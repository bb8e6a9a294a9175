// The error record of a failed request: what ODBC says about it, masked and
// cut to the size of the block's errorText.
#include "testbed/odbc_driver/diagnostics.h"

#include <string.h>

#include "testbed/odbc_driver/odbc_driver.h"
#include "tracedriver/records/mask.h"

void setErrorText(DbiCallBlock* block, const char* text) {
    char* masked = maskPasswords(text);
    const char* from = masked != nullptr ? masked : "(the message could not be kept)";
    const size_t room = sizeof block->errorText - 1;
    size_t n = 0;
    while (from[n] != 0) {
        size_t width = IsDBCSLeadByte(BYTE(from[n])) && from[n + 1] != 0 ? 2 : 1;
        if (n + width > room) break;
        n += width;
    }
    memcpy(block->errorText, from, n);
    block->errorText[n] = 0;
    if (masked != nullptr) jkFree(masked);
}

void failWith(DbiCallBlock* block, const std::string& message) {
    block->errorCode = ODBC_FAILED;
    block->driverReturnCode = 0;
    setErrorText(block, message.c_str());
}

void failFromOdbc(DbiCallBlock* block, SQLSMALLINT handleType, SQLHANDLE handle, const char* call) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length);
    block->errorCode = ODBC_FAILED;
    if (!SQL_SUCCEEDED(rc)) {
        block->driverReturnCode = 0;
        setErrorText(block, (std::string(call) + " failed without a diagnostic.").c_str());
        return;
    }
    block->driverReturnCode = int32_t(native);
    setErrorText(block, (std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message)).c_str());
}
