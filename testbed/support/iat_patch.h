// Redirects one import of a loaded module (dll!function bound by name, or
// dll!#ordinal bound by ordinal) to a replacement, by rewriting its import
// address table entry.
#pragma once
#include <windows.h>

// The import address table entry of the import, or null when the module has
// no such import. The dll's name is compared in any case.
void** findImport(HMODULE module, const char* dll, const char* function);
void** findImport(HMODULE module, const char* dll, WORD ordinal);

// Returns the previous target, or null when the module has no such import.
void* patchImport(HMODULE module, const char* dll, const char* function, void* replacement);
void* patchImport(HMODULE module, const char* dll, WORD ordinal, void* replacement);
