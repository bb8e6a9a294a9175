// The benchmark's request records, built the way the runtime builds them:
// lists through their nodes, input parameters with their inline ids, result
// columns with value and indicator pointers.
#include "bench/workload.h"

#include <string.h>

#include "testbed/qvvm90/qvvm90_test.h"

namespace {

// Allocates one zeroed block that holds the fixed fields and the id behind them, and fills it. The
// store owns the block; when the vector grows only the owning pointers move, so the returned
// address stays valid. The value is borrowed, not copied, and must outlive the record.
DbiInputParm* newParm(std::vector<std::unique_ptr<uint8_t[]>>& store, const char* id, int32_t type, int32_t length,
                      void* value, bool null) {
    // Counts up to the id's offset plus its characters and the NUL, so ":rate" adds 5 + 1 bytes to
    // the fixed fields, just what strcpy fills.
    const size_t size = offsetof(DbiInputParm, id) + strlen(id) + 1;
    store.emplace_back(new uint8_t[size]());
    DbiInputParm* p = reinterpret_cast<DbiInputParm*>(store.back().get());
    p->value = value;
    p->nullFlag = null ? -1 : 0;
    p->length = length;
    p->valueType = type;
    strcpy(p->id, id);
    return p;
}

}  // namespace

// The records point into this object's own members, so it must stay at its address, and name_ must
// not be reassigned, for as long as the list is used.
InputValues::InputValues() : name_("Northwind Traders Ltd."), rate_(0.0725), id_(104729) {
    rtTestMakeDecimal(amount_, 1234567, 2);
    std::vector<void*> items = {
        newParm(parms_, ":order_id", DBI_TYPE_LONG, 4, &id_, false),
        newParm(parms_, ":customer", DBI_TYPE_VCHAR, 40, &name_[0], false),
        newParm(parms_, ":amount", DBI_TYPE_DECIMAL, 16, amount_, false),
        newParm(parms_, ":rate", DBI_TYPE_FLOAT, 8, &rate_, false),
        newParm(parms_, ":note", DBI_TYPE_VCHAR, 200, nullptr, true),
    };
    list_.reset(new TestList(items));
}

namespace {

struct ColumnKind {
    const char* name;
    const char* dsnType;
    int32_t type;
    int32_t length;
};

// The length is what the descriptor declares, not the size of the stored value: NOTE declares 2000
// while its text has 22 characters.
const ColumnKind kKinds[] = {
    {"ORDER_ID", "integer", DBI_TYPE_LONG, 4},
    {"CUSTOMER", "varchar", DBI_TYPE_VCHAR, 40},
    {"AMOUNT", "decimal", DBI_TYPE_DECIMAL, 16},
    {"CREATED_AT", "timestamp", DBI_TYPE_DATETIME, 11},
    {"QUANTITY", "smallint", DBI_TYPE_INT, 2},
    {"STATUS", "char", DBI_TYPE_CHAR, 1},
    {"ITEM_COUNT", "integer unsigned", DBI_TYPE_ULONG, 4},
    {"SHIP_DATE", "date", DBI_TYPE_DATE, 11},
    {"PRIORITY", "smallint unsigned", DBI_TYPE_UINT, 2},
    {"NOTE", "text", DBI_TYPE_LONGSTRING, 2000},
};
const int kKindCount = sizeof kKinds / sizeof kKinds[0];

}  // namespace

// Each column gets its own heap allocation because its descriptor points at its sibling fields;
// growing columns_ then moves only the owners and leaves those addresses valid.
ResultColumns::ResultColumns(int columns) {
    std::vector<void*> items;
    for (int i = 0; i < columns; ++i) {
        const ColumnKind& k = kKinds[i % kKindCount];
        std::unique_ptr<Column> c(new Column());
        memset(&c->desc, 0, sizeof c->desc);
        c->name = k.name;
        // The suffix keeps names distinct once the kinds repeat: column 12 takes kind 2 and
        // becomes AMOUNT_2. It must be appended before the name's address is taken below, as
        // appending may move the characters.
        if (i >= kKindCount) c->name += "_" + std::to_string(i / kKindCount + 1);
        c->dsnType = k.dsnType;
        c->indicator = 0;
        c->desc.name = &c->name[0];
        // Columns 0, 3, 6 and so on get an object id (7001, 7004, 7007), the rest 0.
        c->desc.objectId = i % 3 == 0 ? 7001 + i : 0;
        c->desc.dsnType = &c->dsnType[0];
        c->desc.length = k.length;
        c->desc.valueType = k.type;
        c->desc.dbmsType = 100 + k.type;
        c->desc.columnType = 1;
        c->desc.precision = k.type == DBI_TYPE_DECIMAL ? 12 : 0;
        c->desc.scale = k.type == DBI_TYPE_DECIMAL ? 2 : 0;
        c->desc.indicator = &c->indicator;
        switch (k.type) {
            case DBI_TYPE_VCHAR:
                c->text = "Northwind Traders Ltd.";
                c->desc.value = &c->text[0];
                break;
            case DBI_TYPE_CHAR:
                c->text = "S";
                c->desc.value = &c->text[0];
                break;
            case DBI_TYPE_LONGSTRING:
                // Every tenth column a NULL, as rows of real tables have them.
                c->text = "leave at the back door";
                c->desc.value = &c->text[0];
                // The value pointer stays set; only the indicator marks the NULL, and the
                // descriptor sees it through the address stored above.
                c->indicator = DBI_INDICATOR_NULL;
                break;
            case DBI_TYPE_DECIMAL:
                rtTestMakeDecimal(c->decimal, 98765 + i, 2);
                c->desc.value = c->decimal;
                break;
            case DBI_TYPE_DATETIME:
            case DBI_TYPE_DATE:
                c->time = {123456, 126, 11, 20, 14, 30, 5};
                c->desc.value = &c->time;
                break;
            // Takes the four integer kinds. A two-byte read at this address finds the low half
            // because x86 is little-endian, and 31337 + i stays within a signed 16-bit value up to
            // i = 1430.
            default:
                c->number = 31337 + i;  // the low 16 bits serve the INT and UINT columns
                c->desc.value = &c->number;
                break;
        }
        // The descriptor's address has to be taken before the move, which leaves c empty; the
        // column itself stays where it is.
        items.push_back(&c->desc);
        columns_.push_back(std::move(c));
    }
    list_.reset(new TestList(items));
}

// Appends whole copies of the 93-character phrase until the size is reached, then cuts: 100 bytes
// take two copies, 186 characters, trimmed to 100. The text may thus end in mid-word, and 0 gives
// an empty one.
std::string statementText(size_t bytes) {
    static const char kWords[] =
        "SELECT o.order_id, o.customer, o.amount, o.created_at FROM orders o WHERE o.status = 'S' AND ";
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += kWords;
    text.resize(bytes);
    return text;
}

// The requests hold bare pointers into statement_, inputs_ and columns_. Those members are
// declared before requests_ and so are built first; the mix must stay in place while its requests
// are in use.
RequestMix::RequestMix()
    : statement_("INSERT INTO orders (order_id, customer, amount, rate, note) VALUES (:order_id, :customer, "
                 ":amount, :rate, :note)"),
      columns_(10) {
    Request prepare;
    prepare.command = DBI_PREPARE_WITHPARM;
    prepare.requestText = statement_.c_str();
    prepare.requestData = inputs_.list();
    Request describe;
    describe.command = DBI_DESCRIBE;
    describe.selectColumns = columns_.list();
    Request fetch;
    fetch.command = DBI_FETCHNEXT;
    // Shares the describe request's list, so both requests carry the same descriptors with the
    // row's values already attached.
    fetch.selectColumns = columns_.list();
    Request affected;
    affected.command = DBI_GET_AFFECTED_ROWS;
    affected.resultValue = 1;
    Request commit;
    commit.command = DBI_COMMIT;
    // The vector's order is the sending order. Fields a request leaves unset go out as null or 0,
    // since sendRequest writes them all, so commit carries nothing over from the fetch.
    requests_ = {prepare, describe, fetch, affected, commit};
}
