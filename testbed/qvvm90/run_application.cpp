// Stand-in for the runtime's application start entry, which the launcher
// calls with its command-line tail.
#include <windows.h>

#define QV_RUNTIME_API
#include "tracedriver/core/dbi.h"

extern "C" int WINAPI RunApplication(HINSTANCE instance, HINSTANCE previous, const char* tail, int showCommand,
                                     int32_t fixed1000, int32_t fixed0) {
    return 0;
}
