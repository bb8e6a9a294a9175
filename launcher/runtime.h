// What the launcher takes from the runtime QVVM90: its start entry, bound by
// name at load time.
#pragma once

#include <windows.h>

#include <stdint.h>

extern "C" __declspec(dllimport) int WINAPI RunApplication(HINSTANCE instance, HINSTANCE previous, const char* tail,
                                                           int showCommand, int32_t fixed1000, int32_t fixed0);
