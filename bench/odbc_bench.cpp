// The real workload: a loop of prepare with one bound value, execute, fetch
// of the rows and close, against SQLite through ODBC; and the times the
// trace records against the clock.
//   odbc_bench dbi DATABASE LOOPS REPETITIONS
//     the loop as the runtime sends it, through dbiodbc.dll: (a) untraced,
//     (b) traced by QVTRC90.dll on its memory lock and (b') on the file
//     lock (each its own trace file), alternating; prints "dbi <a us/loop>
//     <b us/loop> <requests/loop> <trace bytes/loop> <floor us/loop>
//     <b' us/loop> <file-lock floor us/loop>" (medians of the
//     repetitions), a floor being the trace file's serialization alone: two
//     appends a request of the same bytes, each as the trace driver appends
//     on that road (locked, moved to the end, written, released).
//   odbc_bench direct DATABASE LOOPS REPETITIONS
//     the same loop written directly against ODBC; prints "direct <us/loop>
//     <ODBC calls/loop>". bench/run.sh runs it with unixODBC's own trace on
//     and off (a private odbcinst.ini through ODBCSYSINI).
//   odbc_bench bias DATABASE ROUNDS
//     ROUNDS times 20 executes of a join of a few milliseconds, traced on
//     each lock: the sum of the times the trace recorded for them
//     (" (N MilliSeconds)", which the driver takes by the tick count) against
//     the sum of their times by the performance counter; prints "bias
//     <executes per lock> <ms per execute, untraced> <memory lock: trace ms>
//     <memory lock: counter ms> <file lock: trace ms> <file lock: counter
//     ms>".
// DATABASE is the host path of the SQLite file; the table is made on first use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/file_calls.h"
#include "bench/stats.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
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

// The FileLock setting the profile answers the trace driver: the lock of the
// connection being opened (read when its session opens the trace file);
// every other setting its default.
AppendLock openingRoad = AppendLock::memory;

UINT WINAPI benchSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    TraceSettings settings;
    settings.fileLock = openingRoad == AppendLock::file ? 1 : 0;
    return settingOf(settings, section, key, byDefault);
}

DriverEntry loadTraced() {
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.profileInt = benchSettings;
    return loadTraceDriver(fakes).dispatcher;
}

// A trace file of the temporary folder, new.
std::string freshTraceFile(const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string path = std::string(folder) + name;
    DeleteFileA(path.c_str());
    return path;
}

// Connects a block of the trace driver, its session writing traceFile and
// keeping its appends apart by `road`.
bool connectTraced(DriverConnection& block, AppendLock road, const std::string& traceFile, const char* database) {
    openingRoad = road;
    rtTestSetSetting("database", "DBTraceFile", traceFile.c_str());
    const bool connected = check(block.connect(connectString(database)), block, "connect");
    openingRoad = AppendLock::memory;
    return connected;
}

// Ends a traced connection's session and removes its trace file and the
// driver's companion of it.
void closeTraced(DriverConnection& block, const std::string& traceFile) {
    const std::string companion = companionPathOf(traceFile);
    block.send(DBI_DISCONNECT);
    block.send(DBI_SHUTDOWN_INTERFACE);
    if (!companion.empty()) DeleteFileA(companion.c_str());
    DeleteFileA(traceFile.c_str());
}

// us per loop of `writes` appends of `bytes` bytes in all, each as the trace
// driver appends on `road`.
double timeFloor(const std::string& path, AppendLock road, int loops, int writes, double bytes) {
    DeleteFileA(path.c_str());
    const std::string text(size_t(bytes / writes) + 1, 'x');
    double us = -1;
    {
        FloorFile floor(path, road);
        if (!floor.isOpen()) return -1;
        double start = nowMicros();
        for (int i = 0; i < loops * writes; ++i) floor.append(text.data(), (uint32_t)text.size());
        us = (nowMicros() - start) / loops;
    }
    DeleteFileA(companionPathOf(path).c_str());
    DeleteFileA(path.c_str());
    return us;
}

// The ODBC driver and the trace driver in front of it, with the benchmark's
// table made through the ODBC driver; false, said, when either is missing.
bool loadDrivers(const char* database, DriverEntry* plainEntry, DriverEntry* traceEntry) {
    HMODULE odbc = LoadLibraryA("dbiodbc.dll");
    *traceEntry = loadTraced();
    if (odbc == nullptr || *traceEntry == nullptr) {
        fprintf(stderr, "error: dbiodbc.dll or QVTRC90.dll not found\n");
        return false;
    }
    *plainEntry = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(odbc, "DriverEntry")));
    return prepareTable(*plainEntry, database);
}

int runDbi(const char* database, int loops, int repetitions) {
    DriverEntry plainEntry = nullptr, traceEntry = nullptr;
    if (!loadDrivers(database, &plainEntry, &traceEntry)) return 1;
    const std::string traceFiles[2] = {freshTraceFile("odbc_bench_memory.log"), freshTraceFile("odbc_bench_file.log")};
    const AppendLock roads[2] = {AppendLock::memory, AppendLock::file};

    DriverConnection plain(plainEntry, "ODBC");
    DriverConnection memoryTraced(traceEntry, "TRACE ODBC"), fileTraced(traceEntry, "TRACE ODBC");
    DriverConnection* traced[2] = {&memoryTraced, &fileTraced};
    if (!check(plain.connect(connectString(database)), plain, "connect")) return 1;
    for (int r = 0; r < 2; ++r)
        if (!connectTraced(*traced[r], roads[r], traceFiles[r], database)) return 1;
    int requests = 0;
    timeDbi(plain, loops / 10 + 1, &requests);  // warm them up
    for (int r = 0; r < 2; ++r) timeDbi(*traced[r], loops / 10 + 1, &requests);
    std::vector<double> a, b[2], bytes, floor[2];
    for (int rep = 0; rep < repetitions; ++rep) {
        a.push_back(timeDbi(plain, loops, &requests));
        if (a.back() < 0) return 1;
        for (int k = 0; k < 2; ++k) {
            const int r = (k + rep) % 2;
            const uint64_t before = fileSize(traceFiles[r]);
            b[r].push_back(timeDbi(*traced[r], loops, &requests));
            if (b[r].back() < 0) return 1;
            if (r == 0) bytes.push_back(double(fileSize(traceFiles[r]) - before) / loops);
        }
        for (int r = 0; r < 2; ++r) {
            floor[r].push_back(timeFloor(traceFiles[r] + ".floor", roads[r], loops, 2 * requests, bytes.back()));
            if (floor[r].back() < 0) return 1;
        }
    }
    plain.send(DBI_DISCONNECT);
    for (int r = 0; r < 2; ++r) closeTraced(*traced[r], traceFiles[r]);
    printf("dbi %.2f %.2f %d %.0f %.2f %.2f %.2f\n", median(a), median(b[0]), requests, median(bytes), median(floor[0]),
           median(b[1]), median(floor[1]));
    return 0;
}

// ---- the trace's times against the clock -----------------------------------

// The join whose executes are timed: every row of the first `rows` rows of
// the table against every row of the table, by a condition no index helps.
std::string joinText(int rows) {
    return "SELECT COUNT(*), SUM(b.amount) FROM bench a, bench b WHERE a.id <= " + std::to_string(rows) +
           " AND b.amount < a.amount";
}

// Sum of the times " (N MilliSeconds)" in a text, and how many there are.
double sumOfTimes(const std::string& text, int* count) {
    static const char kTail[] = " MilliSeconds)";
    double sum = 0;
    *count = 0;
    for (size_t at = text.find(" ("); at != std::string::npos; at = text.find(" (", at + 2)) {
        size_t digits = at + 2;
        double n = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') n = n * 10 + (text[digits++] - '0');
        if (digits > at + 2 && text.compare(digits, sizeof kTail - 1, kTail) == 0) {
            sum += n;
            ++*count;
        }
    }
    return sum;
}

// ms of `times` executes of the block's prepared statement, each timed by
// the performance counter alone.
double timeExecutes(DriverConnection& block, int times) {
    double total = 0;
    for (int i = 0; i < times; ++i) {
        const double start = nowMicros();
        const int32_t rc = block.send(DBI_EXECUTE);
        total += nowMicros() - start;
        if (!check(rc, block, "execute")) return -1;
    }
    return total / 1000;
}

int runBias(const char* database, int rounds) {
    const int kExecutes = 20;      // per round
    const double kTargetMs = 5.0;  // per execute: well inside one tick step
    DriverEntry plainEntry = nullptr, traceEntry = nullptr;
    if (!loadDrivers(database, &plainEntry, &traceEntry)) return 1;

    // The join's size: scaled until one execute takes about kTargetMs.
    DriverConnection plain(plainEntry, "ODBC");
    if (!check(plain.connect(connectString(database)), plain, "connect")) return 1;
    int rows = 20;
    double perExecute = 0;
    for (int step = 0; step < 4; ++step) {
        if (!check(plain.send(DBI_PREPARE, joinText(rows).c_str()), plain, "prepare")) return 1;
        perExecute = timeExecutes(plain, 5) / 5;
        if (perExecute < 0) return 1;
        if (step == 3) break;
        const double scaled = perExecute > 0 ? rows * kTargetMs / perExecute : kRows;
        rows = (int)std::max(1.0, std::min((double)kRows, scaled));
    }
    const std::string join = joinText(rows);

    const std::string traceFiles[2] = {freshTraceFile("odbc_bench_bias_memory.log"),
                                       freshTraceFile("odbc_bench_bias_file.log")};
    const AppendLock roads[2] = {AppendLock::memory, AppendLock::file};
    DriverConnection memoryTraced(traceEntry, "TRACE ODBC"), fileTraced(traceEntry, "TRACE ODBC");
    DriverConnection* traced[2] = {&memoryTraced, &fileTraced};
    for (int r = 0; r < 2; ++r) {
        if (!connectTraced(*traced[r], roads[r], traceFiles[r], database)) return 1;
        if (!check(traced[r]->send(DBI_PREPARE, join.c_str()), *traced[r], "prepare")) return 1;
        if (timeExecutes(*traced[r], 2) < 0) return 1;  // warm up
    }
    // Each lock's executes back to back, with no call of this program to the
    // Wine server among them (reading the trace file is one): such a call
    // sets the tick count's step going, so that an execute right after it
    // starts at the beginning of a step and reads short. Before them, the
    // wait for the start of a step and half a step more: the first execute
    // starts where a step is halfway through on average.
    double traceMs[2] = {0, 0}, clockMs[2] = {0, 0};
    for (int r = 0; r < 2; ++r) {
        const size_t before = readText(traceFiles[r]).size();
        const DWORD tick = GetTickCount();
        while (GetTickCount() == tick) YieldProcessor();
        const double stepStart = nowMicros();
        while (nowMicros() - stepStart < 8000) YieldProcessor();
        clockMs[r] = timeExecutes(*traced[r], rounds * kExecutes);
        if (clockMs[r] < 0) return 1;
        int times = 0;
        traceMs[r] = sumOfTimes(readText(traceFiles[r]).substr(before), &times);
        if (times != rounds * kExecutes) {
            fprintf(stderr, "error: the trace holds %d times of %d executes\n", times, rounds * kExecutes);
            return 1;
        }
    }
    plain.send(DBI_DISCONNECT);
    for (int r = 0; r < 2; ++r) closeTraced(*traced[r], traceFiles[r]);
    printf("bias %d %.2f %.0f %.1f %.0f %.1f\n", rounds * kExecutes, perExecute, traceMs[0], clockMs[0], traceMs[1],
           clockMs[1]);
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
    const bool bias = argc == 4 && strcmp(argv[1], "bias") == 0;
    if (!bias && (argc != 5 || (strcmp(argv[1], "dbi") != 0 && strcmp(argv[1], "direct") != 0))) {
        fprintf(stderr, "usage: odbc_bench dbi|direct DATABASE LOOPS REPETITIONS | odbc_bench bias DATABASE ROUNDS\n");
        return 2;
    }
    if (bias) {
        const int rounds = atoi(argv[3]);
        return rounds < 1 ? 2 : runBias(argv[2], rounds);
    }
    int loops = atoi(argv[3]), repetitions = atoi(argv[4]);
    if (loops < 1 || repetitions < 1) return 2;
    return strcmp(argv[1], "dbi") == 0 ? runDbi(argv[2], loops, repetitions) : runDirect(argv[2], loops, repetitions);
}
