// Values bound to a statement's parameters: copied out of the runtime's
// records (which live only for the request that carries them) into buffers
// of the driver's, then handed to ODBC with SQLBindParameter. Values never
// become part of the statement text.
#pragma once
#include <windows.h>
#include <sql.h>

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

class BoundInputs {
public:
    // Copies the values of a list of DbiInputParm (or of DbiProcArg, which
    // carry their value the same way; byReference then binds them for input
    // and output). False, with the reason, for a value the driver cannot
    // bind: a type it does not take, or a value pointer missing.
    bool collect(DbiList* list, bool procedureArguments, std::string* error);
    // Binds the copies to the statement's parameters 1..n. False, with the
    // failed call's return code, when ODBC refused one.
    bool bind(SQLHSTMT statement, SQLRETURN* rc);
    // After the call, within the same request: the values that came back
    // for arguments bound by reference, written into the runtime's records
    // they were collected from (a text cut to the room its record had, a
    // NULL as a negative null flag).
    void writeBack();
    size_t count() const { return values_.size(); }
    void clear() { values_.clear(); }

private:
    struct Value {
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        SQLULEN columnSize;
        SQLSMALLINT digits;
        SQLSMALLINT direction;
        std::vector<char> data;
        SQLLEN indicator;
        DbiInputParm* source;  // the runtime's record, during the request only
        size_t room;           // bytes its value may take, a text's NUL included
    };
    bool add(const DbiInputParm& parm, bool byReference, int number, std::string* error);
    std::vector<Value> values_;
};

// The runtime's decimal form as text, through the runtime's own conversion.
std::string decimalText(const void* decimal);
