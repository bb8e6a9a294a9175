// Redirects one import of a loaded module (dll!function, bound by name) to a
// replacement, by rewriting its import address table entry.
#pragma once
#include <windows.h>

// Returns the previous target, or null when the module has no such import.
void* patchImport(HMODULE module, const char* dll, const char* function, void* replacement);
