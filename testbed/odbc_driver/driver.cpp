// The ODBC driver's entry (exported as DriverEntry): it answers the
// requests of an application's session through the Windows ODBC API, which
// reaches whatever ODBC driver the connect string names (under Wine, the
// host's unixODBC and its drivers).
//
// State is kept per connection, keyed by the call block's address (the
// block's driverSlot belongs to whichever driver the runtime called, which
// may be a trace driver in front of this one). A connection is in manual
// commit. One statement is current at a time; preparing the next one ends
// the previous one and its result columns. The DbiList that DESCRIBE and
// COLUMNS INFORMATION put into selectColumns belongs to the driver and stays
// valid until the statement (or the connection) ends.
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testbed/odbc_driver/columns.h"
#include "testbed/odbc_driver/dbparm.h"
#include "testbed/odbc_driver/diagnostics.h"
#include "testbed/odbc_driver/inputs.h"
#include "testbed/odbc_driver/odbc_driver.h"

namespace {

CRITICAL_SECTION driverSection;
struct SectionSetup {
    SectionSetup() { InitializeCriticalSection(&driverSection); }
} sectionSetup;

struct Lock {
    Lock() { EnterCriticalSection(&driverSection); }
    ~Lock() { LeaveCriticalSection(&driverSection); }
};

SQLHENV environment = SQL_NULL_HENV;
const uintptr_t kLoginTimeoutSeconds = 30;

struct Statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    BoundInputs inputs;
    std::unique_ptr<ResultColumns> results;  // a statement with a result set
    bool executed = false;
    DbiBindColumn* bound = nullptr;  // the runtime's buffers of BIND SELECT BUFFER
    int32_t boundCount = 0;

    ~Statement() {
        if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

struct Connection {
    SQLHDBC handle = SQL_NULL_HDBC;
    std::string patternEscape;  // put before _ and % of a name the catalog takes as pattern
    std::unique_ptr<Statement> statement;
    std::unique_ptr<ResultColumns> catalog;  // of COLUMNS INFORMATION
    std::vector<char> blob;                  // of BLOB READ: int32 length, then the bytes

    ~Connection() {
        statement.reset();
        if (handle != SQL_NULL_HDBC) {
            SQLEndTran(SQL_HANDLE_DBC, handle, SQL_ROLLBACK);  // what was not committed is not kept
            SQLDisconnect(handle);
            SQLFreeHandle(SQL_HANDLE_DBC, handle);
        }
    }
};

std::map<const DbiCallBlock*, std::unique_ptr<Connection>>& connections() {
    static std::map<const DbiCallBlock*, std::unique_ptr<Connection>> all;
    return all;
}

struct Request {
    DbiCallBlock* block;
    Connection* connection;  // null before CONNECT
};

const char* textOf(const void* p) { return p != nullptr ? static_cast<const char*>(p) : ""; }

// The block must not keep pointing at a list or bind entries that are going
// away.
void release(DbiCallBlock* block, std::unique_ptr<ResultColumns>& columns) {
    if (columns && block->selectColumns == columns->list()) block->selectColumns = nullptr;
    if (columns && block->bindArray != nullptr && block->bindArray == columns->ownBindEntries()) {
        block->bindArray = nullptr;
        block->bindCount = 0;
    }
    columns.reset();
}

void endStatement(Request& r) {
    if (r.connection->statement) release(r.block, r.connection->statement->results);
    r.connection->statement.reset();
}

// Ends the block's connection. Only the block of the request is written
// (its selectColumns no longer pointing at the lists that go): another
// connection's block may be gone already.
void endConnection(DbiCallBlock* block, bool isRequestBlock) {
    auto found = connections().find(block);
    if (found == connections().end()) return;
    Connection& c = *found->second;
    if (isRequestBlock) {
        if (c.statement) release(block, c.statement->results);
        release(block, c.catalog);
    }
    connections().erase(found);
}

bool ensureEnvironment(DbiCallBlock* block) {
    if (environment != SQL_NULL_HENV) return true;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        environment = SQL_NULL_HENV;
        failWith(block, "The ODBC driver manager could not be loaded.");
        return false;
    }
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return true;
}

// ---- statements -------------------------------------------------------------

// A fresh statement handle on the connection, as the current statement.
Statement* newStatement(Request& r) {
    endStatement(r);
    std::unique_ptr<Statement> s(new Statement());
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, r.connection->handle, &s->handle))) {
        s->handle = SQL_NULL_HSTMT;
        failFromOdbc(r.block, SQL_HANDLE_DBC, r.connection->handle, "SQLAllocHandle");
        return nullptr;
    }
    r.connection->statement = std::move(s);
    return r.connection->statement.get();
}

bool check(Request& r, SQLRETURN rc, SQLHSTMT statement, const char* call) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    failFromOdbc(r.block, SQL_HANDLE_STMT, statement, call);
    return false;
}

// What ODBC says of the columns of the statement's result set.
bool describeResults(Request& r, Statement* s) {
    SQLSMALLINT count = 0;
    if (!check(r, SQLNumResultCols(s->handle, &count), s->handle, "SQLNumResultCols")) return false;
    if (count <= 0) return true;
    std::vector<ColumnInfo> infos(static_cast<size_t>(count));
    for (SQLSMALLINT c = 1; c <= count; ++c) {
        ColumnInfo& info = infos[size_t(c - 1)];
        SQLCHAR name[256] = "";
        SQLSMALLINT nameLength = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLRETURN rc = SQLDescribeCol(s->handle, SQLUSMALLINT(c), name, sizeof name, &nameLength, &info.sqlType,
                                      &info.size, &info.digits, &nullable);
        if (!check(r, rc, s->handle, "SQLDescribeCol")) return false;
        SQLCHAR typeName[128] = "";
        SQLSMALLINT typeLength = 0;
        SQLColAttribute(s->handle, SQLUSMALLINT(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLength,
                        nullptr);
        info.name = reinterpret_cast<char*>(name);
        info.typeName = reinterpret_cast<char*>(typeName);
        info.nullable = nullable != SQL_NO_NULLS;
    }
    s->results.reset(new ResultColumns(infos));
    return true;
}

// Prepares the request's text; the engine checks it there (and at the
// latest when the driver asks for its result columns).
Statement* prepareText(Request& r, const char* text) {
    Statement* s = newStatement(r);
    if (s == nullptr) return nullptr;
    SQLRETURN rc = SQLPrepare(s->handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    if (!check(r, rc, s->handle, "SQLPrepare") || !describeResults(r, s)) {
        endStatement(r);
        return nullptr;
    }
    return s;
}

bool collectInputs(Request& r, Statement* s, DbiList* values, bool procedureArguments) {
    std::string error;
    if (!s->inputs.collect(values, procedureArguments, &error)) {
        failWith(r.block, error);
        return false;
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (!s->inputs.bind(s->handle, &rc)) {
        failFromOdbc(r.block, SQL_HANDLE_STMT, s->handle, "SQLBindParameter");
        return false;
    }
    return true;
}

Statement* currentStatement(Request& r) {
    Statement* s = r.connection->statement.get();
    if (s == nullptr) failWith(r.block, "No statement has been prepared.");
    return s;
}

bool executeStatement(Request& r, Statement* s) {
    SQLFreeStmt(s->handle, SQL_CLOSE);  // a cursor still open from an earlier run
    s->executed = false;
    if (!check(r, SQLExecute(s->handle), s->handle, "SQLExecute")) return false;
    s->executed = true;
    return true;
}

// ---- requests -----------------------------------------------------------------

void connectWith(Request& r, const char* dbParm) {
    if (r.connection != nullptr) {
        failWith(r.block, "The connection is already open.");
        return;
    }
    std::string connectString;
    if (!connectStringOf(dbParm, &connectString)) {
        failWith(r.block, "The DBMS parameters name no ODBC connect string (ConnectString='DRIVER=...;...').");
        return;
    }
    if (!ensureEnvironment(r.block)) return;
    std::unique_ptr<Connection> c(new Connection());
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &c->handle))) {
        c->handle = SQL_NULL_HDBC;
        failFromOdbc(r.block, SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        return;
    }
    // A server that does not answer must not hold the application for ever.
    SQLSetConnectAttr(c->handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(c->handle, nullptr, reinterpret_cast<SQLCHAR*>(&connectString[0]), SQL_NTS, out,
                                    sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    SecureZeroMemory(out, sizeof out);  // the completed string may hold the password
    const std::vector<std::string> passwords = passwordsOf(connectString);
    SecureZeroMemory(&connectString[0], connectString.size());
    if (!SQL_SUCCEEDED(rc)) {
        failFromOdbc(r.block, SQL_HANDLE_DBC, c->handle, "SQLDriverConnect", &passwords);
        SQLFreeHandle(SQL_HANDLE_DBC, c->handle);
        c->handle = SQL_NULL_HDBC;
        return;
    }
    rc = SQLSetConnectAttr(c->handle, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        failFromOdbc(r.block, SQL_HANDLE_DBC, c->handle, "SQLSetConnectAttr");
        return;  // the connection's destructor disconnects
    }
    SQLCHAR escape[8] = "";
    SQLSMALLINT escapeLength = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(c->handle, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &escapeLength)))
        c->patternEscape = reinterpret_cast<char*>(escape);
    connections()[r.block] = std::move(c);
}

void onConnect(Request& r) { connectWith(r, r.block->dbParm); }

void onDialogConnect(Request& r) {
    const DbiConnectParms* parms = static_cast<const DbiConnectParms*>(r.block->requestData);
    if (parms == nullptr) {
        failWith(r.block, "The dialog connect carries no connection values.");
        return;
    }
    connectWith(r, parms->dbParm);
}

void onDisconnect(Request& r) { endConnection(r.block, true); }

// Ends every connection of the driver, then the environment.
void onShutdown(Request& r) {
    endConnection(r.block, true);
    while (!connections().empty()) endConnection(const_cast<DbiCallBlock*>(connections().begin()->first), false);
    if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
    environment = SQL_NULL_HENV;
}

void onPrepare(Request& r) { prepareText(r, textOf(r.block->requestText)); }

void onPrepareWithValues(Request& r) {
    Statement* s = prepareText(r, textOf(r.block->requestText));
    if (s != nullptr && !collectInputs(r, s, static_cast<DbiList*>(r.block->requestData), false)) endStatement(r);
}

void onBindValues(Request& r) {
    Statement* s = currentStatement(r);
    if (s == nullptr) return;
    SQLFreeStmt(s->handle, SQL_RESET_PARAMS);
    collectInputs(r, s, static_cast<DbiList*>(r.block->requestData), false);
}

void onDescribe(Request& r) {
    Statement* s = currentStatement(r);
    if (s == nullptr) return;
    r.block->selectColumns = s->results ? s->results->list() : nullptr;
    r.block->resultValue = s->results ? s->results->count() : 0;
}

void onSelectItems(Request& r) {
    Statement* s = currentStatement(r);
    if (s != nullptr) r.block->resultValue = s->results ? s->results->count() : 0;
}

void onExecute(Request& r) {
    Statement* s = currentStatement(r);
    if (s != nullptr) executeStatement(r, s);
}

void onExecuteText(Request& r) {
    Statement* s = prepareText(r, textOf(r.block->requestText));
    if (s != nullptr) executeStatement(r, s);
}

// The statement's result set, or the failure why there is none.
ResultColumns* selectOf(Request& r, Statement* s) {
    if (s != nullptr && !s->results) failWith(r.block, "The statement is no select: it has no rows to fetch.");
    return s != nullptr ? s->results.get() : nullptr;
}

// Reads the next row of the current select into its result columns; false
// at the end of the rows (errorCode 100) or on a failure.
bool fetchRow(Request& r, Statement** statement) {
    Statement* s = currentStatement(r);
    ResultColumns* results = selectOf(r, s);
    if (results == nullptr) return false;
    if (!s->executed) {
        failWith(r.block, "The cursor is not open: the select has not been executed.");
        return false;
    }
    SQLRETURN rc = SQLFetch(s->handle);
    if (rc == SQL_NO_DATA) {
        r.block->errorCode = ODBC_NO_MORE_ROWS;
        return false;
    }
    if (!check(r, rc, s->handle, "SQLFetch")) return false;
    if (!results->readRow(s->handle, &rc)) {
        failFromOdbc(r.block, SQL_HANDLE_STMT, s->handle, "SQLGetData");
        return false;
    }
    *statement = s;
    return true;
}

void onFetchNext(Request& r) {
    Statement* s = nullptr;
    if (fetchRow(r, &s)) r.block->selectColumns = s->results->list();
}

// Bind entries of the driver's own for the select's columns.
void onSelectInfo(Request& r) {
    ResultColumns* results = selectOf(r, currentStatement(r));
    if (results == nullptr) return;
    r.block->bindCount = results->count();
    r.block->bindArray = results->bindEntries();
}

// The runtime's buffers for the columns, filled by every later bound fetch
// of the statement; they stay the runtime's and must last as long.
void onBindSelectBuffer(Request& r) {
    Statement* s = currentStatement(r);
    ResultColumns* results = selectOf(r, s);
    if (results == nullptr) return;
    if (r.block->bindArray == nullptr || r.block->bindCount <= 0 || r.block->bindCount > results->count()) {
        failWith(r.block, "The bind buffers do not fit the select: " + std::to_string(r.block->bindCount) +
                              " buffers for " + std::to_string(results->count()) + " columns.");
        return;
    }
    s->bound = r.block->bindArray;
    s->boundCount = r.block->bindCount;
}

// The next row into the bound buffers (or the driver's own entries).
void onBoundFetch(Request& r) {
    Statement* s = nullptr;
    if (!fetchRow(r, &s)) return;
    ResultColumns* results = s->results.get();
    DbiBindColumn* entries = s->bound != nullptr ? s->bound : results->bindEntries();
    int32_t count = s->bound != nullptr ? s->boundCount : results->count();
    for (int32_t i = 0; i < count; ++i) results->fillBindEntry(size_t(i), &entries[i]);
    r.block->bindArray = entries;
    r.block->bindCount = count;
}

void onCloseCursor(Request& r) {
    Statement* s = r.connection->statement.get();
    if (s != nullptr) SQLFreeStmt(s->handle, SQL_CLOSE);
}

void onAffectedRows(Request& r) {
    Statement* s = currentStatement(r);
    if (s == nullptr) return;
    SQLLEN rows = 0;
    if (check(r, SQLRowCount(s->handle, &rows), s->handle, "SQLRowCount")) r.block->resultValue = int32_t(rows);
}

void endTransaction(Request& r, SQLSMALLINT completion) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, r.connection->handle, completion);
    if (!SQL_SUCCEEDED(rc)) failFromOdbc(r.block, SQL_HANDLE_DBC, r.connection->handle, "SQLEndTran");
}

void onCommit(Request& r) { endTransaction(r, SQL_COMMIT); }
void onRollback(Request& r) { endTransaction(r, SQL_ROLLBACK); }
void onBeginTransaction(Request&) {}  // manual commit: every transaction begins by itself

// ---- catalog ------------------------------------------------------------------

SQLCHAR* catalogName(const char* name) {
    return name != nullptr && *name != 0 ? reinterpret_cast<SQLCHAR*>(const_cast<char*>(name)) : nullptr;
}

// A name as a search pattern that matches only itself.
std::string literalPattern(const Connection& c, const char* name) {
    std::string out;
    for (const char* p = name; p != nullptr && *p != 0; ++p) {
        if ((*p == '_' || *p == '%') && !c.patternEscape.empty()) out += c.patternEscape;
        out += *p;
    }
    return out;
}

SQLCHAR* patternArgument(const std::string& pattern) {
    return pattern.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(pattern.c_str()));
}

// The table's columns as the catalog describes them. Catalog names are
// taken as they are, not as search patterns.
bool catalogColumns(Request& r, const char* table, const char* owner, const char* column,
                    std::vector<ColumnInfo>* infos) {
    const std::string ownerPattern = literalPattern(*r.connection, owner);
    const std::string tablePattern = literalPattern(*r.connection, table);
    const std::string columnPattern = literalPattern(*r.connection, column);
    Statement* s = newStatement(r);
    if (s == nullptr) return false;
    SQLRETURN rc = SQLColumns(s->handle, nullptr, 0, patternArgument(ownerPattern), SQL_NTS,
                              patternArgument(tablePattern), SQL_NTS, patternArgument(columnPattern), SQL_NTS);
    bool ok = check(r, rc, s->handle, "SQLColumns");
    while (ok && SQL_SUCCEEDED(rc = SQLFetch(s->handle))) {
        ColumnInfo info;
        std::string text;
        bool isNull;
        // 4 COLUMN_NAME, 5 DATA_TYPE, 6 TYPE_NAME, 7 COLUMN_SIZE, 9 DECIMAL_DIGITS, 11 NULLABLE
        const SQLUSMALLINT kFields[] = {4, 5, 6, 7, 9, 11};
        std::string values[6];
        for (int i = 0; i < 6 && ok; ++i) {
            ok = readData(s->handle, kFields[i], false, &text, &isNull, &rc);
            values[i] = isNull ? std::string() : text;
        }
        if (!ok) {
            failFromOdbc(r.block, SQL_HANDLE_STMT, s->handle, "SQLGetData");
            break;
        }
        info.name = values[0];
        info.sqlType = SQLSMALLINT(atoi(values[1].c_str()));
        info.typeName = values[2];
        info.size = SQLULEN(strtoul(values[3].c_str(), nullptr, 10));
        info.digits = SQLSMALLINT(atoi(values[4].c_str()));
        info.nullable = atoi(values[5].c_str()) != SQL_NO_NULLS;
        infos->push_back(info);
    }
    if (ok && rc != SQL_NO_DATA) ok = check(r, rc, s->handle, "SQLFetch");
    endStatement(r);
    return ok;
}

// False, with the error, when the request names no table: an empty name
// would have the catalog describe every table.
bool namesTable(Request& r, const char* table) {
    if (table != nullptr && *table != 0) return true;
    failWith(r.block, "The request names no table.");
    return false;
}

bool knownTable(Request& r, const char* table, std::vector<ColumnInfo>* infos) {
    if (!namesTable(r, table) || !catalogColumns(r, table, r.block->ownerName, nullptr, infos)) return false;
    if (!infos->empty()) return true;
    failWith(r.block, std::string("Table ") + table + " does not exist.");
    return false;
}

void onTableInfo(Request& r) {
    std::vector<ColumnInfo> infos;
    if (knownTable(r, textOf(r.block->requestText), &infos)) r.block->resultValue = int32_t(infos.size());
}

void onColumnsInfo(Request& r) {
    std::vector<ColumnInfo> infos;
    if (!knownTable(r, textOf(r.block->requestText), &infos)) return;
    release(r.block, r.connection->catalog);
    r.connection->catalog.reset(new ResultColumns(infos));
    r.block->selectColumns = r.connection->catalog->list();
    r.block->resultValue = r.connection->catalog->count();
}

void onCheckTable(Request& r) {
    const DbiTableOwner* names = static_cast<const DbiTableOwner*>(r.block->requestData);
    const DbiNameRef* column = static_cast<const DbiNameRef*>(r.block->requestText);
    if (names == nullptr || !namesTable(r, names->tableName)) {
        if (names == nullptr) failWith(r.block, "The request names no table.");
        return;
    }
    std::vector<ColumnInfo> infos;
    const char* columnName = column != nullptr ? column->name : nullptr;
    if (!catalogColumns(r, names->tableName, names->ownerName, columnName, &infos)) return;
    if (infos.empty())
        failWith(r.block,
                 columnName != nullptr && *columnName != 0
                     ? std::string("Column ") + columnName + " does not exist in table " + names->tableName + "."
                     : std::string("Table ") + names->tableName + " does not exist.");
}

// Non-zero in resultValue when the table has a primary key or a unique index.
void onUniqueKey(Request& r) {
    const char* table = textOf(r.block->requestText);
    if (!namesTable(r, table)) return;
    Statement* s = newStatement(r);
    if (s == nullptr) return;
    SQLRETURN rc =
        SQLPrimaryKeys(s->handle, nullptr, 0, catalogName(r.block->ownerName), SQL_NTS, catalogName(table), SQL_NTS);
    bool found = check(r, rc, s->handle, "SQLPrimaryKeys") && SQL_SUCCEEDED(SQLFetch(s->handle));
    if (r.block->errorCode == 0 && !found) {
        SQLFreeStmt(s->handle, SQL_CLOSE);
        rc = SQLStatistics(s->handle, nullptr, 0, catalogName(r.block->ownerName), SQL_NTS, catalogName(table), SQL_NTS,
                           SQL_INDEX_UNIQUE, SQL_QUICK);
        // rows of type SQL_TABLE_STAT describe the table, not an index
        while (check(r, rc, s->handle, "SQLStatistics") && SQL_SUCCEEDED(rc = SQLFetch(s->handle)) && !found) {
            std::string type;
            bool isNull;
            if (readData(s->handle, 7, false, &type, &isNull, &rc) && !isNull && atoi(type.c_str()) != SQL_TABLE_STAT)
                found = true;
        }
    }
    endStatement(r);
    if (r.block->errorCode == 0) r.block->resultValue = found ? 1 : 0;
}

// ---- procedures and blobs -------------------------------------------------------

void onProcedureCall(Request& r) {
    const char* name = r.block->columnName;
    if (name == nullptr || *name == 0) {
        failWith(r.block, "The procedure call names no procedure.");
        return;
    }
    DbiList* arguments = static_cast<DbiList*>(r.block->requestData);
    int32_t count = arguments != nullptr ? arguments->count : 0;
    std::string call = std::string("{call ") + name + "(";
    for (int32_t i = 0; i < count; ++i) call += i == 0 ? "?" : ", ?";
    call += ")}";
    Statement* s = newStatement(r);
    if (s == nullptr) return;
    if (!collectInputs(r, s, arguments, true)) {
        endStatement(r);
        return;
    }
    SQLRETURN rc = SQLExecDirect(s->handle, reinterpret_cast<SQLCHAR*>(&call[0]), SQL_NTS);
    if (!check(r, rc, s->handle, "SQLExecDirect") || !describeResults(r, s)) {
        endStatement(r);
        return;
    }
    s->inputs.writeBack();
    s->executed = true;
}

// The statement on the block's table and column with the block's clause:
// the application's own names and clause, as it would write them itself.
enum class BlobAccess { Read, Update };
std::string blobStatement(Request& r, BlobAccess access) {
    const char* table = r.block->tableName;
    const char* column = r.block->columnName;
    if (table == nullptr || *table == 0 || column == nullptr || *column == 0) {
        failWith(r.block, "The blob request names no table or no column.");
        return std::string();
    }
    std::string clause = textOf(r.block->requestText);
    if (access == BlobAccess::Read) return "SELECT " + std::string(column) + " FROM " + table + " " + clause;
    return "UPDATE " + std::string(table) + " SET " + column + " = ? " + clause;
}

// resultValue: the address of the blob's length, its bytes behind it.
void onReadBlob(Request& r) {
    std::string text = blobStatement(r, BlobAccess::Read);
    if (text.empty()) return;
    Statement* s = newStatement(r);
    if (s == nullptr) return;
    SQLRETURN rc = SQLExecDirect(s->handle, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS);
    if (check(r, rc, s->handle, "SQLExecDirect")) {
        rc = SQLFetch(s->handle);
        std::string bytes;
        bool isNull = false;
        if (rc == SQL_NO_DATA) {
            failWith(r.block, "No row meets the blob's clause.");
        } else if (check(r, rc, s->handle, "SQLFetch")) {
            if (!readData(s->handle, 1, true, &bytes, &isNull, &rc)) {
                failFromOdbc(r.block, SQL_HANDLE_STMT, s->handle, "SQLGetData");
            } else {
                int32_t length = int32_t(bytes.size());
                r.connection->blob.assign(sizeof length + bytes.size(), 0);
                memcpy(r.connection->blob.data(), &length, sizeof length);
                if (!bytes.empty()) memcpy(r.connection->blob.data() + sizeof length, bytes.data(), bytes.size());
                r.block->resultValue = int32_t(reinterpret_cast<uintptr_t>(r.connection->blob.data()));
            }
        }
    }
    endStatement(r);
}

// requestData: the address of the blob's length, its bytes behind it.
void onWriteBlob(Request& r) {
    std::string text = blobStatement(r, BlobAccess::Update);
    if (text.empty()) return;
    if (r.block->requestData == nullptr) {
        failWith(r.block, "The blob update carries no blob.");
        return;
    }
    Statement* s = newStatement(r);
    if (s == nullptr) return;
    DbiInputParm parm{};
    parm.value = r.block->requestData;
    parm.valueType = DBI_TYPE_BLOB;
    DbiListNode node{};
    node.item = &parm;
    DbiList list{};
    list.head = list.tail = &node;
    list.count = 1;
    if (collectInputs(r, s, &list, false)) {
        SQLRETURN rc = SQLExecDirect(s->handle, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS);
        if (check(r, rc, s->handle, "SQLExecDirect")) {
            SQLLEN rows = 0;
            SQLRowCount(s->handle, &rows);
            if (rows == 0) failWith(r.block, "No row meets the blob's clause.");
        }
    }
    endStatement(r);
}

// ---- routing ------------------------------------------------------------------------

struct Route {
    int32_t code;
    bool needsConnection;
    void (*answer)(Request& r);
};

const Route kRoutes[] = {
    {DBI_CONNECT, false, onConnect},
    {DBI_DIALOG_CONNECT, false, onDialogConnect},
    {DBI_DISCONNECT, true, onDisconnect},
    {DBI_SHUTDOWN_INTERFACE, false, onShutdown},
    {DBI_TABLE_INFO, true, onTableInfo},
    {DBI_COLUMNS_INFO, true, onColumnsInfo},
    {DBI_CHECK_TABLE, true, onCheckTable},
    {DBI_UNIQUE_KEY, true, onUniqueKey},
    {DBI_PREPARE, true, onPrepare},
    {DBI_COMPILE, true, onPrepare},
    {DBI_PARSE, true, onPrepare},
    {DBI_PROC_PREPARE, true, onPrepare},
    {DBI_PREPARE_FOR_INPUT_PARMS, true, onPrepare},
    {DBI_PREPARE_WITHPARM, true, onPrepareWithValues},
    {DBI_BIND_FOR_INPUT_PARMS, true, onBindValues},
    {DBI_DESCRIBE, true, onDescribe},
    {DBI_GET_SELECT_ITEMS, true, onSelectItems},
    {DBI_EXECUTE, true, onExecute},
    {DBI_EXEC_FOR_INPUT_PARMS, true, onExecute},
    {DBI_RUNTIME_EXECUTE, true, onExecuteText},
    {DBI_FETCHNEXT, true, onFetchNext},
    {DBI_GET_SELECT_INFO, true, onSelectInfo},
    {DBI_BIND_SELECT_BUFFER, true, onBindSelectBuffer},
    {DBI_RTFETCHNEXT, true, onBoundFetch},
    {DBI_CANCEL, true, onCloseCursor},
    {DBI_GET_AFFECTED_ROWS, true, onAffectedRows},
    {DBI_START_TRAN, true, onBeginTransaction},
    {DBI_COMMIT, true, onCommit},
    {DBI_ROLLBACK, true, onRollback},
    {DBI_RPC_EXECUTE, true, onProcedureCall},
    {DBI_READ_BLOB, true, onReadBlob},
    {DBI_WRITE_BLOB, true, onWriteBlob},
};

}  // namespace

extern "C" int32_t WINAPI odbcDriverEntry(DbiCallBlock* block) {
    if (block == nullptr) return 0;
    Lock lock;
    block->errorCode = 0;
    block->driverReturnCode = 0;
    block->errorText[0] = 0;
    auto found = connections().find(block);
    Request r{block, found != connections().end() ? found->second.get() : nullptr};
    for (const Route& route : kRoutes) {
        if (route.code != block->command) continue;
        if (route.needsConnection && r.connection == nullptr)
            failWith(block, "Not connected to a database.");
        else
            route.answer(r);
        return 0;
    }
    failWith(block, "Request " + std::to_string(block->command) + " is not answered by the ODBC driver.");
    return 0;
}

extern "C" LONG odbcOpenConnections(void) {
    Lock lock;
    return LONG(connections().size());
}
