// The error record of a failed request: what ODBC says about it, on one
// line, a password of the connection's in it masked, cut to the size of the
// block's errorText.
#include "testbed/odbc_driver/diagnostics.h"

#include <string.h>

#include "testbed/odbc_driver/odbc_driver.h"

void setErrorText(DbiCallBlock* block, const char* text, const std::vector<std::string>* secrets) {
    // The message stays one line: a line break (some engines end a line of
    // their message with one) becomes a blank.
    std::string line;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
            continue;
        }
        line += *p;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    for (size_t s = 0; secrets != nullptr && s < secrets->size(); ++s) {
        const std::string& secret = (*secrets)[s];
        for (size_t at; !secret.empty() && (at = line.find(secret)) != std::string::npos;)
            line.replace(at, secret.size(), "********");
    }
    const char* from = line.c_str();
    const size_t room = sizeof block->errorText - 1;
    size_t n = 0;
    while (from[n] != 0) {
        size_t width = IsDBCSLeadByte(BYTE(from[n])) && from[n + 1] != 0 ? 2 : 1;
        if (n + width > room) break;
        n += width;
    }
    memcpy(block->errorText, from, n);
    block->errorText[n] = 0;
}

void failWith(DbiCallBlock* block, const std::string& message) {
    block->errorCode = ODBC_FAILED;
    block->driverReturnCode = 0;
    setErrorText(block, message.c_str());
}

// The record that tells why: the first that is not a warning (SQLSTATE
// class 01), or else the first.
SQLRETURN errorRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                      SQLSMALLINT size) {
    SQLSMALLINT length = 0;
    SQLRETURN first = SQLGetDiagRec(handleType, handle, 1, state, native, message, size, &length);
    if (!SQL_SUCCEEDED(first) || !(state[0] == '0' && state[1] == '1')) return first;
    SQLCHAR otherState[6] = "";
    SQLINTEGER otherNative = 0;
    SQLCHAR other[1024];
    for (SQLSMALLINT i = 2; i < 10; ++i) {
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(handleType, handle, i, otherState, &otherNative, other, sizeof other, &length)))
            break;
        if (otherState[0] == '0' && otherState[1] == '1') continue;
        memcpy(state, otherState, sizeof otherState);
        *native = otherNative;
        lstrcpynA(reinterpret_cast<char*>(message), reinterpret_cast<char*>(other), size);
        break;
    }
    return first;
}

void failFromOdbc(DbiCallBlock* block, SQLSMALLINT handleType, SQLHANDLE handle, const char* call,
                  const std::vector<std::string>* secrets) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLRETURN rc = errorRecord(handleType, handle, state, &native, message, sizeof message);
    block->errorCode = ODBC_FAILED;
    if (!SQL_SUCCEEDED(rc)) {
        block->driverReturnCode = 0;
        setErrorText(block, (std::string(call) + " failed without a diagnostic.").c_str(), secrets);
        return;
    }
    block->driverReturnCode = int32_t(native);
    setErrorText(block, (std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message)).c_str(),
                 secrets);
}
