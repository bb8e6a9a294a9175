// The trace driver loaded in a test's process, with what it asks of the
// system answered by the test instead: its message boxes, the tick count and
// the "QVTRACE" profile settings, redirected in its import address table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

typedef int(WINAPI* MessageBoxFake)(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
typedef DWORD(WINAPI* TickCountFake)();
typedef UINT(WINAPI* ProfileIntFake)(LPCSTR section, LPCSTR key, INT byDefault);

// The answers to install; a null one leaves that import to the system.
struct DriverFakes {
    MessageBoxFake messageBox = nullptr;
    TickCountFake tickCount = nullptr;
    ProfileIntFake profileInt = nullptr;
};

// Redirects the driver module's imports to the fakes; false when one of
// them could not be redirected.
bool installFakes(HMODULE driver, const DriverFakes& fakes);

// QVTRC90.dll loaded from beside the program, its fakes installed.
struct TraceDriver {
    HMODULE module = nullptr;
    DriverEntry dispatcher = nullptr;  // TraceMainDispatcher
};
// The driver, or a null module when it cannot be loaded or driven.
TraceDriver loadTraceDriver(const DriverFakes& fakes);

// Shows nothing and answers OK.
int WINAPI noBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

// Shows nothing, keeps what would have been shown, and answers OK.
struct BoxCall {
    std::string text;
    std::string caption;
    UINT style;
};
int WINAPI recordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
std::vector<BoxCall>& recordedBoxes();

// Always 1000 ms.
DWORD WINAPI fixedTicks();

// The "FileLock" setting that tests run with unless they set it: 1 when the
// environment's QVTRACE_FILE_LOCK is 1 (the driver then serializes its
// appends by the file's lock), else 0 (by the lock in shared memory).
int fileLockForced();

// The settings of the profile section "QVTRACE", as the driver's
// defaults have them unless set otherwise.
struct TraceSettings {
    int level = 3;
    int showBindings = 1;
    int timing = 1;
    int showDbiNames = 0;
    int timeStamps = 0;
    int fileLock = fileLockForced();
};
// What the profile answers for section and key with these settings: the
// setting for a "QVTRACE" key (in any case), byDefault for anything else.
UINT settingOf(const TraceSettings& settings, LPCSTR section, LPCSTR key, INT byDefault);
// Every key its default (FileLock: as the environment asks, fileLockForced).
UINT WINAPI defaultSettings(LPCSTR section, LPCSTR key, INT byDefault);
// Every key its default but TimeStamps, which answers what askTimeStamps
// set last (0 before).
void askTimeStamps(int value);
UINT WINAPI askedStampSettings(LPCSTR section, LPCSTR key, INT byDefault);
