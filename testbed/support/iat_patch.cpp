// Import address table patching for tests: the only way to see, from the
// outside, what a module asks of the system (boxes, ticks, file calls) and to
// answer or fail it in the module's place.
#include "testbed/support/iat_patch.h"

#include <string.h>

namespace {

// The entry of the first import of dll that matches: by name when function
// is set, else by ordinal.
void** findEntry(HMODULE module, const char* dll, const char* function, WORD ordinal) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            const bool byOrdinal = IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal);
            if (function == nullptr) {
                if (byOrdinal && IMAGE_ORDINAL32(names->u1.Ordinal) == ordinal)
                    return reinterpret_cast<void**>(&slots->u1.Function);
                continue;
            }
            if (byOrdinal) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void* rewrite(void** entry, void* replacement) {
    if (entry == nullptr) return nullptr;
    DWORD old;
    VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old);
    void* previous = *entry;
    *entry = replacement;
    VirtualProtect(entry, sizeof(void*), old, &old);
    return previous;
}

}  // namespace

void** findImport(HMODULE module, const char* dll, const char* function) { return findEntry(module, dll, function, 0); }

void** findImport(HMODULE module, const char* dll, WORD ordinal) { return findEntry(module, dll, nullptr, ordinal); }

void* patchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    return rewrite(findImport(module, dll, function), replacement);
}

void* patchImport(HMODULE module, const char* dll, WORD ordinal, void* replacement) {
    return rewrite(findImport(module, dll, ordinal), replacement);
}
