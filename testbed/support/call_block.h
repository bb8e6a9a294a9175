// A connection's call block as tests send it to a driver's entry: zeroed,
// with the runtime's handle values, and requests filled in one at a time.
// Input values are kept in records laid out as the runtime lays them out.
#pragma once
#include <string>
#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "tracedriver/core/dbi.h"

class TestBlock {
public:
    TestBlock(DriverEntry entry, const char* dbms);
    ~TestBlock();
    TestBlock(const TestBlock&) = delete;
    TestBlock& operator=(const TestBlock&) = delete;

    DbiCallBlock* block() { return block_; }
    DbiCallBlock* operator->() { return block_; }

    // Sends the request with the block's result fields cleared; the text
    // goes to requestText, the data to requestData. Returns errorCode.
    int32_t send(int32_t command, const void* text = nullptr, void* data = nullptr);
    // Connects with the connect string as the DBMS parameters' ConnectString.
    int32_t connect(const std::string& connectString);
    // PREPARE and EXECUTE of a statement; the first errorCode that is not 0.
    int32_t run(const char* statement);

private:
    DriverEntry entry_;
    DbiCallBlock* block_;
    std::string dbParm_;
};

// Input values (DbiInputParm) in a DbiList, as PREPARE WITH BIND VARIABLES
// carries them. Values are copied; the list stays valid while this lives.
// Each record is at least as long as a DbiProcArg (its flags 0), so that
// the list also serves as the arguments of a procedure call.
class TestInputs {
public:
    TestInputs() = default;
    TestInputs(const TestInputs&) = delete;
    TestInputs& operator=(const TestInputs&) = delete;

    void text(const char* id, const char* value, int32_t type = DBI_TYPE_VCHAR);
    void number(const char* id, int32_t value);
    void small(const char* id, int16_t value);
    void decimal(const char* id, int64_t units, int32_t scale);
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
    std::vector<DbiListNode> nodes_;
    DbiList list_{};
};
