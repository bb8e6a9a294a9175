// The heap library's two services, imported by ordinal (bound by
// libjkorheap.imports.def beside this header): every object and temporary
// text of the driver comes from here.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifndef JK_HEAP_API
#ifdef _WIN32
#define JK_HEAP_API __declspec(dllimport)
#else
#define JK_HEAP_API
#endif
#endif

extern "C" {
// 13: a block of at least size bytes, or null when none is left.
JK_HEAP_API void* WINAPI jkAlloc(uint32_t size);
// 16: releases a block from 13.
JK_HEAP_API void WINAPI jkFree(void* block);
}
