// The sample application's database session, run by the runtime stand-in:
// loading the connection's driver, the script of requests (data: one row a
// request, with the outcome the application expects), the call block and
// the records the requests carry, and the transcript of what came back.
#include "testbed/qvvm90/app_session.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/iat_patch.h"

#include "tracedriver/core/dbi.h"

const char kSessionDefaultDbms[] = "TRACE ODBC";

namespace {

// ---- the connection and its requests ------------------------------------

const char kSessionOption[] = "/session";
const char kTraceWord[] = "TRACE";
const char kTraceDriverModule[] = "QVTRC90.dll";
const char kTraceDriverEntry[] = "TraceMainDispatcher";

// How the stand-in's lines to the user begin, and the tails it knows.
const char kStandIn[] = "QVVM90 (the runtime stand-in): ";
const char kKnownTails[] =
    "The tails it knows: /session (the sample database session, traced: DBMS TRACE ODBC), /session DBMS (on that "
    "DBMS: /session ODBC untraced, /session TRACE ODBC traced)";

// What the runtime puts into every block it hands a driver.
const uint32_t kRuntimeHandle = 0x00051E55;
const uint32_t kModuleNameContext = 1;
const size_t kBlockSize = 1024;

// What every driver answers a fetch past the last row.
const int32_t kNoMoreRows = 100;
const int kMaxFetches = 1000;

// The connection: the ODBC connect string comes from the environment
// (QVVM90_CONNECT), so that the demo and the tests choose the database.
const char kConnectVariable[] = "QVVM90_CONNECT";
const char kDefaultConnect[] = "DRIVER=SQLite3;Database=orders.db";
const char kTablePrefixVariable[] = "QVVM90_TABLE_PREFIX";
const size_t kMaxTablePrefix = 30;

struct ConnectionValues {
    const char* userId;
    const char* database;
};
const ConnectionValues kConnection = {"ann", "orders"};

// OncePerRow: the step's statement prepared, described, executed and
// fetched to the end once for each row the fetch before it found, with the
// row's second column in place of its #.
enum class Expect { Success, Failure, RowsToTheEnd, OncePerRow };

struct Step {
    const char* label;
    int32_t command;
    const char* text;  // requestText: a statement or a table name; null: the request carries none
    bool boundValues;  // requestData: the list of the values below
    Expect expect;
};

// The schema and rows of the small orders application are made by the
// session itself, so that every run starts from the same database: it drops
// and makes anew the table orders and the view customer_totals, and expects
// no table archive. A $ before a name stands for the table prefix that
// QVVM90_TABLE_PREFIX holds (none by default).
const Step kSteps[] = {
    {"connect", DBI_CONNECT, nullptr, false, Expect::Success},
    {"drop the view", DBI_RUNTIME_EXECUTE, "DROP VIEW IF EXISTS $customer_totals", false, Expect::Success},
    {"drop the table", DBI_RUNTIME_EXECUTE, "DROP TABLE IF EXISTS $orders", false, Expect::Success},
    {"create the table", DBI_RUNTIME_EXECUTE,
     "CREATE TABLE $orders (order_id integer PRIMARY KEY, customer varchar(20) NOT NULL, region char(5), "
     "qty smallint, amount decimal(10,2), ordered timestamp, note varchar(40))",
     false, Expect::Success},
    {"fill the table", DBI_RUNTIME_EXECUTE,
     "INSERT INTO $orders VALUES (1001, 'ann', 'NORTH', 3, 129.90, '2026-03-02 14:05:09', 'gift wrap'), "
     "(1002, 'bob', 'SOUTH', 1, 15.00, '2026-03-03 09:12:45', NULL), "
     "(1003, 'ann', NULL, -2, -4.50, '2026-03-04 17:30:00', 'returned, refunded'), "
     "(1004, 'cleo', 'EAST', NULL, 1250.00, 'infinity', 'rush')",
     false, Expect::Success},
    {"create the view", DBI_RUNTIME_EXECUTE,
     "CREATE VIEW $customer_totals AS SELECT customer, COUNT(*) AS orders, SUM(amount) AS total FROM $orders "
     "GROUP BY customer",
     false, Expect::Success},
    {"commit the schema", DBI_COMMIT, nullptr, false, Expect::Success},
    {"table information", DBI_TABLE_INFO, "$orders", false, Expect::Success},
    {"columns information", DBI_COLUMNS_INFO, "$orders", false, Expect::Success},
    {"unique key", DBI_UNIQUE_KEY, "$orders", false, Expect::Success},
    {"prepare the select", DBI_PREPARE,
     "SELECT order_id, customer, region, qty, amount, ordered, note FROM $orders ORDER BY order_id", false,
     Expect::Success},
    {"describe the select", DBI_DESCRIBE, nullptr, false, Expect::Success},
    {"count the columns", DBI_GET_SELECT_ITEMS, nullptr, false, Expect::Success},
    {"execute the select", DBI_EXECUTE, nullptr, false, Expect::Success},
    {"fetch every row", DBI_FETCHNEXT, nullptr, false, Expect::RowsToTheEnd},
    {"prepare the insert with its values", DBI_PREPARE_WITHPARM,
     "INSERT INTO $orders (customer, order_id, amount, note, ordered, qty) VALUES (?, ?, ?, ?, ?, ?)", true,
     Expect::Success},
    {"execute the insert", DBI_EXECUTE, nullptr, false, Expect::Success},
    {"rows inserted", DBI_GET_AFFECTED_ROWS, nullptr, false, Expect::Success},
    {"prepare the update", DBI_PREPARE, "UPDATE $orders SET region = 'WEST' WHERE customer = 'ann'", false,
     Expect::Success},
    {"execute the update", DBI_EXECUTE, nullptr, false, Expect::Success},
    {"rows updated", DBI_GET_AFFECTED_ROWS, nullptr, false, Expect::Success},
    {"commit", DBI_COMMIT, nullptr, false, Expect::Success},
    {"prepare the select of the view", DBI_PREPARE,
     "SELECT customer, orders, total FROM $customer_totals ORDER BY customer", false, Expect::Success},
    {"describe the view", DBI_DESCRIBE, nullptr, false, Expect::Success},
    {"execute the select of the view", DBI_EXECUTE, nullptr, false, Expect::Success},
    {"fetch the totals", DBI_FETCHNEXT, nullptr, false, Expect::RowsToTheEnd},
    {"prepare a select of a table that does not exist", DBI_PREPARE, "SELECT * FROM $archive", false, Expect::Failure},
    // Then, as applications often do, a select for each row of another:
    // each order's customer looked up on its own.
    {"add two orders", DBI_RUNTIME_EXECUTE,
     "INSERT INTO $orders VALUES (1006, 'bob', 'WEST', 2, 30.00, '2026-03-06 10:00:00', NULL), "
     "(1007, 'dan', 'NORTH', 1, 8.25, '2026-03-07 11:30:00', 'call first')",
     false, Expect::Success},
    {"prepare the select of the orders' customers", DBI_PREPARE,
     "SELECT order_id, customer FROM $orders ORDER BY order_id", false, Expect::Success},
    {"describe the orders' customers", DBI_DESCRIBE, nullptr, false, Expect::Success},
    {"execute the select of the orders' customers", DBI_EXECUTE, nullptr, false, Expect::Success},
    {"fetch the orders' customers", DBI_FETCHNEXT, nullptr, false, Expect::RowsToTheEnd},
    {"select the totals of each order's customer", DBI_PREPARE,
     "SELECT orders, total FROM $customer_totals WHERE customer = '#'", false, Expect::OncePerRow},
    {"roll back", DBI_ROLLBACK, nullptr, false, Expect::Success},
    {"disconnect", DBI_DISCONNECT, nullptr, false, Expect::Success},
    {"shut the interface down", DBI_SHUTDOWN_INTERFACE, nullptr, false, Expect::Success},
};
static_assert(sizeof kSteps / sizeof kSteps[0] < kSessionNoDriver, "step numbers stay below kSessionNoDriver");

// The values bound to the insert, as the runtime lays out input parameters.
struct InputParmRecord {
    DbiInputParm parm;
    char idRest[31];  // the inline id runs on from parm.id
};

const int kBoundValues = 6;

struct BoundValues {
    char customer[8] = "cleo";
    int32_t orderId = 1005;
    StandinDecimal amount{};
    char note[1] = "";
    DbiDateTime ordered{};
    int16_t qty = 2;
    InputParmRecord records[kBoundValues];
    DbiListNode nodes[kBoundValues];
    DbiList list;

    BoundValues() {
        memset(records, 0, sizeof records);
        memset(nodes, 0, sizeof nodes);
        memset(&list, 0, sizeof list);
        rtTestMakeDecimal(&amount, 4250, 2);
        ordered.year = 126;  // 5 March 2026, 08:00:00
        ordered.month = 2;
        ordered.day = 5;
        ordered.hour = 8;
        set(0, "customer", DBI_TYPE_VCHAR, customer, int32_t(strlen(customer)), 0);
        set(1, "order_id", DBI_TYPE_LONG, &orderId, 4, 0);
        set(2, "amount", DBI_TYPE_DECIMAL, &amount, DBI_DECIMAL_SIZE, 0);
        set(3, "note", DBI_TYPE_VCHAR, note, 0, -1);
        set(4, "ordered", DBI_TYPE_DATETIME, &ordered, int32_t(sizeof ordered), 0);
        set(5, "qty", DBI_TYPE_INT, &qty, 2, 0);
        for (int i = 0; i < kBoundValues; ++i) {
            nodes[i].item = &records[i].parm;
            nodes[i].next = i < kBoundValues - 1 ? &nodes[i + 1] : nullptr;
        }
        list.head = &nodes[0];
        list.tail = &nodes[kBoundValues - 1];
        list.count = kBoundValues;
    }

    void set(int i, const char* id, int32_t type, void* value, int32_t length, int32_t nullFlag) {
        DbiInputParm& p = records[i].parm;
        p.value = value;
        p.valueType = type;
        p.length = length;
        p.nullFlag = nullFlag;
        char* inlineId = reinterpret_cast<char*>(&records[i]) + offsetof(DbiInputParm, id);
        lstrcpynA(inlineId, id, int(sizeof(InputParmRecord) - offsetof(DbiInputParm, id)));
    }
};

// "ConnectString='...'" with the connect string the environment names.
std::string dbParmText() {
    char connect[1024];
    DWORD n = GetEnvironmentVariableA(kConnectVariable, connect, sizeof connect);
    std::string value = n > 0 && n < sizeof connect ? connect : kDefaultConnect;
    std::string quoted;
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "ConnectString='" + quoted + "'";
}

// ---- what the user is told -----------------------------------------------

// A line on standard error, where the user who started the program sees it.
void tell(const std::string& line) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(err, text.data(), DWORD(text.size()), &written, nullptr);
}

// A text as one line: line feeds as blanks, other control bytes as ?.
std::string oneLine(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out += c == '\n' ? ' ' : c < 0x20 && c != '\t' ? '?' : char(c);
    }
    return out;
}

// ---- the trace driver's boxes ---------------------------------------------

typedef int(WINAPI* MessageBoxFunction)(HWND, LPCSTR, LPCSTR, UINT);
MessageBoxFunction shownBox = nullptr;  // what the driver's import named before
HMODULE boxesModule = nullptr;          // the driver whose import leads here
char boxesPath[MAX_PATH + 1];

std::string escapedLines(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p; ++p)
        out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    return out;
}

// Every box of the trace driver: answered and written to the file that
// QVVM90_BOXES names; else shown, and when no display could show it (the
// call fails at once: no display, or one that does not answer) written to
// standard error as "caption: text", so that the user still reads it.
int WINAPI driverBox(HWND window, LPCSTR text, LPCSTR caption, UINT style) {
    if (boxesPath[0] != 0) {
        FILE* f = fopen(boxesPath, "ab");
        if (f != nullptr) {
            fprintf(f, "%s\t%s\n", escapedLines(caption).c_str(), escapedLines(text).c_str());
            fclose(f);
        }
        return IDOK;
    }
    int answer = shownBox != nullptr ? shownBox(window, text, caption, style) : 0;
    if (answer <= 0) tell(oneLine(caption) + ": " + oneLine(text));
    return answer;
}

// Leads the trace driver's MessageBoxA import here, once for the module.
void takeDriverBoxes(HMODULE traceDriver) {
    if (traceDriver == boxesModule) return;
    DWORD n = GetEnvironmentVariableA("QVVM90_BOXES", boxesPath, sizeof boxesPath);
    if (n == 0 || n >= sizeof boxesPath) boxesPath[0] = 0;
    void* previous = patchImport(traceDriver, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(driverBox));
    if (previous == nullptr) return;
    shownBox = reinterpret_cast<MessageBoxFunction>(previous);
    boxesModule = traceDriver;
}

// ---- loading the driver ---------------------------------------------------

// "error N: words" for a system error code.
std::string systemError(DWORD code) {
    char words[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, words,
                             sizeof words, nullptr);
    while (n > 0 && (words[n - 1] == '\n' || words[n - 1] == '\r' || words[n - 1] == ' ')) words[--n] = 0;
    return "error " + std::to_string(code) + (n > 0 ? std::string(": ") + words : std::string());
}

bool firstWordIs(const char* text, const char* word) {
    size_t n = strlen(word);
    return _strnicmp(text, word, n) == 0 && (text[n] == ' ' || text[n] == 0);
}

// The connection's driver; *why says what failed when there is none.
// Modules stay loaded until the process ends, as the runtime keeps them.
DriverEntry loadDriver(const char* dbms, std::string* why) {
    if (firstWordIs(dbms, kTraceWord)) {
        HMODULE module = LoadLibraryA(kTraceDriverModule);
        if (module == nullptr) {
            *why = std::string(kTraceDriverModule) + " could not be loaded (" + systemError(GetLastError()) + ")";
            return nullptr;
        }
        takeDriverBoxes(module);
        DriverEntry entry =
            reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, kTraceDriverEntry)));
        if (entry == nullptr) *why = std::string(kTraceDriverModule) + " has no " + kTraceDriverEntry;
        return entry;
    }
    char name[300];
    rtDriverModuleName(kRuntimeHandle, kModuleNameContext, name, dbms, 0);
    if (name[0] == 0) {
        *why = "the runtime names no driver module for it";
        return nullptr;
    }
    HMODULE module = GetModuleHandleA(name);
    if (module == nullptr) module = LoadLibraryA(name);
    if (module == nullptr) {
        *why = std::string(name) + " could not be loaded (" + systemError(GetLastError()) + ")";
        return nullptr;
    }
    DriverEntry entry = rtDriverEntry(name, module);
    if (entry == nullptr) *why = std::string(name) + " has no DriverEntry";
    return entry;
}

// ---- the transcript -------------------------------------------------------

class Transcript {
public:
    explicit Transcript(const char* path) : file_(path != nullptr ? fopen(path, "wb") : nullptr) {}
    ~Transcript() {
        if (file_ != nullptr) fclose(file_);
    }
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void line(int step, const char* label, const std::string& text) {
        if (file_ != nullptr) fprintf(file_, "%d %s: %s\n", step, label, text.c_str());
    }

private:
    FILE* file_;
};

std::string outcome(const DbiCallBlock* b) {
    char text[360];
    snprintf(text, sizeof text, "error %ld, rc %ld, result %ld, message '%.255s'", (long)b->errorCode,
             (long)b->driverReturnCode, (long)b->resultValue, b->errorText);
    return text;
}

// A fetched value as the application reads it.
std::string valueText(const DbiColumnDesc& d) {
    if (d.indicator != nullptr && *d.indicator == DBI_INDICATOR_NULL) return "NULL";
    if (d.indicator != nullptr && *d.indicator == DBI_INDICATOR_BAD_CONVERSION) return "(bad conversion)";
    if (d.value == nullptr) return "(no value)";
    char text[96];
    switch (d.valueType) {
        case DBI_TYPE_CHAR:
        case DBI_TYPE_VCHAR:
        case DBI_TYPE_LONGSTRING: return "'" + std::string(static_cast<const char*>(d.value)) + "'";
        case DBI_TYPE_LONG:
        case DBI_TYPE_LONG2:
            snprintf(text, sizeof text, "%ld", (long)*static_cast<const int32_t*>(d.value));
            return text;
        case DBI_TYPE_INT: snprintf(text, sizeof text, "%d", (int)*static_cast<const int16_t*>(d.value)); return text;
        case DBI_TYPE_DECIMAL: rtDecimalToText(text, d.value); return text;
        case DBI_TYPE_FLOAT: snprintf(text, sizeof text, "%g", *static_cast<const double*>(d.value)); return text;
        case DBI_TYPE_DATE:
        case DBI_TYPE_TIME:
        case DBI_TYPE_DATETIME: {
            const DbiDateTime* t = static_cast<const DbiDateTime*>(d.value);
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year + 1900, t->month + 1, t->day, t->hour,
                     t->minute, t->second);
            return text;
        }
    }
    snprintf(text, sizeof text, "(type %ld)", (long)d.valueType);
    return text;
}

std::string rowText(DbiList* columns) {
    std::string row;
    dbiWalkList(columns, false, [&](void* item) {
        const DbiColumnDesc& d = *static_cast<const DbiColumnDesc*>(item);
        row += std::string(row.empty() ? "" : " ") + (d.name != nullptr ? d.name : "?") + "=" + valueText(d);
    });
    return row;
}

std::string columnsText(DbiList* columns) {
    std::string text;
    dbiWalkList(columns, true, [&](void* item) {
        const DbiColumnDesc& d = *static_cast<const DbiColumnDesc*>(item);
        char one[160];
        snprintf(one, sizeof one, "%s%s type %ld length %ld", text.empty() ? "" : ", ",
                 d.name != nullptr ? d.name : "?", (long)d.valueType, (long)d.length);
        text += one;
    });
    return "columns " + text;
}

// ---- running the steps ----------------------------------------------------

class Session {
public:
    Session(DriverEntry entry, const char* dbms, const std::string& tablePrefix, const char* transcriptPath)
        : entry_(entry), transcript_(transcriptPath) {
        for (const Step& s : kSteps) texts_.push_back(s.text != nullptr ? prefixed(s.text, tablePrefix) : "");
        block_ = static_cast<DbiCallBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kBlockSize));
        if (block_ == nullptr) return;
        lstrcpynA(block_->dbmsName, dbms, sizeof block_->dbmsName);
        block_->runtimeHandle = kRuntimeHandle;
        block_->moduleNameContext = kModuleNameContext;
        block_->userId = const_cast<char*>(kConnection.userId);
        block_->databaseName = const_cast<char*>(kConnection.database);
        block_->dbParm = &dbParm_[0];
    }
    ~Session() {
        if (block_ != nullptr) HeapFree(GetProcessHeap(), 0, block_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the steps; after an unexpected outcome only the steps that end the
    // connection follow, and none when the connection was never made.
    int run() {
        if (block_ == nullptr) return kSessionNoDriver;
        int failed = kSessionOk;
        int count = int(sizeof kSteps / sizeof kSteps[0]);
        for (int i = 0; i < count; ++i) {
            const Step& s = kSteps[i];
            bool ending = s.command == DBI_DISCONNECT || s.command == DBI_SHUTDOWN_INTERFACE;
            if (failed != kSessionOk && !ending) continue;
            bool asExpected = runStep(i + 1, s);
            if (!asExpected && failed == kSessionOk) {
                failed = i + 1;
                tell(std::string(kStandIn) + "step " + std::to_string(failed) + " (" + s.label +
                     ") did not go as the application expects: " + unexpected_ +
                     (s.command == DBI_CONNECT
                          ? "; nothing else was sent"
                          : "; the session went on only to disconnect and shut the interface down") +
                     " (exit code " + std::to_string(failed) + ")");
                if (s.command == DBI_CONNECT) break;
            }
        }
        return failed;
    }

private:
    // Sets what the request carries and nothing else: the other fields keep
    // what the previous request left there (its result value, its error, the
    // driver's answers), as the runtime leaves them; the driver starts every
    // request with its error fields cleared itself.
    void send(int number, const Step& s) {
        block_->command = s.command;
        if (s.text != nullptr) block_->requestText = &texts_[number - 1][0];
        if (s.boundValues) block_->requestData = &values_.list;
        entry_(block_);
    }

    bool runStep(int number, const Step& s) {
        if (s.expect == Expect::RowsToTheEnd) return fetchAll(number, s);
        if (s.expect == Expect::OncePerRow) return oncePerRow(number, s);
        send(number, s);
        transcript_.line(number, s.label, outcome(block_));
        if (s.command == DBI_DESCRIBE || s.command == DBI_COLUMNS_INFO)
            transcript_.line(number, s.label, columnsText(block_->selectColumns));
        bool failed = block_->errorCode != 0;
        unexpected_ = failed ? "the driver answered " + oneLine(outcome(block_).c_str())
                             : "it was to fail and succeeded (" + oneLine(outcome(block_).c_str()) + ")";
        return failed == (s.expect == Expect::Failure);
    }

    bool fetchAll(int number, const Step& s) {
        rows_.clear();
        for (int row = 1; row <= kMaxFetches; ++row) {
            send(number, s);
            if (block_->errorCode != 0) {
                transcript_.line(number, s.label, outcome(block_));
                unexpected_ =
                    "fetch " + std::to_string(row) + ": the driver answered " + oneLine(outcome(block_).c_str());
                return block_->errorCode == kNoMoreRows;
            }
            transcript_.line(number, s.label, "row " + std::to_string(row) + ": " + rowText(block_->selectColumns));
            rows_.push_back(secondColumn(block_->selectColumns));
        }
        transcript_.line(number, s.label, "no end of the rows after " + std::to_string(kMaxFetches) + " fetches");
        unexpected_ = "no end of the rows after " + std::to_string(kMaxFetches) + " fetches";
        return false;
    }

    // The step's statement for each row the last fetch found: prepared,
    // described, executed and fetched to the end, each a request of its own.
    bool oncePerRow(int number, const Step& s) {
        const std::vector<std::string> rows = rows_;
        bool ok = !rows.empty();
        for (const std::string& value : rows) {
            std::string text = texts_[number - 1];
            text.replace(text.find('#'), 1, value);
            perRow_ = text;  // kept while the driver reads it
            const Step requests[] = {{s.label, DBI_PREPARE, nullptr, false, Expect::Success},
                                     {s.label, DBI_DESCRIBE, nullptr, false, Expect::Success},
                                     {s.label, DBI_EXECUTE, nullptr, false, Expect::Success}};
            for (const Step& r : requests) {
                if (r.command == DBI_PREPARE) block_->requestText = &perRow_[0];
                send(number, r);
                transcript_.line(number, s.label, outcome(block_));
                ok = ok && block_->errorCode == 0;
            }
            ok = fetchAll(number, {s.label, DBI_FETCHNEXT, nullptr, false, Expect::RowsToTheEnd}) && ok;
        }
        return ok;
    }

    // A fetched row's second column as the statement text takes it.
    static std::string secondColumn(DbiList* columns) {
        std::string value;
        int column = 0;
        dbiWalkList(columns, false, [&](void* item) {
            if (column++ == 1) value = valueText(*static_cast<const DbiColumnDesc*>(item));
        });
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        return value;
    }

    // A step's text with the table prefix for each $.
    static std::string prefixed(const char* text, const std::string& prefix) {
        std::string out;
        for (const char* p = text; *p; ++p) out += *p == '$' ? prefix : std::string(1, *p);
        return out;
    }

    DriverEntry entry_;
    Transcript transcript_;
    std::vector<std::string> texts_;  // each step's request text
    std::string unexpected_;          // what the last step's driver answered, as the user is told it
    std::vector<std::string> rows_;   // the second column of each row the last fetch found
    std::string perRow_;              // the text of a once-per-row statement being sent
    std::string dbParm_ = dbParmText();
    DbiCallBlock* block_ = nullptr;
    BoundValues values_;
};

}  // namespace

bool sessionRequested(const char* tail, std::string* dbms) {
    if (tail == nullptr) return false;
    const char* p = tail;
    while (*p == ' ') ++p;
    if (!firstWordIs(p, kSessionOption)) return false;
    p += strlen(kSessionOption);
    while (*p == ' ') ++p;
    std::string value = p;
    while (!value.empty() && value.back() == ' ') value.pop_back();
    *dbms = value.empty() ? std::string(kSessionDefaultDbms) : value;
    return true;
}

// The table prefix from the environment: letters, digits and _, at most
// kMaxTablePrefix of them; false (and the user told why) for another value.
bool tablePrefix(std::string* prefix) {
    char value[64] = "";
    DWORD n = GetEnvironmentVariableA(kTablePrefixVariable, value, sizeof value);
    prefix->clear();
    if (n == 0) return true;
    bool plain = n <= kMaxTablePrefix;
    for (DWORD i = 0; plain && i < n; ++i) {
        char c = value[i];
        plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }
    if (!plain) {
        std::string shown =
            n < sizeof value ? "\"" + oneLine(value) + "\"" : std::to_string(n - 1) + " characters long";
        tell(std::string(kStandIn) + kTablePrefixVariable + " is " + shown +
             ": it may hold letters, digits and _ (at most " + std::to_string(kMaxTablePrefix) +
             "), put before the session's table names; the session did not run (exit code " +
             std::to_string(kSessionBadSetting) + ")");
        return false;
    }
    *prefix = value;
    return true;
}

int runApplicationSession(const char* dbms, const char* transcriptPath) {
    std::string prefix;
    if (!tablePrefix(&prefix)) return kSessionBadSetting;
    std::string why;
    DriverEntry entry = loadDriver(dbms, &why);
    if (entry == nullptr) {
        Transcript transcript(transcriptPath);
        transcript.line(0, "load the driver", std::string("no driver for DBMS ") + dbms);
        tell(std::string(kStandIn) + "no driver for the DBMS \"" + oneLine(dbms) + "\": " + why +
             "; the session did not run (exit code " + std::to_string(kSessionNoDriver) + "). " + kKnownTails);
        return kSessionNoDriver;
    }
    Session session(entry, dbms, prefix, transcriptPath);
    return session.run();
}

void tellNoSession(const char* tail, int result, bool chosen) {
    std::string shown = oneLine(tail);
    if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
    tell(std::string(kStandIn) + "the tail \"" + shown + "\" asks for no session: nothing ran (exit code " +
         std::to_string(result) + (chosen ? ", from QVVM90_RESULT" : "") + "). " + kKnownTails);
}

extern "C" int rtTestRunSession(const char* dbms, const char* transcriptPath) {
    return runApplicationSession(dbms != nullptr ? dbms : kSessionDefaultDbms, transcriptPath);
}
