// Answers to the trace driver's clock, for tests: the system clock in UTC,
// the performance counter and its frequency, the time zone and the path of
// the program, each a function with the system's signature that answers
// what the test set, or asks the system when the test set nothing. A test
// points the driver's imports at them through the fault plan
// (forwardClockRows: a planned failure still fails) or directly with
// patchImport. The answers are shared by all threads of the process.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

// The system clock's value (100 ns since 1601-01-01 UTC) of a UTC time.
uint64_t fileTimeOf(int year, int month, int day, int hour, int minute, int second, int millisecond);

// What GetTimeZoneInformation answers: the biases in minutes (UTC = local +
// bias + the standard or daylight bias) and the zone id
// (TIME_ZONE_ID_UNKNOWN, _STANDARD or _DAYLIGHT).
struct ZoneAnswer {
    LONG bias;
    LONG standardBias;
    LONG daylightBias;
    DWORD id;
};

// Every answer back to the system's own, every count to 0.
void resetClockAnswers();
// GetSystemTimeAsFileTime answers these in turn, then keeps answering the last.
void answerClock(std::vector<uint64_t> utc);
// QueryPerformanceCounter answers these in turn, then the last;
// QueryPerformanceFrequency answers frequency.
void answerCounter(std::vector<int64_t> counts, int64_t frequency);
// GetTimeZoneInformation answers each call with this zone (the biases
// shift as they say; its names stay empty).
void answerTimeZone(const ZoneAnswer& zone);
// GetModuleFileNameA of the program (a null module) answers this path, cut
// as the system cuts a path that does not fit.
void answerProgramPath(const std::string& path);

// The calls each answer received since the reset.
int clockReads();
int counterReads();
int frequencyReads();
int zoneReads();

void WINAPI answeredSystemTime(LPFILETIME now);
BOOL WINAPI answeredCounter(LARGE_INTEGER* count);
BOOL WINAPI answeredFrequency(LARGE_INTEGER* frequency);
DWORD WINAPI answeredTimeZone(LPTIME_ZONE_INFORMATION zone);
DWORD WINAPI answeredModuleFileName(HMODULE module, LPSTR buffer, DWORD size);

// Points the fault plan's rows of these imports at the answers.
void forwardClockRows();
// Points the module's imports of these functions at the answers; false
// when the module lacks one of them.
bool patchClockImports(HMODULE module);
