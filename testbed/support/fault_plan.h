// One fault plan for every service the trace driver asks for through its
// imports: the heap library's and the runtime's services (bound by ordinal,
// as their lists say) and the system calls of its trace file and of loading
// the real driver. Each row of one table names an import, its group, and a
// replacement that fails the way that service fails (null, FALSE with a last
// error, INVALID_HANDLE_VALUE, nothing written...) and otherwise forwards to
// the function the import pointed at. The clock's rows (the system clock, the
// performance counter, the time zone) and the program's path are there for
// tests to answer too (testbed/support/clock_answers.h); the system clock has
// no failure, and its calls are only counted. One countdown over the calls of
// every row decides which call fails: the n-th only, or every one from the
// n-th on, counting all rows together or only those of one group or one
// import. The driver itself keeps no test hooks: its faults come in through
// its imports.
#pragma once
#include <windows.h>

#include <vector>

struct ImportFault {
    const char* dll;
    const char* name;   // the import's name; a service's name as its list has it
    const char* group;  // "heap", "runtime", "file", "module" or "clock"
    void* replacement;  // null for a service that has no failure: never replaced
    bool neverFails;    // replaced so that a test can answer it: counted, never failing
    WORD ordinal;       // a listed service's ordinal, 0 for an import by name
    bool installed;     // the module has the import and it now goes to the replacement
    void* real;         // where the import pointed: calls that do not fail go there,
    void* forward;      // or here instead when set (forwardFaultRow)
    long failures;      // calls of this row failed since the plan was made
};

// The table's rows, in their order.
const std::vector<ImportFault*>& faultRows();
// The row of an import by its name, or null.
ImportFault* faultRow(const char* name);

// Points the module's imports of every row at the row's replacement, and
// skips each import the module does not have (the table may list imports a
// later driver gains). One module at a time; the plan starts without faults.
// Returns the number of rows installed.
int installFaultPlan(HMODULE module);
// Puts the imports back as they were.
void removeFaultPlan();

// Where a row's calls that do not fail go instead of the function the import
// pointed at (null: back to that one), so that a test can answer them in its
// own way under the plan; returns the previous target.
void* forwardFaultRow(const char* name, void* target);

enum class FaultMode {
    kNone,         // every call succeeds (and is counted)
    kOnce,         // the at-th call fails, later calls succeed again
    kFromThereOn,  // the at-th call and every one after it fail
};

// Restarts the countdown: from now on the calls that `only` names are
// counted (1 is the next one), and fail as mode says; other calls neither
// count nor fail. only: "" for every row, a group's name, or an import's.
// False, and no faults planned, when only names no group and no row.
bool planFaults(FaultMode mode, long at = 0, const char* only = "");
inline void clearFaults() { planFaults(FaultMode::kNone); }

// Calls counted since the plan was made.
long faultCalls();
// Of those, the calls that failed, of the rows that only names.
long faultFailures(const char* only = "");
// The rows of the counted calls in their order (the first 65,536).
std::vector<const ImportFault*> faultLog();
