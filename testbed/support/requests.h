// Requests as a test sends them to a driver's entry on one connection's
// call block (a test block, with the runtime's handle values), one at a
// time; and input values in records laid out as the runtime lays them out.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "testbed/support/call_blocks.h"
#include "tracedriver/core/dbi.h"

class DriverConnection {
public:
    DriverConnection(DriverEntry entry, const char* dbms);
    ~DriverConnection();
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    DbiCallBlock* block() { return &block_->block; }
    DbiCallBlock* operator->() { return &block_->block; }

    // Sends the request: the text goes to requestText, the data to
    // requestData, and every other field keeps what the previous request
    // left there (its result value, its error, the driver's answers), as the
    // runtime leaves them. Returns errorCode.
    int32_t send(int32_t command, const void* text = nullptr, void* data = nullptr);
    // Connects with the connect string as the DBMS parameters' ConnectString.
    int32_t connect(const std::string& connectString);
    // PREPARE and EXECUTE of a statement; the first errorCode that is not 0.
    int32_t run(const char* statement);

private:
    DriverEntry entry_;
    TestBlock* block_;
    std::string dbParm_;
};

// Input values (DbiInputParm) in a DbiList, as PREPARE WITH BIND VARIABLES
// carries them. Values are copied; the list stays valid while this lives.
// Each record is at least as long as a DbiProcArg (its flags 0), so that
// the list also serves as the arguments of a procedure call.
class InputValues {
public:
    InputValues() = default;
    InputValues(const InputValues&) = delete;
    InputValues& operator=(const InputValues&) = delete;

    void text(const char* id, const char* value, int32_t type = DBI_TYPE_VCHAR);
    void number(const char* id, int32_t value);
    void small(const char* id, int16_t value);
    void decimal(const char* id, const void* decimal16);  // the runtime's 16-byte form
    void floating(const char* id, double value);
    void when(const char* id, int32_t type, const DbiDateTime& value);
    void blob(const char* id, const std::string& bytes);
    void null(const char* id, int32_t type);
    // Any value form, as bytes, with the type code given.
    void raw(const char* id, int32_t type, const std::string& bytes, int32_t length, int32_t nullFlag = 0);

    DbiList* list();

private:
    struct Record {
        std::vector<char> parm;   // DbiInputParm with its inline id
        std::vector<char> value;  // the value's bytes
    };
    std::vector<Record> records_;
    std::unique_ptr<TestList> list_;
};
