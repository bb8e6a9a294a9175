// The few Windows types and calls that the portable parts use, for the host
// build (sanitizers and fuzz targets) that runs them off Windows. The ANSI
// code page is chosen by the test with hostUseCodePage (host_platform.h);
// it starts as WINE_CODEPAGE asks, as under Wine, else the single-byte 1252.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned char BYTE;
typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define CP_ACP 0
#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO;

// Only what the tests use of it.
typedef struct {
    DWORD dwPageSize;
} SYSTEM_INFO;

#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_RELEASE 0x8000
#define PAGE_NOACCESS 0x01
#define PAGE_READWRITE 0x04

extern "C" {
UINT GetACP(void);
BOOL GetCPInfo(UINT codePage, CPINFO* info);
BOOL IsDBCSLeadByte(BYTE byte);

// Pages for tests that put a text right before a page no one may touch.
void GetSystemInfo(SYSTEM_INFO* info);
void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protection);
BOOL VirtualProtect(void* address, size_t size, DWORD protection, DWORD* previous);
BOOL VirtualFree(void* address, size_t size, DWORD type);
}
