// Every object and text of the ODBC driver comes from the heap library, so
// that its counts show what a session leaves behind.
#include <stddef.h>

#include <new>

#include "tracedriver/core/dbi.h"

void* operator new(size_t size) { return jkAlloc(uint32_t(size)); }
void* operator new[](size_t size) { return jkAlloc(uint32_t(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return jkAlloc(uint32_t(size)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return jkAlloc(uint32_t(size)); }
void operator delete(void* p) noexcept { jkFree(p); }
void operator delete[](void* p) noexcept { jkFree(p); }
void operator delete(void* p, size_t) noexcept { jkFree(p); }
void operator delete[](void* p, size_t) noexcept { jkFree(p); }
