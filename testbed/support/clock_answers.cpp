// The clock answers of clock_answers.h: scripts read in turn under a lock,
// the last value kept once a script runs out.
#include "testbed/support/clock_answers.h"

#include <string.h>

#include "testbed/support/fault_plan.h"
#include "testbed/support/iat_patch.h"

namespace {

// Answers five system functions with values that a test sets, or passes the call on to the system
// where none is set. Setters, count readers and answering functions take the same critical
// section, so that scripts, positions and counts stay consistent across threads. A test sets its
// answers, routes a module's imports here with forwardClockRows or patchClockImports, and reads
// the counts afterwards. resetClockAnswers clears answers and counts but leaves the imports
// routed.
CRITICAL_SECTION answerSection;
// The constructor prepares the section while this file's static objects are built, so no Lock may
// be taken before that.
struct SectionSetup {
    SectionSetup() { InitializeCriticalSection(&answerSection); }
} sectionSetup;

// The destructor releases the section on each return path, including the early returns that pass a
// call on to the system.
struct Lock {
    Lock() { EnterCriticalSection(&answerSection); }
    ~Lock() { LeaveCriticalSection(&answerSection); }
};

std::vector<uint64_t> clockScript;
size_t clockIndex = 0;
std::vector<int64_t> counterScript;
size_t counterIndex = 0;
// 0 stands for "not set": answerCounter with frequency 0 scripts the counts but leaves the
// frequency to the system.
int64_t frequencyAnswer = 0;
bool zoneAnswered = false;
ZoneAnswer zoneAnswer = {};
// A flag of its own lets an empty path be an answer too.
bool pathAnswered = false;
std::string pathAnswer;
int clockCount = 0, counterCount = 0, frequencyCount = 0, zoneCount = 0;

// The caller holds the lock and has checked that the script is not empty, since size() - 1 would
// wrap. The script {10, 20} answers 10, 20, 20 and so on.
template <class T>
T next(const std::vector<T>& script, size_t& index) {
    T value = script[index < script.size() ? index : script.size() - 1];
    ++index;
    return value;
}

}  // namespace

uint64_t fileTimeOf(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    SYSTEMTIME s = {};
    s.wYear = (WORD)year;
    s.wMonth = (WORD)month;
    s.wDay = (WORD)day;
    s.wHour = (WORD)hour;
    s.wMinute = (WORD)minute;
    s.wSecond = (WORD)second;
    s.wMilliseconds = (WORD)millisecond;
    FILETIME t = {};
    SystemTimeToFileTime(&s, &t);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

void resetClockAnswers() {
    Lock lock;
    clockScript.clear();
    clockIndex = 0;
    counterScript.clear();
    counterIndex = 0;
    frequencyAnswer = 0;
    // zoneAnswer keeps its old value, which is not read while this flag is false.
    zoneAnswered = false;
    pathAnswered = false;
    pathAnswer.clear();
    clockCount = counterCount = frequencyCount = zoneCount = 0;
}

void answerClock(std::vector<uint64_t> utc) {
    Lock lock;
    // A new script starts from its first value however far the old one was read, and clockCount
    // runs on. An empty vector gives the clock back to the system.
    clockScript = std::move(utc);
    clockIndex = 0;
}

void answerCounter(std::vector<int64_t> counts, int64_t frequency) {
    Lock lock;
    counterScript = std::move(counts);
    counterIndex = 0;
    frequencyAnswer = frequency;
}

void answerTimeZone(const ZoneAnswer& zone) {
    Lock lock;
    zoneAnswered = true;
    zoneAnswer = zone;
}

void answerProgramPath(const std::string& path) {
    Lock lock;
    pathAnswered = true;
    pathAnswer = path;
}

int clockReads() {
    Lock lock;
    return clockCount;
}
int counterReads() {
    Lock lock;
    return counterCount;
}
int frequencyReads() {
    Lock lock;
    return frequencyCount;
}
int zoneReads() {
    Lock lock;
    return zoneCount;
}

void WINAPI answeredSystemTime(LPFILETIME now) {
    Lock lock;
    // Counted before the choice, so reads that go on to the system count as well.
    ++clockCount;
    if (clockScript.empty()) {
        GetSystemTimeAsFileTime(now);
        return;
    }
    const uint64_t t = next(clockScript, clockIndex);
    now->dwLowDateTime = (DWORD)t;
    now->dwHighDateTime = (DWORD)(t >> 32);
}

BOOL WINAPI answeredCounter(LARGE_INTEGER* count) {
    Lock lock;
    ++counterCount;
    if (counterScript.empty()) return QueryPerformanceCounter(count);
    count->QuadPart = next(counterScript, counterIndex);
    return TRUE;
}

BOOL WINAPI answeredFrequency(LARGE_INTEGER* frequency) {
    Lock lock;
    ++frequencyCount;
    if (frequencyAnswer == 0) return QueryPerformanceFrequency(frequency);
    frequency->QuadPart = frequencyAnswer;
    return TRUE;
}

DWORD WINAPI answeredTimeZone(LPTIME_ZONE_INFORMATION zone) {
    Lock lock;
    ++zoneCount;
    if (!zoneAnswered) return GetTimeZoneInformation(zone);
    // The zero fill also leaves wMonth of both transition dates at 0, which in this structure
    // means that no change date is given.
    memset(zone, 0, sizeof *zone);
    zone->Bias = zoneAnswer.bias;
    zone->StandardBias = zoneAnswer.standardBias;
    zone->DaylightBias = zoneAnswer.daylightBias;
    return zoneAnswer.id;
}

DWORD WINAPI answeredModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
    Lock lock;
    // A call for a specific module goes to the system even when a path is set.
    if (module != nullptr || !pathAnswered) return GetModuleFileNameA(module, buffer, size);
    // Size 0 is handled first because size - 1 below would wrap around.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As the system does: a path that does not fit is cut to size - 1
    // characters and ended; the count is then size.
    if (pathAnswer.size() >= size) {
        memcpy(buffer, pathAnswer.data(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    // Here the path is shorter than size, so its NUL fits: 7 characters need a size of 8, and at
    // size 7 the branch above cuts them to 6.
    memcpy(buffer, pathAnswer.c_str(), pathAnswer.size() + 1);
    return (DWORD)pathAnswer.size();
}

namespace {

struct ClockImport {
    const char* name;
    void* answer;
};
// Both routing functions below read this table, so a row added here reaches the fault plan and the
// direct patch alike.
const ClockImport kClockImports[] = {
    {"GetSystemTimeAsFileTime", reinterpret_cast<void*>(answeredSystemTime)},
    {"QueryPerformanceCounter", reinterpret_cast<void*>(answeredCounter)},
    {"QueryPerformanceFrequency", reinterpret_cast<void*>(answeredFrequency)},
    {"GetTimeZoneInformation", reinterpret_cast<void*>(answeredTimeZone)},
    {"GetModuleFileNameA", reinterpret_cast<void*>(answeredModuleFileName)},
};

}  // namespace

void forwardClockRows() {
    for (const ClockImport& i : kClockImports) forwardFaultRow(i.name, i.answer);
}

bool patchClockImports(HMODULE module) {
    // Stops at the first import that cannot be patched; those patched before it stay redirected.
    for (const ClockImport& i : kClockImports)
        if (patchImport(module, "KERNEL32.dll", i.name, i.answer) == nullptr) return false;
    return true;
}
