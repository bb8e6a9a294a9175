// Life of a trace session: created on a connection's first request with the
// settings of the "QVTRACE" profile section and kept in the block's
// driverSlot; started by creating its sink, writing the banner that opens
// the connection's part of the trace and binding the real driver named in
// the DBMS value ("<word> <real DBMS name>"); destroyed when the connection
// shuts down or its start fails. All trace text reaches the sink through the
// session's collector, so that each part of a request lands in the shared
// file as one piece.
#include "tracedriver/core/session.h"

#include <stddef.h>
#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/string_ids.h"
#include "tracedriver/records/record_texts.h"

namespace {

// Everything a session reads of the profile: what the record writers see,
// and what the session hands on to its time stamps and its sink.
struct ProfileSettings : TraceSettings {
    int32_t timeStamps;  // on when not 0
    int32_t fileLock;    // not 0: the sink keeps to the file lock
};

struct Setting {
    const char* key;
    int32_t ProfileSettings::*field;
    int32_t byDefault;
};

// Read in this order, once, when the session is created.
// clang-format off
const Setting kSettings[] = {
    {"LEVEL", &ProfileSettings::level, 3},
    {"ShowBindings", &ProfileSettings::showBindings, 1},
    {"TIMING", &ProfileSettings::timing, 1},
    {"ShowDBINames", &ProfileSettings::showDbiNames, 0},
    {"TimeStamps", &ProfileSettings::timeStamps, 0},
    {"FileLock", &ProfileSettings::fileLock, 0},
};
// clang-format on

using recordtext::kBannerWidth;
using recordtext::kRule;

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

}  // namespace

TraceSession::TraceSession(HINSTANCE instance, DbiCallBlock* block)
    : settings(),
      driverModule(nullptr),
      driverEntry(nullptr),
      instance(instance),
      callBlock(block),
      sink(nullptr),
      text(),
      stamps(),
      fileLock(false) {
    // The session opens with its nine 32-bit fields in this order.
    static_assert(offsetof(TraceSession, settings) == 0 && offsetof(TraceSession, driverModule) == 16 &&
                      offsetof(TraceSession, driverEntry) == 20 && offsetof(TraceSession, instance) == 24 &&
                      offsetof(TraceSession, callBlock) == 28 && offsetof(TraceSession, sink) == 32,
                  "level, showBindings, timing, showDbiNames, driverModule, driverEntry, instance, callBlock, sink");
    ProfileSettings read;
    for (const Setting& s : kSettings) read.*s.field = (int32_t)GetProfileIntA("QVTRACE", s.key, s.byDefault);
    settings = read;
    stamps.configure(read.timeStamps);
    fileLock = read.fileLock != 0;
}

TraceSession::~TraceSession() {
    text.flush();
    if (callBlock != nullptr) callBlock->driverSlot = nullptr;
    if (sink != nullptr) delete sink;
}

void TraceSession::createSession(HINSTANCE instance, DbiCallBlock* block, void** slot) {
    TraceSession* session = new TraceSession(instance, block);
    if (session == nullptr) {
        *slot = nullptr;
        // The request cannot run: say so rather than let it pass as done.
        reportStartupFailure(instance, block, IDS_NO_MEMORY, "");
        return;
    }
    *slot = session;
    if (session->start() != 0) return;
    delete session;
    *slot = nullptr;
}

void reportStartupFailure(HINSTANCE instance, DbiCallBlock* block, UINT id, const char* argument) {
    char line[150];
    if (LoadStringA(instance, id, line, sizeof line) <= 0) line[0] = 0;
    block->errorCode = 999;
    block->driverReturnCode = -1;

    // The message is the string with %s replaced by the argument; the
    // argument is cut (never inside a double-byte character) so that the
    // whole message fits the block's 255-byte errorText.
    const char* mark = strstr(line, "%s");
    size_t head = mark != nullptr ? (size_t)(mark - line) : strlen(line);
    const char* tail = mark != nullptr ? mark + 2 : "";
    const size_t room = sizeof block->errorText - 1;
    size_t tailLength = strlen(tail);
    if (head > room) head = room;
    if (head + tailLength > room) tailLength = room - head;
    size_t argumentRoom = room - head - tailLength;
    size_t argumentLength = strlen(argument);
    if (argumentLength > argumentRoom)
        argumentLength = (size_t)mbCharsToBytes(argument, (uint32_t)mbBytesToChars(argument, (uint32_t)argumentRoom));

    char* out = block->errorText;
    memcpy(out, line, head);
    out += head;
    memcpy(out, argument, argumentLength);
    out += argumentLength;
    memcpy(out, tail, tailLength);
    out[tailLength] = 0;
}

int32_t TraceSession::start() {
    createTraceSink(instance, callBlock, fileLock, &sink);
    if (sink != nullptr) text.setOutput(sink, sink->tag());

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
    int n = wsprintfA(line, recordtext::kBannerTimeFormat, date, time);
    if (n > kBannerWidth) n = kBannerWidth;
    while (n < kBannerWidth) line[n++] = ' ';
    line[n] = 0;
    mbAppend(line, recordtext::kBannerEnd);
    mbAppend(line, recordtext::kLineBreak);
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
