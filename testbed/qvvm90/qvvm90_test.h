// What tests, the demo and the sample driver may ask of the runtime stand-in
// beyond the services it exports to drivers: fixed settings, date and time
// texts, the DBMS-to-module mapping, the decimal conversions, and counters.
#pragma once
#include <stdint.h>
#include <windows.h>

// The stand-in's decimal form (16 bytes): units scaled down by 10^scale.
struct StandinDecimal {
    int64_t units;
    int32_t scale;
    uint32_t tag;  // kStandinDecimalTag when made by the stand-in
};
static_assert(sizeof(StandinDecimal) == 16, "the runtime's decimal form takes 16 bytes");
const uint32_t kStandinDecimalTag = 0x4C434544;  // "DECL"

extern "C" {
// Forgets every override and counter below.
void rtTestReset(void);
// A setting as 5198 reports it; a null value makes the setting absent.
// Without an override 5198 reads the section of win.ini.
void rtTestSetSetting(const char* section, const char* key, const char* value);
// Fixed date and time texts for 5168 (null: the current local date and time).
void rtTestSetDateTime(const char* date, const char* time);
// The module that 5447 names for a DBMS name (module null: no module).
void rtTestMapDriver(const char* dbms, const char* module);
// When set, 5527 gives no entry.
void rtTestNoDriverEntry(int on);
// When set, 5529 writes nothing into its buffer.
void rtTestSilentDecimals(int on);
// Text buffers handed out by 5143 and not given back.
LONG rtTestOutstandingTexts(void);
// Size and runtime handle of the latest 5143 request.
uint32_t rtTestLastTextSize(void);
uint32_t rtTestLastTextHandle(void);
// Arguments of the latest 5447 request; the DBMS name is copied.
uint32_t rtTestLastModuleHandleArg(void);
uint32_t rtTestLastModuleContextArg(void);
const char* rtTestLastModuleDbms(void);
// Calls of 5447 since the last reset.
LONG rtTestModuleNameCalls(void);
// Builds a decimal value in the stand-in's form.
void rtTestMakeDecimal(void* decimal16, int64_t units, int32_t scale);
}
