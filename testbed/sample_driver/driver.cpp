// The SAMPLE driver's entry (exported as DriverEntry): it answers the
// requests of a short session the way a real database-interface driver
// does, over the SAMPLE DBMS's in-memory database "Orders".
//
// State is kept per connection, keyed by the call block's address (the
// block's driverSlot belongs to whichever driver the runtime called, which
// may be a trace driver in front of this one). A connection reads and writes
// a working copy of the database; COMMIT makes it the database, ROLLBACK
// takes the database again. One statement is prepared at a time; preparing
// the next one ends the previous one and its result columns. The DbiList
// that DESCRIBE and COLUMNS INFORMATION put into selectColumns belongs to
// the driver and stays valid until the statement (or the connection) ends.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testbed/sample_driver/database.h"
#include "testbed/sample_driver/results.h"
#include "testbed/sample_driver/sample_driver.h"
#include "testbed/sample_driver/statement.h"

namespace {

// Answers one driver request per call: sampleDriverEntry takes the section, clears the block's
// outcome, looks up the block's connection and passes both as a Request to the handler that
// kRoutes gives for the command. Handlers reply through the block, with resultValue, selectColumns
// or the error fields that fail sets. A statement passes through prepare, which parses it and
// resolves its names, then execute, which converts the values and works on the rows, and for a
// select through one fetch per row. The section guards the connections and the committed database,
// so the exported functions hold a Lock while they use either.
CRITICAL_SECTION driverSection;
// Its constructor runs while the module's static objects are set up, so the section is ready
// before the first request enters it.
struct SectionSetup {
    SectionSetup() { InitializeCriticalSection(&driverSection); }
} sectionSetup;

struct Lock {
    Lock() { EnterCriticalSection(&driverSection); }
    ~Lock() { LeaveCriticalSection(&driverSection); }
};

// The committed database, made on first use.
Database& committed() {
    // Returned by reference, because COMMIT and sampleResetDatabase assign a new content through
    // it.
    static Database database = initialDatabase();
    return database;
}

// A prepared statement, its names resolved to the table's column indexes.
struct Prepared {
    Statement statement;
    // A name and not a pointer: ROLLBACK assigns the working tables anew, so execute looks the
    // table up again each time.
    std::string table;                       // the table's own name
    std::vector<int> selected;               // Select: the columns of the result
    std::vector<int> valueColumns;           // Insert, Update: the column of each value
    std::vector<int> whereColumns;           // the column of each condition
    // In the order of the list they came in; an operand's parameter number is an index into it,
    // counted from 0.
    std::vector<Literal> bound;              // values bound by PREPARE WITH BIND VARIABLES
    std::unique_ptr<ResultColumns> results;  // Select
    // Whole rows, copied. A ROLLBACK between EXECUTE and FETCH NEXT therefore leaves the result as
    // it was.
    std::vector<Row> rows;                   // the executed select's rows
    size_t nextRow = 0;
    bool open = false;                       // executed select
};

struct Connection {
    Database working;
    std::unique_ptr<Prepared> statement;
    std::unique_ptr<ResultColumns> catalog;  // of COLUMNS INFORMATION
    // Set by an execute that succeeds; one that fails keeps the earlier count.
    int32_t affectedRows = 0;
};

std::map<const DbiCallBlock*, std::unique_ptr<Connection>> connections;

struct Request {
    DbiCallBlock* block;
    Connection* connection;  // null before CONNECT
};

// Records the failure only, so the caller still has to return. lstrcpynA cuts a message that is
// longer than errorText and ends it with a NUL.
void fail(DbiCallBlock* block, int32_t returnCode, const std::string& message) {
    block->errorCode = SAMPLE_FAILED;
    block->driverReturnCode = returnCode;
    lstrcpynA(block->errorText, message.c_str(), sizeof block->errorText);
}

std::string textOf(const void* p) { return p != nullptr ? static_cast<const char*>(p) : ""; }

// The block must not keep pointing at a list that is going away.
void release(DbiCallBlock* block, std::unique_ptr<ResultColumns>& columns) {
    // The comparison has to come before the reset. A block that by now points at another list,
    // such as the catalog's while a statement ends, keeps that pointer.
    if (columns && block->selectColumns == columns->list()) block->selectColumns = nullptr;
    columns.reset();
}

void endStatement(Request& r) {
    if (r.connection->statement) release(r.block, r.connection->statement->results);
    r.connection->statement.reset();
}

// Both lists are released while the connection still exists. Erasing the map entry destroys the
// connection together with its uncommitted working copy, so the request's pointer is cleared as
// well.
void endConnection(Request& r) {
    endStatement(r);
    release(r.block, r.connection->catalog);
    connections.erase(r.block);
    r.connection = nullptr;
}

// A null result has already been reported in the block, so callers just return. The pointer leads
// into the connection's working copy and must not be kept beyond the request.
const Table* namedTable(Request& r, const std::string& name) {
    const Table* table = r.connection->working.table(name);
    if (table == nullptr) fail(r.block, SAMPLE_RC_UNKNOWN_TABLE, "Table " + name + " does not exist.");
    return table;
}

// The indexes come out in the order of the names, duplicates included, so that they run parallel
// to the items the names were taken from. The first unknown name ends the work and is the one
// reported.
bool resolveColumns(Request& r, const Table& table, const std::vector<std::string>& names, std::vector<int>* out) {
    for (const std::string& name : names) {
        int index = table.columnIndex(name);
        if (index < 0) {
            fail(r.block, SAMPLE_RC_UNKNOWN_COLUMN,
                 "Column " + name + " does not exist in table " + std::string(table.name) + ".");
            return false;
        }
        out->push_back(index);
    }
    return true;
}

template <class Item>
std::vector<std::string> columnsOf(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const Item& item : items) names.push_back(item.column);
    return names;
}

// ---- bound values ---------------------------------------------------------

std::string decimalText(const StandinDecimal& d) {
    // The negation is done in unsigned arithmetic, because the lowest int64_t has no positive
    // counterpart and negating it as a signed number would overflow.
    uint64_t magnitude = d.units < 0 ? 0 - (uint64_t)d.units : (uint64_t)d.units;
    uint64_t factor = 1;
    // literalOf lets only scales from 0 to 18 through, so factor reaches 10^18 at most, which fits
    // 64 bits.
    for (int i = 0; i < d.scale; ++i) factor *= 10;
    char text[48];
    // Scale 0 is written without a point. Otherwise the remainder is padded to the scale: -1205
    // units with scale 2 give 12 and 5, written as -12.05. The sign is written apart from the
    // digits, so -5 units give -0.05 and don't lose it to a whole part of 0.
    if (d.scale == 0)
        snprintf(text, sizeof text, "%s%llu", d.units < 0 ? "-" : "", (unsigned long long)magnitude);
    else
        snprintf(text, sizeof text, "%s%llu.%0*llu", d.units < 0 ? "-" : "", (unsigned long long)(magnitude / factor),
                 (int)d.scale, (unsigned long long)(magnitude % factor));
    return text;
}

// A bound value as the literal it stands for.
bool literalOf(const DbiInputParm& parm, int number, Literal* out, std::string* error) {
    *out = Literal();
    // A negative flag means NULL and leaves the literal at its initial kind. It is tested first,
    // so a NULL needs neither data nor a type from the list below.
    if (parm.nullFlag < 0) return true;
    char text[48];
    const void* v = parm.value;
    bool known = true;
    switch (parm.valueType) {
        case DBI_TYPE_CHAR:
        case DBI_TYPE_VCHAR:
        case DBI_TYPE_LONGSTRING:
            if (v != nullptr) {
                out->kind = Literal::Text;
                out->text = static_cast<const char*>(v);
            }
            break;
        case DBI_TYPE_LONG:
        case DBI_TYPE_LONG2:
            if (v != nullptr) snprintf(text, sizeof text, "%ld", (long)*static_cast<const int32_t*>(v));
            break;
        case DBI_TYPE_ULONG:
            if (v != nullptr) snprintf(text, sizeof text, "%lu", (unsigned long)*static_cast<const uint32_t*>(v));
            break;
        case DBI_TYPE_INT:
            if (v != nullptr) snprintf(text, sizeof text, "%d", (int)*static_cast<const int16_t*>(v));
            break;
        case DBI_TYPE_UINT:
            if (v != nullptr) snprintf(text, sizeof text, "%u", (unsigned)*static_cast<const uint16_t*>(v));
            break;
        case DBI_TYPE_DECIMAL:
            if (v != nullptr) {
                const StandinDecimal* d = static_cast<const StandinDecimal*>(v);
                // The tag and the scale are checked before decimalText uses the scale as its loop
                // count and field width.
                if (d->tag != kStandinDecimalTag || d->scale < 0 || d->scale > 18) {
                    *error = "Bound value " + std::to_string(number) + " is not a decimal value.";
                    return false;
                }
                snprintf(text, sizeof text, "%s", decimalText(*d).c_str());
            }
            break;
        default:
            known = false;
    }
    if (!known) {
        *error = "Bound value " + std::to_string(number) + " has a type (" + std::to_string(parm.valueType) +
                 ") that the SAMPLE driver does not take.";
        return false;
    }
    // Has to stay ahead of the copy below: without data the cases above have left text unfilled.
    if (v == nullptr) {
        *error = "Bound value " + std::to_string(number) + " has no data.";
        return false;
    }
    // Numbers of all the types taken here become digits, so valueOf converts them just as it does
    // the numbers written in a statement.
    if (out->kind != Literal::Text) {
        out->kind = Literal::Number;
        out->text = text;
    }
    return true;
}

bool readBoundValues(Request& r, Prepared* p) {
    std::string error;
    bool ok = true;
    int number = 0;
    dbiWalkList(static_cast<DbiList*>(r.block->requestData), true, [&](void* item) {
        Literal literal;
        // The walk goes on after a failure, but the test of ok then skips literalOf and the
        // increment. If the second of three values is refused, number stays at 2 and the message
        // names that value.
        if (ok && !literalOf(*static_cast<const DbiInputParm*>(item), ++number, &literal, &error)) ok = false;
        p->bound.push_back(literal);
    });
    if (!ok) {
        fail(r.block, SAMPLE_RC_BINDING, error);
        return false;
    }
    // The count must match exactly; too many values are refused just like too few.
    if ((int)p->bound.size() != p->statement.parameters) {
        fail(r.block, SAMPLE_RC_BINDING,
             "The statement has " + std::to_string(p->statement.parameters) + " ? and " +
                 std::to_string(p->bound.size()) + " values were bound.");
        return false;
    }
    return true;
}

// ---- executing ------------------------------------------------------------

// The operand's literal: its own, or the bound value it stands for.
bool literalFor(Request& r, const Prepared& p, const Operand& operand, Literal* out) {
    if (operand.parameter < 0) {
        *out = operand.literal;
        return true;
    }
    // Reached when a statement with ? came through plain PREPARE, which binds nothing. Such a
    // statement can be prepared and described, but fails here on EXECUTE.
    if (operand.parameter >= (int)p.bound.size()) {
        fail(r.block, SAMPLE_RC_BINDING,
             "The statement has " + std::to_string(p.statement.parameters) + " ? and " +
                 std::to_string(p.bound.size()) + " values were bound.");
        return false;
    }
    *out = p.bound[size_t(operand.parameter)];
    return true;
}

// The values of the items in their columns' types. In conditions a NULL is
// no error: a condition with NULL is met by no row.
bool valuesFor(Request& r, const Prepared& p, const Table& table, const std::vector<ColumnOperand>& items,
               const std::vector<int>& columns, bool conditions, std::vector<Value>* values) {
    // Items, columns and the resulting values run parallel: entry i of each belongs to the same
    // condition or assignment.
    for (size_t i = 0; i < items.size(); ++i) {
        Literal literal;
        if (!literalFor(r, p, items[i].value, &literal)) return false;
        const ColumnDef& column = table.columns[size_t(columns[i])];
        Value value;
        std::string error;
        // Skips valueOf, which could refuse NULL for the column. The null Value pushed here is
        // what makes meets turn every row down.
        if (conditions && literal.kind == Literal::Null) {
            values->push_back(Value());
            continue;
        }
        if (!valueOf(column, literal, &value, &error)) {
            fail(r.block, SAMPLE_RC_BAD_VALUE, error);
            return false;
        }
        values->push_back(value);
    }
    return true;
}

// All conditions have to hold. With no conditions the loop doesn't run and the row is taken, so a
// statement without them covers the whole table.
bool meets(const Row& row, const std::vector<int>& columns, const std::vector<Value>& wanted) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (wanted[i].null || !(row[size_t(columns[i])] == wanted[i])) return false;
    return true;
}

void execute(Request& r, Prepared& p) {
    Table* table = r.connection->working.table(p.table);
    std::vector<Value> wanted;
    std::vector<Value> values;
    // Every literal is converted before a row is touched, so a bad value leaves the table as it
    // was, and also the rows of an earlier execute of the same select.
    if (!valuesFor(r, p, *table, p.statement.where, p.whereColumns, true, &wanted) ||
        !valuesFor(r, p, *table, p.statement.values, p.valueColumns, false, &values))
        return;
    int32_t affected = 0;
    switch (p.statement.kind) {
        case Statement::Select:
            p.rows.clear();
            for (const Row& row : table->rows)
                if (meets(row, p.whereColumns, wanted)) p.rows.push_back(row);
            p.nextRow = 0;
            p.open = true;
            affected = int32_t(p.rows.size());
            break;
        case Statement::Insert: {
            // Each cell starts as NULL, which is what columns the statement doesn't name keep.
            Row row(table->columns.size());
            for (size_t i = 0; i < values.size(); ++i) row[size_t(p.valueColumns[i])] = values[i];
            for (size_t c = 0; c < row.size(); ++c) {
                std::string error;
                Value none;
                // Asks valueOf whether the column takes a NULL, for cells left out and for those
                // given as NULL. A refusal returns before the row is added.
                if (row[c].null && !valueOf(table->columns[c], Literal(), &none, &error)) {
                    fail(r.block, SAMPLE_RC_BAD_VALUE, error);
                    return;
                }
            }
            table->rows.push_back(row);
            affected = 1;
            break;
        }
        case Statement::Update:
            for (Row& row : table->rows) {
                // The row is tested before its cells are assigned, so an update may change the
                // very column its condition reads. Rows that already hold the new values count as
                // affected too.
                if (!meets(row, p.whereColumns, wanted)) continue;
                for (size_t i = 0; i < values.size(); ++i) row[size_t(p.valueColumns[i])] = values[i];
                ++affected;
            }
            break;
        case Statement::Delete: {
            std::vector<Row> kept;
            for (const Row& row : table->rows) {
                if (meets(row, p.whereColumns, wanted))
                    ++affected;
                else
                    kept.push_back(row);
            }
            table->rows.swap(kept);
            break;
        }
    }
    r.connection->affectedRows = affected;
}

// ---- requests -------------------------------------------------------------

void onConnect(Request& r) {
    if (r.connection != nullptr) {
        fail(r.block, SAMPLE_RC_ALREADY_CONNECTED,
             std::string("Already connected to database ") + committed().name + ".");
        return;
    }
    std::string database = textOf(r.block->databaseName);
    if (_stricmp(database.c_str(), committed().name) != 0) {
        fail(r.block, SAMPLE_RC_UNKNOWN_DATABASE,
             database.empty() ? std::string("No database was named.") : "Database " + database + " does not exist.");
        return;
    }
    std::unique_ptr<Connection> connection(new Connection());
    // A full copy: changes stay within this connection until COMMIT, and commits made by others
    // are not seen until ROLLBACK copies again.
    connection->working = committed();
    connections[r.block] = std::move(connection);
}

void onDisconnect(Request& r) { endConnection(r); }

// Routed without the connection check, so it tests for itself; a shutdown with no connection
// succeeds and does nothing.
void onShutdown(Request& r) {
    if (r.connection != nullptr) endConnection(r);
}

void onTableInfo(Request& r) {
    const Table* table = namedTable(r, textOf(r.block->requestText));
    if (table != nullptr) r.block->resultValue = int32_t(table->columns.size());
}

void onColumnsInfo(Request& r) {
    const Table* table = namedTable(r, textOf(r.block->requestText));
    if (table == nullptr) return;
    std::vector<int> all;
    for (size_t i = 0; i < table->columns.size(); ++i) all.push_back(int(i));
    // One catalog list is kept per connection, so a second request ends the first one's list. It
    // is separate from the statement's results, and a PREPARE leaves it in place.
    release(r.block, r.connection->catalog);
    r.connection->catalog.reset(new ResultColumns(*table, all));
    r.block->selectColumns = r.connection->catalog->list();
    r.block->resultValue = r.connection->catalog->count();
}

// The old statement ends first and the new one is stored only at the very end. After a failed
// prepare there is thus no statement, and EXECUTE reports SAMPLE_RC_NO_STATEMENT.
void prepare(Request& r, bool withValues) {
    endStatement(r);
    std::unique_ptr<Prepared> p(new Prepared());
    std::string error;
    if (!parseStatement(static_cast<const char*>(r.block->requestText), &p->statement, &error)) {
        fail(r.block, SAMPLE_RC_SYNTAX, error);
        return;
    }
    const Table* table = namedTable(r, p->statement.table);
    if (table == nullptr) return;
    p->table = table->name;
    const Statement& s = p->statement;
    std::vector<std::string> selected = s.columns;
    // A select whose column list is empty stands for all of the table's columns, in table order.
    if (s.kind == Statement::Select && selected.empty())
        for (const ColumnDef& c : table->columns) selected.push_back(c.name);
    if (!resolveColumns(r, *table, columnsOf(s.where), &p->whereColumns) ||
        !resolveColumns(r, *table, columnsOf(s.values), &p->valueColumns) ||
        (s.kind == Statement::Select && !resolveColumns(r, *table, selected, &p->selected)))
        return;
    if (withValues && !readBoundValues(r, p.get())) return;
    // Built here and not on execute, so that DESCRIBE can answer as soon as the statement is
    // prepared. Other kinds have no results, which the later requests use to tell them from a
    // select.
    if (s.kind == Statement::Select) p->results.reset(new ResultColumns(*table, p->selected));
    r.connection->statement = std::move(p);
}

void onPrepare(Request& r) { prepare(r, false); }
void onPrepareWithValues(Request& r) { prepare(r, true); }

Prepared* statementOf(Request& r) {
    Prepared* p = r.connection->statement.get();
    if (p == nullptr) fail(r.block, SAMPLE_RC_NO_STATEMENT, "No statement has been prepared.");
    return p;
}

void onDescribe(Request& r) {
    Prepared* p = statementOf(r);
    if (p == nullptr) return;
    r.block->selectColumns = p->results ? p->results->list() : nullptr;
    r.block->resultValue = p->results ? p->results->count() : 0;
}

void onSelectItems(Request& r) {
    Prepared* p = statementOf(r);
    if (p != nullptr) r.block->resultValue = p->results ? p->results->count() : 0;
}

void onExecute(Request& r) {
    Prepared* p = statementOf(r);
    if (p != nullptr) execute(r, *p);
}

void onFetchNext(Request& r) {
    Prepared* p = statementOf(r);
    if (p == nullptr) return;
    if (!p->open) {
        fail(r.block, SAMPLE_RC_CURSOR_NOT_OPEN,
             p->results ? "The cursor is not open: the select has not been executed."
                        : "The statement is no select: it has no rows to fetch.");
        return;
    }
    // The position stays at the end, so further fetches give the same answer until another EXECUTE
    // sets it back to 0.
    if (p->nextRow == p->rows.size()) {
        r.block->errorCode = SAMPLE_NO_MORE_ROWS;
        return;
    }
    // Each fetch overwrites the same buffers, so the values of a row last only until the next one.
    // The list is set again because COLUMNS INFORMATION may have pointed the block at the catalog
    // in between.
    p->results->setRow(p->rows[p->nextRow++]);
    r.block->selectColumns = p->results->list();
}

void onAffectedRows(Request& r) { r.block->resultValue = r.connection->affectedRows; }

void onCommit(Request& r) { committed() = r.connection->working; }

void onRollback(Request& r) { r.connection->working = committed(); }

struct Route {
    int32_t code;
    // When true, the entry refuses the request without a connection, so the handler may use
    // r.connection untested.
    bool needsConnection;
    void (*answer)(Request& r);
};

const Route kRoutes[] = {
    {DBI_CONNECT, false, onConnect},
    {DBI_DISCONNECT, true, onDisconnect},
    {DBI_TABLE_INFO, true, onTableInfo},
    {DBI_COLUMNS_INFO, true, onColumnsInfo},
    {DBI_PREPARE, true, onPrepare},
    {DBI_PREPARE_WITHPARM, true, onPrepareWithValues},
    {DBI_DESCRIBE, true, onDescribe},
    {DBI_GET_SELECT_ITEMS, true, onSelectItems},
    {DBI_EXECUTE, true, onExecute},
    {DBI_FETCHNEXT, true, onFetchNext},
    {DBI_GET_AFFECTED_ROWS, true, onAffectedRows},
    {DBI_COMMIT, true, onCommit},
    {DBI_ROLLBACK, true, onRollback},
    {DBI_SHUTDOWN_INTERFACE, false, onShutdown},
};

}  // namespace

extern "C" int32_t WINAPI sampleDriverEntry(DbiCallBlock* block) {
    // The return value is 0 on success and failure alike; the outcome is in the block's errorCode.
    if (block == nullptr) return 0;
    Lock lock;
    block->errorCode = 0;
    block->driverReturnCode = 0;
    block->errorText[0] = 0;
    auto found = connections.find(block);
    Request r{block, found != connections.end() ? found->second.get() : nullptr};
    for (const Route& route : kRoutes) {
        if (route.code != block->command) continue;
        if (route.needsConnection && r.connection == nullptr)
            fail(block, SAMPLE_RC_NOT_CONNECTED, "Not connected to a database.");
        else
            route.answer(r);
        return 0;
    }
    fail(block, SAMPLE_RC_UNSUPPORTED,
         "Request " + std::to_string(block->command) + " is not supported by the SAMPLE driver.");
    return 0;
}

extern "C" void sampleResetDatabase(void) {
    Lock lock;
    connections.clear();
    committed() = initialDatabase();
}

extern "C" LONG sampleOpenConnections(void) {
    // Sessions on other threads may be adding or removing connections, so even the count is read
    // under the lock.
    Lock lock;
    return LONG(connections.size());
}
