// Starting a session: the trace sink, the banner that opens the connection's
// part of the trace, and the binding of the real driver named in the DBMS
// value ("<word> <real DBMS name>").
#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/session.h"

namespace {

const char kRule[] = "/*---------------------------------------------------*/";
const int kBannerWidth = 53;  // before the closing "*/"

typedef char InlineDbms[sizeof(DbiCallBlock::dbmsName) + 1];

// The DBMS text of the connection: the inline value, or for a dialog
// connect the one its connect record carries, when it has one. The inline
// value is read only within its field: a copy that ends where the field
// ends, so a value without its NUL takes nothing of the fields behind it.
const char* dbmsText(const DbiCallBlock* block, InlineDbms& inlineCopy) {
    if (block->command == DBI_DIALOG_CONNECT && block->requestData != nullptr) {
        const DbiConnectParms* parms = static_cast<const DbiConnectParms*>(block->requestData);
        if (parms->dbms != nullptr && parms->dbms[0] != 0) return parms->dbms;
    }
    memcpy(inlineCopy, block->dbmsName, sizeof block->dbmsName);
    inlineCopy[sizeof block->dbmsName] = 0;
    return inlineCopy;
}

// The real DBMS name: everything after the first run of blanks; empty
// without a blank or with nothing behind the blanks.
const char* realDbmsName(const char* text) {
    if (text == nullptr || text[0] == 0) return "";
    const char* blank = mbSearchChar(text, ' ');
    if (blank == nullptr) return "";
    while (*blank == ' ') ++blank;
    return blank;
}

// Where the session's collected text goes: its sink.
void writeToSink(void* sink, const char* text) { static_cast<TraceSink*>(sink)->write(text); }

}  // namespace

int32_t TraceSession::start() {
    createTraceSink(instance, callBlock, &sink);
    if (sink != nullptr) text.setOutput(writeToSink, sink);

    text.writeText("\r\n");
    char line[150];
    mbCopy(line, kRule);
    mbAppend(line, "\r\n");
    text.writeText(line);

    char date[20] = "";
    char time[20] = "";
    rtDateTimeText(date, time);
    date[sizeof date - 1] = 0;
    time[sizeof time - 1] = 0;
    int n = wsprintfA(line, "/*                 %s  %5.5s", date, time);
    if (n > kBannerWidth) n = kBannerWidth;
    while (n < kBannerWidth) line[n++] = ' ';
    line[n] = 0;
    mbAppend(line, "*/\r\n");
    text.writeText(line);
    text.writeText(kRule);

    InlineDbms inlineDbms;
    const char* name = realDbmsName(dbmsText(callBlock, inlineDbms));
    if (name[0] == 0) return fail("");

    char moduleName[300];
    moduleName[0] = 0;
    rtDriverModuleName(callBlock->runtimeHandle, callBlock->moduleNameContext, moduleName, name, 0);
    moduleName[sizeof moduleName - 1] = 0;
    // An empty name would ask the loader for no module in particular.
    if (moduleName[0] != 0) {
        driverModule = GetModuleHandleA(moduleName);
        if (driverModule == nullptr) driverModule = LoadLibraryA(moduleName);
    }
    if ((uintptr_t)driverModule < 32) {
        driverModule = nullptr;
        return fail(name);
    }
    driverEntry = rtDriverEntry(moduleName, driverModule);
    if (driverEntry == nullptr) {
        // A module without an entry cannot run a request: a binding failure.
        driverModule = nullptr;
        return fail(name);
    }
    text.flush();
    return 1;
}

int32_t TraceSession::fail(const char* dbmsName) {
    reportStartupFailure(instance, callBlock, IDS_DBMS_NOT_SUPPORTED, dbmsName);
    text.writeText(callBlock->errorText);
    text.flush();
    return 0;
}
