// Requests and input value lists as tests send them to a driver.
#include "testbed/support/requests.h"

#include <stddef.h>
#include <string.h>
#include <windows.h>

namespace {
const uint32_t kRuntimeHandle = 0x00051E55;
}  // namespace

// The connection owns the one block from newTestBlock until its destructor deletes it, and every
// send uses it again; that is how fields carry over from request to request.
DriverConnection::DriverConnection(DriverEntry entry, const char* dbms) : entry_(entry), block_(newTestBlock(dbms)) {
    block_->block.runtimeHandle = kRuntimeHandle;
    block_->block.moduleNameContext = 1;
}

DriverConnection::~DriverConnection() { delete block_; }

int32_t DriverConnection::send(int32_t command, const void* text, void* data) {
    DbiCallBlock* b = block();
    b->command = command;
    // The block gets the caller's own pointers, not copies, so text and data must outlive the
    // call.
    b->requestText = const_cast<void*>(text);
    b->requestData = data;
    entry_(b);
    return b->errorCode;
}

int32_t DriverConnection::connect(const std::string& connectString) {
    std::string quoted;
    // A quote inside the value is doubled, since single quotes enclose it: Database=o'b.db becomes
    // ConnectString='Database=o''b.db'.
    for (char c : connectString) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    dbParm_ = "ConnectString='" + quoted + "'";
    // dbParm points into the member string, not a local, so it stays valid for the requests after
    // this one.
    block()->dbParm = &dbParm_[0];
    return send(DBI_CONNECT);
}

int32_t DriverConnection::run(const char* statement) {
    int32_t rc = send(DBI_PREPARE, statement);
    // After a failed PREPARE nothing more is sent, so the block still shows that request's error
    // and answers.
    return rc != 0 ? rc : send(DBI_EXECUTE);
}

void InputValues::raw(const char* id, int32_t type, const std::string& bytes, int32_t length, int32_t nullFlag) {
    Record r;
    size_t idLength = strlen(id);
    // The id lies inline at the end of the structure, so the record is sized by the id's length
    // plus one for its NUL. memcpy leaves that last byte out; the zero fill supplies it.
    size_t size = offsetof(DbiInputParm, id) + idLength + 1;
    if (size < sizeof(DbiProcArg)) size = sizeof(DbiProcArg);  // serves as a procedure argument too
    r.parm.assign(size, 0);
    memcpy(r.parm.data() + offsetof(DbiInputParm, id), id, idLength);
    r.value.assign(bytes.begin(), bytes.end());
    r.value.push_back(0);  // texts end in a NUL
    DbiInputParm* p = reinterpret_cast<DbiInputParm*>(r.parm.data());
    // The value pointer stays null here; list() fills it in.
    p->nullFlag = nullFlag;
    p->length = length;
    p->valueType = type;
    records_.push_back(std::move(r));
}

void InputValues::text(const char* id, const char* value, int32_t type) {
    // The length leaves out the NUL: "abc" has length 3, while raw stores 4 bytes.
    raw(id, type, value, int32_t(strlen(value)));
}
void InputValues::number(const char* id, int32_t value) {
    raw(id, DBI_TYPE_LONG, std::string(reinterpret_cast<char*>(&value), sizeof value), 4);
}
void InputValues::small(const char* id, int16_t value) {
    raw(id, DBI_TYPE_INT, std::string(reinterpret_cast<char*>(&value), sizeof value), 2);
}
void InputValues::decimal(const char* id, const void* decimal16) {
    raw(id, DBI_TYPE_DECIMAL, std::string(static_cast<const char*>(decimal16), DBI_DECIMAL_SIZE), DBI_DECIMAL_SIZE);
}
void InputValues::floating(const char* id, double value) {
    raw(id, DBI_TYPE_FLOAT, std::string(reinterpret_cast<char*>(&value), sizeof value), 8);
}
void InputValues::when(const char* id, int32_t type, const DbiDateTime& value) {
    raw(id, type, std::string(reinterpret_cast<const char*>(&value), sizeof value), int32_t(sizeof value));
}
void InputValues::blob(const char* id, const std::string& bytes) {
    int32_t length = int32_t(bytes.size());
    // The value opens with its own 4-byte count, but the length field counts the content alone: 5
    // bytes of content give 9 bytes of value and length 5.
    raw(id, DBI_TYPE_BLOB, std::string(reinterpret_cast<char*>(&length), sizeof length) + bytes, length);
}
// A null is marked by nullFlag -1; its value holds just the NUL that raw appends.
void InputValues::null(const char* id, int32_t type) { raw(id, type, std::string(), 0, -1); }

DbiList* InputValues::list() {
    std::vector<void*> items;
    for (Record& r : records_) {
        DbiInputParm* p = reinterpret_cast<DbiInputParm*>(r.parm.data());
        // Value pointers are set here, so values added after a call need another call to list().
        p->value = r.value.data();
        items.push_back(p);
    }
    // Replaces and destroys the list of an earlier call, whose pointer must not be used any more.
    list_.reset(new TestList(items));
    return list_->get();
}
