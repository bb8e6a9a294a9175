// The few Windows types and calls that the portable parts use, for the host
// build (sanitizers and fuzz targets) that runs them off Windows. The ANSI
// code page is chosen by the test with hostUseCodePage (host_platform.h);
// it starts as WINE_CODEPAGE asks, as under Wine, else the single-byte 1252.
#pragma once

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

extern "C" {
BOOL GetCPInfo(UINT codePage, CPINFO* info);
BOOL IsDBCSLeadByte(BYTE byte);
}
