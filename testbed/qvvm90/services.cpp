// Stand-in for the runtime's services to database-interface drivers, by
// ordinal: text buffers (5143, 5151), date and time texts (5168), settings
// (5198), the real driver's module name (5447) and entry (5527), and decimal
// and floating values as text (5529, 5547). What each returns can be fixed
// from a test through the controls of qvvm90_test.h.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "testbed/qvvm90/qvvm90_test.h"

#include "tracedriver/core/dbi.h"

namespace {

// Guards the override tables and the recorded arguments below, which services and test controls
// both touch and which may be used from different threads.
CRITICAL_SECTION tablesSection;
// The constructor runs during this file's static initialization, so the section is ready before a
// service or control called after loading takes it.
struct SectionSetup {
    SectionSetup() { InitializeCriticalSection(&tablesSection); }
} sectionSetup;

// Holds the section for the enclosing scope, so that the early returns in the services and
// controls release it too.
struct Lock {
    Lock() { EnterCriticalSection(&tablesSection); }
    ~Lock() { LeaveCriticalSection(&tablesSection); }
};

const int kMaxOverrides = 32;
const int kTextMax = 300;

struct Setting {
    char section[64];
    char key[64];
    char value[kTextMax];
    // False records an override that makes the setting absent, which differs from having no entry:
    // without an entry the lookup goes on to win.ini.
    bool present;
};
struct Mapping {
    char dbms[128];
    char module[kTextMax];
    // False means the DBMS is known but has no module: 5447 then succeeds with an empty name.
    bool present;
};

// Only the first settingCount entries count, and likewise for mappings. Entries are never removed
// singly; a reset just sets the counts to 0.
Setting settings[kMaxOverrides];
int settingCount = 0;
Mapping mappings[kMaxOverrides];
int mappingCount = 0;
char fixedDate[20];
char fixedTime[20];
bool dateFixed = false;
bool noEntry = false;
bool silentDecimals = false;
// Changed with interlocked operations because rtFreeText does so without taking the lock.
volatile LONG outstandingTexts = 0;
uint32_t lastTextSize = 0;
uint32_t lastTextHandle = 0;
uint32_t lastModuleHandle = 0;
uint32_t lastModuleContext = 0;
char lastModuleDbms[kTextMax];
volatile LONG moduleNameCalls = 0;

// Cuts the text to fit and always terminates it, unless size is 0, when nothing is written. With
// size 20, a text of 25 characters keeps its first 19.
void copyText(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A DBMS name maps to a module only when it is a plain word: no path
// separator, drive colon, dot or blank can make it choose where to load from.
bool plainName(const char* name) {
    size_t n = strlen(name);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// ---- services -------------------------------------------------------------

extern "C" void* WINAPI rtAllocText(uint32_t runtimeHandle, uint32_t size, uint32_t flags) {
    Lock lock;
    lastTextSize = size;
    lastTextHandle = runtimeHandle;
    // A request for 0 bytes still allocates one, so that null means only that the allocation
    // failed.
    void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (p != nullptr) {
        // HeapAlloc without flags leaves the contents undefined. The fill makes them definite and
        // nonzero, so a caller finds no terminator that it did not write itself.
        FillMemory(p, size, 0xCB);
        InterlockedIncrement(&outstandingTexts);
    }
    return p;
}

extern "C" int32_t WINAPI rtFreeText(uint32_t runtimeHandle, void* buffer) {
    if (buffer == nullptr) return 0;
    HeapFree(GetProcessHeap(), 0, buffer);
    InterlockedDecrement(&outstandingTexts);
    return 1;
}

extern "C" int32_t WINAPI rtDateTimeText(char* date20, char* time20) {
    Lock lock;
    // Both buffers must hold 20 bytes. The fixed texts are returned as given; the clock's are
    // month/day/year and 24-hour time.
    if (dateFixed) {
        copyText(date20, 20, fixedDate);
        copyText(time20, 20, fixedTime);
        return 1;
    }
    SYSTEMTIME t;
    GetLocalTime(&t);
    snprintf(date20, 20, "%02u/%02u/%04u", t.wMonth, t.wDay, t.wYear);
    snprintf(time20, 20, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    return 1;
}

extern "C" int32_t WINAPI rtGetSetting(const char* section, const char* key, const char* defaultText, char* buffer,
                                       uint32_t size) {
    {
        Lock lock;
        for (int i = 0; i < settingCount; ++i) {
            if (_stricmp(settings[i].section, section) == 0 && _stricmp(settings[i].key, key) == 0) {
                // An absent setting returns 0 and leaves the buffer untouched; defaultText is not
                // used for it.
                if (!settings[i].present) return 0;
                copyText(buffer, size, settings[i].value);
                return 1;
            }
        }
    }
    // Reached only without an override, and after the lock is released. A nonempty default counts
    // as found, whereas an empty result returns 0.
    DWORD n = GetProfileStringA(section, key, defaultText, buffer, size);
    return n > 0 ? 1 : 0;
}

extern "C" int32_t WINAPI rtDriverModuleName(uint32_t runtimeHandle, uint32_t moduleNameContext, char* buffer300,
                                             const char* dbmsName, uint32_t flags) {
    Lock lock;
    InterlockedIncrement(&moduleNameCalls);
    lastModuleHandle = runtimeHandle;
    lastModuleContext = moduleNameContext;
    copyText(lastModuleDbms, sizeof lastModuleDbms, dbmsName);
    buffer300[0] = 0;
    for (int i = 0; i < mappingCount; ++i) {
        // Overrides match by exact case, unlike settings, and come before the plainName check, so
        // a test can map a name that the check would refuse.
        if (strcmp(mappings[i].dbms, dbmsName) == 0) {
            if (mappings[i].present) copyText(buffer300, 300, mappings[i].module);
            return 1;
        }
    }
    if (!plainName(dbmsName)) return 0;
    char lower[80];
    // plainName admits at most 64 characters, so neither this copy nor the module name built from
    // it is cut. "ODBC" gives "dbiodbc.dll".
    copyText(lower, sizeof lower, dbmsName);
    CharLowerA(lower);
    snprintf(buffer300, 300, "dbi%s.dll", lower);
    return 1;
}

extern "C" DriverEntry WINAPI rtDriverEntry(const char* moduleName, HMODULE module) {
    if (noEntry || module == nullptr) return nullptr;
    return reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DriverEntry")));
}

extern "C" int32_t WINAPI rtDecimalToText(char* buffer, const void* decimal) {
    if (silentDecimals) return 0;
    const StandinDecimal* d = static_cast<const StandinDecimal*>(decimal);
    // The tag shows that rtTestMakeDecimal filled the value. The scale limit of 18 keeps the
    // digits well within the local arrays; the longest result takes 22 bytes with sign, point and
    // terminator.
    if (d->tag != kStandinDecimalTag || d->scale < 0 || d->scale > 18) {
        strcpy(buffer, "?");
        return 0;
    }
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t,
    // whose positive counterpart does not fit the signed type.
    uint64_t magnitude = d->units < 0 ? 0 - (uint64_t)d->units : (uint64_t)d->units;
    char digits[40];
    int n = 0;
    char reversed[40];
    do {
        reversed[n++] = char('0' + magnitude % 10);
        // Digits come out lowest first. The loop runs until there are more digits than the scale,
        // which leaves at least one before the point: units -5 with scale 2 give "005" and then
        // "-0.05".
        magnitude /= 10;
    } while (magnitude != 0 || n <= d->scale);
    for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    char* out = buffer;
    if (d->units < 0) *out++ = '-';
    int whole = n - d->scale;
    memcpy(out, digits, whole);
    out += whole;
    if (d->scale > 0) {
        *out++ = '.';
        memcpy(out, digits + whole, d->scale);
        out += d->scale;
    }
    *out = 0;
    return 1;
}

extern "C" int32_t WINAPI rtFloatToDecimal(void* decimal16, const void* floatValue) {
    double v = *static_cast<const double*>(floatValue);
    int32_t scale = 6;
    double scaled = v * 1e6;
    // The negated comparison also catches NaN, for which every ordering test is false. The bound
    // lies below the int64_t maximum, so llround cannot overflow.
    if (!(fabs(scaled) < 9.0e18)) scaled = 0;  // out of range or not a number
    int64_t units = llround(scaled);
    // Drops trailing zeros while keeping the value: 2.5 becomes 2500000 with scale 6, then 25 with
    // scale 1. The scale test ends the loop for zero, which would otherwise divide forever.
    while (scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    rtTestMakeDecimal(decimal16, units, scale);
    return 1;
}

// ---- controls -------------------------------------------------------------

extern "C" void rtTestReset(void) {
    // outstandingTexts keeps its count, since buffers handed out earlier can still be given back
    // and will decrement it.
    Lock lock;
    settingCount = 0;
    mappingCount = 0;
    dateFixed = false;
    noEntry = false;
    silentDecimals = false;
    lastTextSize = lastTextHandle = 0;
    lastModuleHandle = lastModuleContext = 0;
    lastModuleDbms[0] = 0;
    moduleNameCalls = 0;
}

extern "C" void rtTestSetSetting(const char* section, const char* key, const char* value) {
    Lock lock;
    Setting* s = nullptr;
    for (int i = 0; i < settingCount && s == nullptr; ++i)
        if (_stricmp(settings[i].section, section) == 0 && _stricmp(settings[i].key, key) == 0) s = &settings[i];
    // Setting the same section and key again reuses the entry, so only distinct pairs use up the
    // table. A new pair is ignored once all 32 entries are taken.
    if (s == nullptr) {
        if (settingCount == kMaxOverrides) return;
        s = &settings[settingCount++];
        copyText(s->section, sizeof s->section, section);
        copyText(s->key, sizeof s->key, key);
    }
    s->present = value != nullptr;
    copyText(s->value, sizeof s->value, value ? value : "");
}

extern "C" void rtTestSetDateTime(const char* date, const char* time) {
    Lock lock;
    // The texts are fixed only when both are given; a null for either one returns 5168 to the
    // local clock.
    dateFixed = date != nullptr && time != nullptr;
    copyText(fixedDate, sizeof fixedDate, date ? date : "");
    copyText(fixedTime, sizeof fixedTime, time ? time : "");
}

extern "C" void rtTestMapDriver(const char* dbms, const char* module) {
    Lock lock;
    Mapping* m = nullptr;
    for (int i = 0; i < mappingCount && m == nullptr; ++i)
        if (strcmp(mappings[i].dbms, dbms) == 0) m = &mappings[i];
    if (m == nullptr) {
        if (mappingCount == kMaxOverrides) return;
        m = &mappings[mappingCount++];
        copyText(m->dbms, sizeof m->dbms, dbms);
    }
    // A null module keeps the entry, so the name does not fall through to the default "dbi"
    // naming.
    m->present = module != nullptr;
    copyText(m->module, sizeof m->module, module ? module : "");
}

extern "C" void rtTestNoDriverEntry(int on) { noEntry = on != 0; }
extern "C" void rtTestSilentDecimals(int on) { silentDecimals = on != 0; }
extern "C" LONG rtTestOutstandingTexts(void) { return outstandingTexts; }
extern "C" uint32_t rtTestLastTextSize(void) { return lastTextSize; }
extern "C" uint32_t rtTestLastTextHandle(void) { return lastTextHandle; }
extern "C" uint32_t rtTestLastModuleHandleArg(void) { return lastModuleHandle; }
extern "C" uint32_t rtTestLastModuleContextArg(void) { return lastModuleContext; }
// Returns the static buffer itself, so the text changes with the next 5447 request or reset; copy
// it to keep it.
extern "C" const char* rtTestLastModuleDbms(void) { return lastModuleDbms; }
extern "C" LONG rtTestModuleNameCalls(void) { return moduleNameCalls; }

// Fills all 16 bytes of the caller's value. The scale is not checked here, but rtDecimalToText
// accepts only 0 to 18.
extern "C" void rtTestMakeDecimal(void* decimal16, int64_t units, int32_t scale) {
    StandinDecimal* d = static_cast<StandinDecimal*>(decimal16);
    d->units = units;
    d->scale = scale;
    d->tag = kStandinDecimalTag;
}
