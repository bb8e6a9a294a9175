// What a test asks of the scripted driver (dbiscript.dll, the driver of the
// DBMS named SCRIPT): install the code that answers each request, and read
// how often and with which block it was called. Like every real driver, it
// starts each request with errorCode, driverReturnCode and errorText
// cleared before the handler runs; resultValue and the other fields are the
// handler's to answer.
#pragma once
#include "tracedriver/core/dbi.h"

typedef int32_t (*ScriptHandler)(DbiCallBlock* block, void* context);

extern "C" {
void scriptSetHandler(ScriptHandler handler, void* context);
void scriptReset(void);
LONG scriptCalls(void);
DbiCallBlock* scriptLastBlock(void);
// The block of the calling thread's latest request as the entry received
// it, before it cleared the error fields.
const DbiCallBlock* scriptArrival(void);
}
