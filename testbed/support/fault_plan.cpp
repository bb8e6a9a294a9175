// The fault plan of fault_plan.h: the replacements, each failing as its
// service fails (a release that fails still releases: only its report
// fails), the one table of rows, the countdown, and their installation in a
// module's import address table.
#include "testbed/support/fault_plan.h"

#include <string.h>

#include <string>

#include "listed_services.h"
#include "testbed/support/iat_patch.h"
#include "tracedriver/core/dbi.h"

namespace {

// Stands between a module and its imports so that a test can make chosen calls fail.
// installFaultPlan points the module's import entries at the replacements and keeps the previous
// addresses in the table's rows; planFaults then says which rows count and at which call failure
// begins. A replacement goes through enter, which finds its row, advances the countdown and hands
// back the verdict with the function to call otherwise. The plan, counters and log are shared by
// all threads under planSection. Installing and removing do not take that lock, so they belong
// before and after the calls under test.
CRITICAL_SECTION planSection;
// Its one object is constructed during static initialization, so the section is ready before main
// runs.
struct SectionSetup {
    SectionSetup() { InitializeCriticalSection(&planSection); }
} sectionSetup;

// Holds planSection for a scope, so that early returns, such as the one in countdown, release it
// too.
struct Lock {
    Lock() { EnterCriticalSection(&planSection); }
    ~Lock() { LeaveCriticalSection(&planSection); }
};

// Bounds the log's memory. Counting goes on past it, so after 70000 counted calls faultCalls says
// 70000 while faultLog holds the first 65536.
const size_t kLogMost = 65536;

FaultMode mode = FaultMode::kNone;
// Counted from 1, because countdown increments before it compares: 1 fails the first matching
// call, and 0 fails none.
long failAt = 0;
std::string only;
long counted = 0;
std::vector<const ImportFault*> callLog;
HMODULE patchedModule = nullptr;

// Matches a whole group ("file"), a single import ("WriteFile") or, with an empty name, each row.
// The comparison is exact, including case.
bool named(const ImportFault& row, const std::string& which) {
    return which.empty() || which == row.group || which == row.name;
}

// Counts a call of the row when the plan names it; true when it fails.
bool countdown(ImportFault& row) {
    Lock lock;
    // Calls outside the plan are neither counted nor logged, so a plan for "file" that fails at 2
    // means the second file call, however many heap calls come between.
    if (!named(row, only)) return false;
    ++counted;
    if (callLog.size() < kLogMost) callLog.push_back(&row);
    // With failAt 3, kOnce fails call 3 alone and kFromThereOn fails 3, 4 and those after. A
    // neverFails row still uses up a number: if call 3 lands on one under kOnce, nothing fails.
    // The failAt > 0 test is needed because counted >= 0 would otherwise hold from the first call.
    const bool fails = !row.neverFails && ((mode == FaultMode::kOnce && counted == failAt) ||
                                           (mode == FaultMode::kFromThereOn && failAt > 0 && counted >= failAt));
    if (fails) ++row.failures;
    return fails;
}

// Declared ahead because the table needs the replacements' addresses while the replacements reach
// the table through enter.
ImportFault& rowOf(void* replacement);

// A call of a replacement: whether it fails, and where it goes when not.
template <class F>
struct Call {
    bool fails;
    // Has the replacement's own type, so the call through it keeps the same parameters and calling
    // convention.
    F real;
};
template <class F>
Call<F> enter(F self) {
    // The replacement's address is the key to its row. Two rows must therefore not share one
    // replacement: the search would charge both to the first.
    ImportFault& row = rowOf(reinterpret_cast<void*>(self));
    const bool fails = countdown(row);
    // A forward target takes precedence over the saved import. The verdict is already settled at
    // this point, so a forwarded row fails on plan like any other.
    return {fails, reinterpret_cast<F>(row.forward != nullptr ? row.forward : row.real)};
}

// ---- the heap library ----

void* WINAPI jkAllocFails(uint32_t size) {
    auto call = enter(jkAllocFails);
    return call.fails ? nullptr : call.real(size);
}

// ---- the runtime ----

void* WINAPI rtAllocTextFails(uint32_t runtimeHandle, uint32_t size, uint32_t flags) {
    auto call = enter(rtAllocTextFails);
    return call.fails ? nullptr : call.real(runtimeHandle, size, flags);
}

int32_t WINAPI rtFreeTextFails(uint32_t runtimeHandle, void* buffer) {
    auto call = enter(rtFreeTextFails);
    // The result is kept first and replaced by 0 only afterwards, so the buffer is gone even when
    // the caller is told otherwise.
    int32_t freed = call.real(runtimeHandle, buffer);
    return call.fails ? 0 : freed;
}

int32_t WINAPI rtDateTimeTextFails(char* date20, char* time20) {
    auto call = enter(rtDateTimeTextFails);
    return call.fails ? 0 : call.real(date20, time20);
}

int32_t WINAPI rtGetSettingFails(const char* section, const char* key, const char* defaultText, char* buffer,
                                 uint32_t size) {
    auto call = enter(rtGetSettingFails);
    return call.fails ? 0 : call.real(section, key, defaultText, buffer, size);
}

int32_t WINAPI rtDriverModuleNameFails(uint32_t runtimeHandle, uint32_t moduleNameContext, char* buffer300,
                                       const char* dbmsName, uint32_t flags) {
    auto call = enter(rtDriverModuleNameFails);
    return call.fails ? 0 : call.real(runtimeHandle, moduleNameContext, buffer300, dbmsName, flags);
}

DriverEntry WINAPI rtDriverEntryFails(const char* moduleName, HMODULE module) {
    auto call = enter(rtDriverEntryFails);
    return call.fails ? nullptr : call.real(moduleName, module);
}

int32_t WINAPI rtDecimalToTextFails(char* buffer, const void* decimal) {
    auto call = enter(rtDecimalToTextFails);
    return call.fails ? 0 : call.real(buffer, decimal);
}

int32_t WINAPI rtFloatToDecimalFails(void* decimal16, const void* floatValue) {
    auto call = enter(rtFloatToDecimalFails);
    return call.fails ? 0 : call.real(decimal16, floatValue);
}

// ---- loading the real driver, and the program's own module ----

HMODULE WINAPI getModuleHandleAFails(LPCSTR name) {
    auto call = enter(getModuleHandleAFails);
    if (!call.fails) return call.real(name);
    // Set after enter has finished, so nothing in the counting and logging can overwrite the code
    // that the caller reads. The other replacements that report an error keep this order.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI loadLibraryAFails(LPCSTR name) {
    auto call = enter(loadLibraryAFails);
    if (!call.fails) return call.real(name);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI getModuleFileNameAFails(HMODULE module, LPSTR buffer, DWORD size) {
    auto call = enter(getModuleFileNameAFails);
    if (!call.fails) return call.real(module, buffer, size);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// ---- the clock ----

void WINAPI getSystemTimeAsFileTimeAnswered(LPFILETIME now) {
    // The service returns nothing and so cannot report a failure. Its row is marked neverFails,
    // and the call passes through here to be counted and, if asked, forwarded.
    auto call = enter(getSystemTimeAsFileTimeAnswered);
    call.real(now);
}

BOOL WINAPI queryPerformanceCounterFails(LARGE_INTEGER* count) {
    auto call = enter(queryPerformanceCounterFails);
    if (!call.fails) return call.real(count);
    // A caller that ignores the FALSE reads 0 rather than whatever its variable held.
    count->QuadPart = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WINAPI queryPerformanceFrequencyFails(LARGE_INTEGER* frequency) {
    auto call = enter(queryPerformanceFrequencyFails);
    if (!call.fails) return call.real(frequency);
    frequency->QuadPart = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

DWORD WINAPI getTimeZoneInformationFails(LPTIME_ZONE_INFORMATION zone) {
    auto call = enter(getTimeZoneInformationFails);
    if (!call.fails) return call.real(zone);
    SetLastError(ERROR_FILE_NOT_FOUND);
    // Differs from TIME_ZONE_ID_UNKNOWN, which is a successful answer. The zone structure is left
    // untouched.
    return TIME_ZONE_ID_INVALID;
}

// ---- the trace file ----

UINT WINAPI getWindowsDirectoryAFails(LPSTR buffer, UINT size) {
    auto call = enter(getWindowsDirectoryAFails);
    if (!call.fails) return call.real(buffer, size);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
}

HANDLE WINAPI createFileAFails(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) {
    auto call = enter(createFileAFails);
    if (!call.fails) return call.real(name, access, share, security, disposition, flags, templateFile);
    SetLastError(ERROR_ACCESS_DENIED);
    // CreateFileA reports failure with this value and not with null, unlike
    // createFileMappingAFails below.
    return INVALID_HANDLE_VALUE;
}

DWORD WINAPI setFilePointerFails(HANDLE file, LONG distance, PLONG high, DWORD method) {
    auto call = enter(setFilePointerFails);
    if (!call.fails) return call.real(file, distance, high, method);
    // The error code matters here: INVALID_SET_FILE_POINTER can also be the low half of a valid
    // position, so a careful caller decides by GetLastError.
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
}

BOOL WINAPI writeFileFails(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    auto call = enter(writeFileFails);
    if (!call.fails) return call.real(file, data, size, written, overlapped);
    // The count pointer may be null for an overlapped write. The failure is a complete one: no
    // byte reaches the file.
    if (written != nullptr) *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI closeHandleFails(HANDLE handle) {
    auto call = enter(closeHandleFails);
    // The real close comes before SetLastError, so its own error code cannot replace the planned
    // one.
    BOOL closed = call.real(handle);
    if (!call.fails) return closed;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI lockFileExFails(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
    auto call = enter(lockFileExFails);
    if (!call.fails) return call.real(file, flags, reserved, low, high, at);
    // A lock the system cannot take, not one that somebody else holds.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL WINAPI unlockFileExFails(HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
    auto call = enter(unlockFileExFails);
    // The region is really unlocked even on a planned failure; otherwise later lock attempts could
    // wait on a lock the test never meant to keep.
    BOOL unlocked = call.real(file, reserved, low, high, at);
    if (!call.fails) return unlocked;
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
}

HANDLE WINAPI createFileMappingAFails(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                      DWORD sizeLow, LPCSTR name) {
    auto call = enter(createFileMappingAFails);
    if (!call.fails) return call.real(file, security, protect, sizeHigh, sizeLow, name);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

LPVOID WINAPI mapViewOfFileFails(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T size) {
    auto call = enter(mapViewOfFileFails);
    if (!call.fails) return call.real(mapping, access, offsetHigh, offsetLow, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WINAPI unmapViewOfFileFails(LPCVOID view) {
    auto call = enter(unmapViewOfFileFails);
    // The view is really unmapped, so after a planned failure the caller must not touch the
    // memory, although it was told FALSE.
    BOOL unmapped = call.real(view);
    if (!call.fails) return unmapped;
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
}

BOOL WINAPI getFileInformationByHandleFails(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    auto call = enter(getFileInformationByHandleFails);
    if (!call.fails) return call.real(file, information);
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL WINAPI getVolumePathNameAFails(LPCSTR name, LPSTR volume, DWORD size) {
    auto call = enter(getVolumePathNameAFails);
    if (!call.fails) return call.real(name, volume, size);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
}

UINT WINAPI getDriveTypeAFails(LPCSTR root) {
    auto call = enter(getDriveTypeAFails);
    // DRIVE_UNKNOWN is the system's own answer for a type it cannot determine, so no error code is
    // set.
    return call.fails ? DRIVE_UNKNOWN : call.real(root);
}

// ---- the table: one row per import ----

ImportFault row(const char* dll, const char* name, const char* group, void* replacement, bool neverFails = false) {
    // The values are positional and must follow the order of ImportFault's fields. The trailing
    // zeros and nulls are state that is filled in later by faultRows, installFaultPlan,
    // forwardFaultRow and countdown.
    return {dll, name, group, replacement, neverFails, 0, false, nullptr, nullptr, 0};
}
template <class F>
void* as(F f) {
    // Lets functions of different signatures share one column; enter casts them back to their own
    // type before a call.
    return reinterpret_cast<void*>(f);
}

// The rows must stay at fixed addresses, since callLog and faultRows keep pointers to them. A row
// with a null replacement can be found by name but is never installed. A new row needs a
// replacement of its own and a group that kGroups lists.
ImportFault table[] = {
    row("libjkorheap.dll", "jkAlloc", "heap", as(jkAllocFails)),
    row("libjkorheap.dll", "jkFree", "heap", nullptr),  // a release has no failure
    row("QVVM90.dll", "rtAllocText", "runtime", as(rtAllocTextFails)),
    row("QVVM90.dll", "rtFreeText", "runtime", as(rtFreeTextFails)),
    row("QVVM90.dll", "rtDateTimeText", "runtime", as(rtDateTimeTextFails)),
    row("QVVM90.dll", "rtGetSetting", "runtime", as(rtGetSettingFails)),
    row("QVVM90.dll", "rtDriverModuleName", "runtime", as(rtDriverModuleNameFails)),
    row("QVVM90.dll", "rtDriverEntry", "runtime", as(rtDriverEntryFails)),
    row("QVVM90.dll", "rtDecimalToText", "runtime", as(rtDecimalToTextFails)),
    row("QVVM90.dll", "rtFloatToDecimal", "runtime", as(rtFloatToDecimalFails)),
    row("KERNEL32.dll", "GetModuleHandleA", "module", as(getModuleHandleAFails)),
    row("KERNEL32.dll", "LoadLibraryA", "module", as(loadLibraryAFails)),
    row("KERNEL32.dll", "GetModuleFileNameA", "module", as(getModuleFileNameAFails)),
    row("KERNEL32.dll", "GetWindowsDirectoryA", "file", as(getWindowsDirectoryAFails)),
    row("KERNEL32.dll", "CreateFileA", "file", as(createFileAFails)),
    row("KERNEL32.dll", "SetFilePointer", "file", as(setFilePointerFails)),
    row("KERNEL32.dll", "WriteFile", "file", as(writeFileFails)),
    row("KERNEL32.dll", "CloseHandle", "file", as(closeHandleFails)),
    row("KERNEL32.dll", "LockFileEx", "file", as(lockFileExFails)),
    row("KERNEL32.dll", "UnlockFileEx", "file", as(unlockFileExFails)),
    row("KERNEL32.dll", "CreateFileMappingA", "file", as(createFileMappingAFails)),
    row("KERNEL32.dll", "MapViewOfFile", "file", as(mapViewOfFileFails)),
    row("KERNEL32.dll", "UnmapViewOfFile", "file", as(unmapViewOfFileFails)),
    row("KERNEL32.dll", "GetFileInformationByHandle", "file", as(getFileInformationByHandleFails)),
    row("KERNEL32.dll", "GetVolumePathNameA", "file", as(getVolumePathNameAFails)),
    row("KERNEL32.dll", "GetDriveTypeA", "file", as(getDriveTypeAFails)),
    row("KERNEL32.dll", "GetSystemTimeAsFileTime", "clock", as(getSystemTimeAsFileTimeAnswered), true),
    row("KERNEL32.dll", "QueryPerformanceCounter", "clock", as(queryPerformanceCounterFails)),
    row("KERNEL32.dll", "QueryPerformanceFrequency", "clock", as(queryPerformanceFrequencyFails)),
    row("KERNEL32.dll", "GetTimeZoneInformation", "clock", as(getTimeZoneInformationFails)),
};

// The group names planFaults accepts. A group used in the table but absent here would be refused
// as unknown.
const char* const kGroups[] = {"heap", "runtime", "file", "module", "clock"};

ImportFault& rowOf(void* replacement) {
    for (ImportFault& r : table)
        if (r.replacement == replacement) return r;
    ExitProcess(97);  // only the table's replacements ask, and each is in the table
    // Not reached, as ExitProcess does not return; it only gives the function a value to return.
    return table[0];
}

// A listed service's ordinal (from the services lists), or 0.
WORD listedOrdinal(const ImportFault& r) {
    // Module names compare without regard to case, export names exactly. The 0 for an unlisted
    // service makes installation go by name.
    for (const ListedService& s : kListedServices)
        if (_stricmp(s.dll, r.dll) == 0 && strcmp(s.name, r.name) == 0) return s.ordinal;
    return 0;
}

}  // namespace

const std::vector<ImportFault*>& faultRows() {
    // The initializer runs once, on the first call, and fills in the ordinals at the same time;
    // later calls return the same pointers.
    static std::vector<ImportFault*> rows = [] {
        std::vector<ImportFault*> all;
        for (ImportFault& r : table) {
            r.ordinal = listedOrdinal(r);
            all.push_back(&r);
        }
        return all;
    }();
    return rows;
}

ImportFault* faultRow(const char* name) {
    for (ImportFault* r : faultRows())
        if (strcmp(r->name, name) == 0) return r;
    return nullptr;
}

int installFaultPlan(HMODULE module) {
    // Must come before the new patches. If the same module were patched twice without it,
    // patchImport would return the replacement itself, which would be saved as real and then call
    // itself without end.
    removeFaultPlan();
    clearFaults();
    patchedModule = module;
    int installed = 0;
    for (ImportFault* r : faultRows()) {
        if (r->replacement == nullptr) continue;
        // The ordinal decides which form of patchImport looks for the entry; removeFaultPlan makes
        // the same choice to find it again.
        void* previous = r->ordinal != 0 ? patchImport(module, r->dll, r->ordinal, r->replacement)
                                         : patchImport(module, r->dll, r->name, r->replacement);
        if (previous == nullptr) continue;  // not imported: skipped
        r->real = previous;
        r->installed = true;
        ++installed;
    }
    return installed;
}

void removeFaultPlan() {
    // Makes a removal without an installation, or a second one, do nothing.
    if (patchedModule == nullptr) return;
    for (ImportFault* r : faultRows()) {
        if (!r->installed) continue;
        if (r->ordinal != 0)
            patchImport(patchedModule, r->dll, r->ordinal, r->real);
        else
            patchImport(patchedModule, r->dll, r->name, r->real);
        r->installed = false;
        // The forward target goes too, so a later installation starts with the real service.
        r->real = r->forward = nullptr;
    }
    patchedModule = nullptr;
}

void* forwardFaultRow(const char* name, void* target) {
    ImportFault* r = faultRow(name);
    if (r == nullptr || !r->installed) return nullptr;
    Lock lock;
    // The function in effect until now, so the caller can chain to it or put it back later. A null
    // target returns the row to the real import.
    void* previous = r->forward != nullptr ? r->forward : r->real;
    r->forward = target;
    return previous;
}

bool planFaults(FaultMode newMode, long at, const char* which) {
    const std::string asked = which != nullptr ? which : "";
    bool known = asked.empty() || faultRow(asked.c_str()) != nullptr;
    // Widens the check from import names to group names.
    for (const char* g : kGroups) known = known || asked == g;
    // Everything below changes under one lock, so no call is judged by the new mode against the
    // old count.
    Lock lock;
    for (ImportFault* r : faultRows()) r->failures = 0;
    counted = 0;
    callLog.clear();
    // An unknown name disarms the plan instead of leaving the old one active. For example, "fil"
    // returns false and no call fails, but since only becomes empty, calls of all rows are still
    // counted and logged.
    mode = known ? newMode : FaultMode::kNone;
    failAt = known ? at : 0;
    only = known ? asked : "";
    return known;
}

long faultCalls() {
    Lock lock;
    return counted;
}

long faultFailures(const char* which) {
    const std::string asked = which != nullptr ? which : "";
    Lock lock;
    long n = 0;
    // The filter here is independent of the plan's: after a plan for "file", asking for
    // "WriteFile" gives that import's share of the failures.
    for (ImportFault* r : faultRows())
        if (named(*r, asked)) n += r->failures;
    return n;
}

std::vector<const ImportFault*> faultLog() {
    Lock lock;
    // The copy is made while the lock is held, so the caller can walk it while other threads go on
    // logging. Its pointers still lead to the live rows, whose failures can change.
    return callLog;
}
