// The real workload: a loop of prepare with one bound value, execute, fetch
// of the rows and close, against SQLite through ODBC.
//   odbc_bench dbi DATABASE LOOPS REPETITIONS
//     the loop as the runtime sends it, through dbiodbc.dll: (a) untraced,
//     (b) traced by QVTRC90.dll (its trace file beside the database),
//     alternating; prints "dbi <a us/loop> <b us/loop> <requests/loop>
//     <trace bytes/loop> <floor us/loop>" (medians of the repetitions), the
//     floor being the trace file's serialization alone: two appends a
//     request of the same bytes, each inside the exclusive lock, moved to
//     the end, written, unlocked, as the trace driver appends.
//   odbc_bench direct DATABASE LOOPS REPETITIONS
//     the same loop written directly against ODBC; prints "direct <us/loop>
//     <ODBC calls/loop>". bench/run.sh runs it with unixODBC's own trace on
//     and off (a private odbcinst.ini through ODBCSYSINI).
// DATABASE is the host path of the SQLite file; the table is made on first use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "bench/stats.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/requests.h"

namespace {

const int kRows = 1000;
const char kSelect[] = "SELECT id, name, amount FROM bench WHERE id = ?";

std::string connectString(const char* database) { return std::string("DRIVER=SQLite3;Database=") + database; }

bool check(int32_t rc, DriverConnection& block, const char* what) {
    if (rc == 0 || (rc == 100 && strcmp(what, "fetch") == 0)) return true;
    fprintf(stderr, "error: %s: %ld %s\n", what, (long)rc, block->errorText);
    return false;
}

// The table of kRows rows, made through the driver when missing.
bool prepareTable(DriverEntry entry, const char* database) {
    DriverConnection block(entry, "ODBC");
    if (!check(block.connect(connectString(database)), block, "connect")) return false;
    bool ok = true;
    if (block.send(DBI_TABLE_INFO, "bench") != 0) {
        ok = check(block.run("CREATE TABLE bench (id integer PRIMARY KEY, name varchar(20), amount decimal(10,2))"),
                   block, "create");
        for (int i = 1; ok && i <= kRows; ++i) {
            char insert[128];
            snprintf(insert, sizeof insert, "INSERT INTO bench VALUES (%d, 'name %d', %d.25)", i, i, i);
            ok = check(block.run(insert), block, "insert");
        }
        ok = ok && check(block.send(DBI_COMMIT), block, "commit");
    }
    block.send(DBI_DISCONNECT);
    return ok;
}

// One loop of the runtime's requests; the number of requests sent.
int dbiLoop(DriverConnection& block, int i) {
    InputValues inputs;
    inputs.number("id", i % kRows + 1);
    int requests = 0;
    if (!check(block.send(DBI_PREPARE_WITHPARM, kSelect, inputs.list()), block, "prepare")) return -1;
    if (!check(block.send(DBI_EXECUTE), block, "execute")) return -1;
    requests += 2;
    for (int row = 0; row < 10; ++row) {
        ++requests;
        int32_t rc = block.send(DBI_FETCHNEXT);
        if (!check(rc, block, "fetch")) return -1;
        if (rc == 100) break;
    }
    ++requests;
    if (!check(block.send(DBI_CANCEL), block, "close")) return -1;
    return requests;
}

// us per loop of `loops` loops on a connected block; *requests per loop.
double timeDbi(DriverConnection& block, int loops, int* requests) {
    double start = nowMicros();
    for (int i = 0; i < loops; ++i) {
        *requests = dbiLoop(block, i);
        if (*requests < 0) return -1;
    }
    return (nowMicros() - start) / loops;
}

long long fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// us per loop of `writes` locked appends of `bytes` bytes in all.
double timeFloor(const std::string& path, int loops, int writes, double bytes) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    std::string text(size_t(bytes / writes) + 1, 'x');
    double start = nowMicros();
    for (int i = 0; i < loops * writes; ++i) {
        OVERLAPPED lock{};
        lock.Offset = 0xFFFFFFFE;
        lock.OffsetHigh = 0x7FFFFFFF;
        LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock);
        LARGE_INTEGER zero{};
        SetFilePointerEx(f, zero, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
        UnlockFileEx(f, 0, 1, 0, &lock);
    }
    double us = (nowMicros() - start) / loops;
    CloseHandle(f);
    DeleteFileA(path.c_str());
    return us;
}

int runDbi(const char* database, int loops, int repetitions) {
    HMODULE odbc = LoadLibraryA("dbiodbc.dll");
    DriverFakes fakes;
    fakes.messageBox = noBox;
    DriverEntry traceEntry = loadTraceDriver(fakes).dispatcher;
    if (odbc == nullptr || traceEntry == nullptr) {
        fprintf(stderr, "error: dbiodbc.dll or QVTRC90.dll not found\n");
        return 1;
    }
    DriverEntry plainEntry =
        reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(odbc, "DriverEntry")));
    if (!prepareTable(plainEntry, database)) return 1;
    char tracePath[MAX_PATH];
    GetTempPathA(sizeof tracePath, tracePath);
    std::string traceFile = std::string(tracePath) + "odbc_bench_trace.log";
    DeleteFileA(traceFile.c_str());
    rtTestSetSetting("database", "DBTraceFile", traceFile.c_str());

    DriverConnection plain(plainEntry, "ODBC");
    DriverConnection traced(traceEntry, "TRACE ODBC");
    if (!check(plain.connect(connectString(database)), plain, "connect") ||
        !check(traced.connect(connectString(database)), traced, "connect"))
        return 1;
    int requests = 0;
    timeDbi(plain, loops / 10 + 1, &requests);  // warm both up
    timeDbi(traced, loops / 10 + 1, &requests);
    std::vector<double> a, b, bytes, floor;
    for (int r = 0; r < repetitions; ++r) {
        a.push_back(timeDbi(plain, loops, &requests));
        long long before = fileSize(traceFile);
        b.push_back(timeDbi(traced, loops, &requests));
        bytes.push_back(double(fileSize(traceFile) - before) / loops);
        floor.push_back(timeFloor(traceFile + ".floor", loops, 2 * requests, bytes.back()));
        if (a.back() < 0 || b.back() < 0 || floor.back() < 0) return 1;
    }
    plain.send(DBI_DISCONNECT);
    traced.send(DBI_DISCONNECT);
    traced.send(DBI_SHUTDOWN_INTERFACE);
    DeleteFileA(traceFile.c_str());
    printf("dbi %.2f %.2f %d %.0f %.2f\n", median(a), median(b), requests, median(bytes), median(floor));
    return 0;
}

// ---- the same loop straight against ODBC ------------------------------------

bool ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &n);
    fprintf(stderr, "error: %s: %s %s\n", what, state, message);
    return false;
}

int runDirect(const char* database, int loops, int repetitions) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string connect = connectString(database);
    if (!ok(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&connect[0]), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc, "connect"))
        return 1;
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLINTEGER id = 0, outId = 0;
    SQLLEN idLength = 0, outLengths[3];
    char name[32], amount[32];
    int calls = 0;
    auto loop = [&](int i) {
        id = i % kRows + 1;
        calls = 0;
        bool good =
            ok(SQLPrepare(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_HANDLE_STMT, stmt, "prepare") &&
            ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength),
               SQL_HANDLE_STMT, stmt, "bind") &&
            ok(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute") &&
            ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &outId, 0, &outLengths[0]), SQL_HANDLE_STMT, stmt, "col") &&
            ok(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &outLengths[1]), SQL_HANDLE_STMT, stmt, "col") &&
            ok(SQLBindCol(stmt, 3, SQL_C_CHAR, amount, sizeof amount, &outLengths[2]), SQL_HANDLE_STMT, stmt, "col");
        calls = 6;
        SQLRETURN rc = SQL_SUCCESS;
        while (good && rc != SQL_NO_DATA) {
            rc = SQLFetch(stmt);
            ++calls;
            good = ok(rc, SQL_HANDLE_STMT, stmt, "fetch");
        }
        ++calls;
        return good && ok(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, "close");
    };
    for (int i = 0; i < loops / 10 + 1; ++i)
        if (!loop(i)) return 1;
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        double start = nowMicros();
        for (int i = 0; i < loops; ++i)
            if (!loop(i)) return 1;
        times.push_back((nowMicros() - start) / loops);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("direct %.2f %d\n", median(times), calls);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "dbi") != 0 && strcmp(argv[1], "direct") != 0)) {
        fprintf(stderr, "usage: odbc_bench dbi|direct DATABASE LOOPS REPETITIONS\n");
        return 2;
    }
    int loops = atoi(argv[3]), repetitions = atoi(argv[4]);
    if (loops < 1 || repetitions < 1) return 2;
    return strcmp(argv[1], "dbi") == 0 ? runDbi(argv[2], loops, repetitions) : runDirect(argv[2], loops, repetitions);
}
