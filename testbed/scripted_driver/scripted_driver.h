// What a test asks of the scripted driver (dbiscript.dll, the driver of the
// DBMS named SCRIPT): install the code that answers each request, and read
// how often and with which block it was called.
#pragma once
#include "tracedriver/core/dbi.h"

typedef int32_t (*ScriptHandler)(DbiCallBlock* block, void* context);

extern "C" {
void scriptSetHandler(ScriptHandler handler, void* context);
void scriptReset(void);
LONG scriptCalls(void);
DbiCallBlock* scriptLastBlock(void);
}
