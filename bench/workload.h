// The requests the benchmark sends: call blocks laid out as the runtime lays
// them out, and the records they carry (statement texts, bound input values,
// result columns with their fetched values), for the request mix and for the
// series that grow the statement text and the number of columns.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "testbed/support/call_blocks.h"
#include "tracedriver/core/dbi.h"

// One request: the code and the block fields it sets; everything else in the
// block stays as the connection left it.
struct Request {
    int32_t command = 0;
    const void* requestText = nullptr;
    void* requestData = nullptr;
    DbiList* selectColumns = nullptr;
    int32_t resultValue = 0;
};

// Values bound to the input parameters of a statement: a number, a name, a
// decimal amount, a floating rate and a NULL note.
class InputValues {
public:
    InputValues();
    DbiList* list() { return list_->get(); }

private:
    std::vector<std::unique_ptr<uint8_t[]>> parms_;  // each a DbiInputParm with its inline id
    std::string name_;
    uint8_t amount_[DBI_DECIMAL_SIZE];
    double rate_;
    int32_t id_;
    std::unique_ptr<TestList> list_;
};

// The result columns of a query, described and holding one fetched row; the
// column types cycle through ten kinds (integers, texts, a decimal, dates).
class ResultColumns {
public:
    explicit ResultColumns(int columns);
    DbiList* list() { return list_->get(); }

private:
    struct Column {
        DbiColumnDesc desc;
        std::string name;
        std::string dsnType;
        std::string text;
        uint8_t decimal[DBI_DECIMAL_SIZE];
        DbiDateTime time;
        int32_t number;
        int32_t indicator;
    };
    std::vector<std::unique_ptr<Column>> columns_;
    std::unique_ptr<TestList> list_;
};

// A statement text of exactly `bytes` bytes, made of SQL-like words.
std::string statementText(size_t bytes);

// The realistic mix: prepare with bound values, describe, fetch of a row of
// ten columns, rows affected, commit. The records live in the mix.
class RequestMix {
public:
    RequestMix();
    const std::vector<Request>& requests() const { return requests_; }

private:
    std::string statement_;
    InputValues inputs_;
    ResultColumns columns_;
    std::vector<Request> requests_;
};

// Sends a request on a block to a driver entry (the trace driver's
// TraceMainDispatcher or the real driver's entry), as the runtime does.
inline void sendRequest(DriverEntry entry, DbiCallBlock* block, const Request& r) {
    block->command = r.command;
    block->errorCode = 0;
    block->requestText = const_cast<void*>(r.requestText);
    block->requestData = r.requestData;
    block->selectColumns = r.selectColumns;
    block->resultValue = r.resultValue;
    entry(block);
}

inline void sendRequests(DriverEntry entry, DbiCallBlock* block, const std::vector<Request>& requests, int times) {
    for (int i = 0; i < times; ++i)
        for (const Request& r : requests) sendRequest(entry, block, r);
}
