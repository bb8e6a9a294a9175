// Call blocks and input value lists as tests send them to a driver.
#include "testbed/support/call_block.h"

#include <stddef.h>
#include <string.h>
#include <windows.h>

namespace {
// Sends successive requests to a driver entry through one call block per TestBlock, so that what a
// driver keeps in the block's other fields lasts from one request to the next. connect() and run()
// both go through send(). TestInputs collects values as records through raw(), which the typed
// methods call, and list() links them into nodes that point into those records. A value added
// after list() joins the list only when list() is called again.
const size_t kBlockSize = 1024;
const uint32_t kRuntimeHandle = 0x00051E55;
}  // namespace

TestBlock::TestBlock(DriverEntry entry, const char* dbms) : entry_(entry) {
    block_ = static_cast<DbiCallBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kBlockSize));
    lstrcpynA(block_->dbmsName, dbms, sizeof block_->dbmsName);
    block_->runtimeHandle = kRuntimeHandle;
    block_->moduleNameContext = 1;
}

TestBlock::~TestBlock() { HeapFree(GetProcessHeap(), 0, block_); }

int32_t TestBlock::send(int32_t command, const void* text, void* data) {
    block_->command = command;
    block_->requestText = const_cast<void*>(text);
    block_->requestData = data;
    // Clearing the result fields here makes the errorCode returned below belong to this request
    // and not to an earlier one. The entry's own return value is not used.
    block_->errorCode = 0;
    block_->driverReturnCode = 0;
    block_->resultValue = 0;
    block_->errorText[0] = 0;
    entry_(block_);
    return block_->errorCode;
}

int32_t TestBlock::connect(const std::string& connectString) {
    std::string quoted;
    // An apostrophe is doubled so that it does not end the quoted value: a'b is sent as
    // ConnectString='a''b'.
    for (char c : connectString) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    dbParm_ = "ConnectString='" + quoted + "'";
    // The block keeps this pointer after connect() returns, which is why the text lives in a
    // member and not in a local string.
    block_->dbParm = &dbParm_[0];
    return send(DBI_CONNECT);
}

int32_t TestBlock::run(const char* statement) {
    int32_t rc = send(DBI_PREPARE, statement);
    return rc != 0 ? rc : send(DBI_EXECUTE);
}

void TestInputs::raw(const char* id, int32_t type, const std::string& bytes, int32_t length, int32_t nullFlag) {
    Record r;
    size_t idLength = strlen(id);
    // The id is stored inline at the end of the record, so the size depends on its length; the 1
    // is for its NUL, which the zero fill below supplies.
    size_t size = offsetof(DbiInputParm, id) + idLength + 1;
    if (size < sizeof(DbiProcArg)) size = sizeof(DbiProcArg);  // serves as a procedure argument too
    r.parm.assign(size, 0);
    memcpy(r.parm.data() + offsetof(DbiInputParm, id), id, idLength);
    r.value.assign(bytes.begin(), bytes.end());
    // The added NUL is not part of length: the text "abc" is stored as 4 bytes with length 3.
    r.value.push_back(0);  // texts end in a NUL
    DbiInputParm* p = reinterpret_cast<DbiInputParm*>(r.parm.data());
    p->nullFlag = nullFlag;
    p->length = length;
    p->valueType = type;
    // The move hands over the vectors' buffers, and p is not used after it.
    records_.push_back(std::move(r));
}

void TestInputs::text(const char* id, const char* value, int32_t type) {
    raw(id, type, value, int32_t(strlen(value)));
}
void TestInputs::number(const char* id, int32_t value) {
    raw(id, DBI_TYPE_LONG, std::string(reinterpret_cast<char*>(&value), sizeof value), 4);
}
void TestInputs::small(const char* id, int16_t value) {
    raw(id, DBI_TYPE_INT, std::string(reinterpret_cast<char*>(&value), sizeof value), 2);
}
void TestInputs::decimal(const char* id, int64_t units, int32_t scale) {
    char d[DBI_DECIMAL_SIZE];
    rtTestMakeDecimal(d, units, scale);
    raw(id, DBI_TYPE_DECIMAL, std::string(d, sizeof d), DBI_DECIMAL_SIZE);
}
void TestInputs::floating(const char* id, double value) {
    raw(id, DBI_TYPE_FLOAT, std::string(reinterpret_cast<char*>(&value), sizeof value), 8);
}
void TestInputs::when(const char* id, int32_t type, const DbiDateTime& value) {
    raw(id, type, std::string(reinterpret_cast<const char*>(&value), sizeof value), int32_t(sizeof value));
}
void TestInputs::blob(const char* id, const std::string& bytes) {
    int32_t length = int32_t(bytes.size());
    // The value starts with its own 4-byte length, while the record's length counts the content
    // alone: "abc" passes 7 bytes to raw() with length 3.
    raw(id, DBI_TYPE_BLOB, std::string(reinterpret_cast<char*>(&length), sizeof length) + bytes, length);
}
// A null is marked by the flag -1. Its value pointer is still set by list() and leads to the
// single NUL that raw() adds.
void TestInputs::null(const char* id, int32_t type) { raw(id, type, std::string(), 0, -1); }

DbiList* TestInputs::list() {
    // All nodes are made before any is linked, because next, head and tail hold addresses inside
    // nodes_ that a later growth would invalidate. The last node's next stays null from this fill.
    nodes_.assign(records_.size(), DbiListNode{});
    for (size_t i = 0; i < records_.size(); ++i) {
        DbiInputParm* p = reinterpret_cast<DbiInputParm*>(records_[i].parm.data());
        p->value = records_[i].value.data();
        nodes_[i].item = p;
        if (i + 1 < records_.size()) nodes_[i].next = &nodes_[i + 1];
    }
    memset(&list_, 0, sizeof list_);
    // With no records, head and tail stay null and count is 0.
    if (!nodes_.empty()) {
        list_.head = &nodes_.front();
        list_.tail = &nodes_.back();
    }
    list_.count = int32_t(nodes_.size());
    return &list_;
}
