// The heap library's two services, imported by ordinal (listed in
// libjkorheap.services beside this header): every object and temporary text
// of the driver comes from here. The heap library's own build target
// defines BUILDING_LIBJKORHEAP; off Windows (the host build) they are plain
// functions.
#pragma once

#include <stdint.h>
#include <windows.h>

#if defined(BUILDING_LIBJKORHEAP) || !defined(_WIN32)
#define JK_HEAP_API
#else
#define JK_HEAP_API __declspec(dllimport)
#endif

extern "C" {
// 13: a block of at least size bytes, or null when none is left.
JK_HEAP_API void* WINAPI jkAlloc(uint32_t size);
// 16: releases a block from 13.
JK_HEAP_API void WINAPI jkFree(void* block);
}
