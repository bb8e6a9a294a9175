// Life of a trace session: created on a connection's first request with the
// settings of the "QVTRACE" profile section, kept in the block's driverSlot,
// destroyed when the connection shuts down or its start fails. All trace
// text reaches the sink through the session's collector, so that each part
// of a request lands in the shared file as one piece.
#include "tracedriver/core/session.h"

#include <stddef.h>
#include <string.h>

#include "mbstring/mbstring.h"

namespace {

struct Setting {
    const char* key;
    int32_t TraceSettings::*field;
    int32_t byDefault;
};

const Setting kSettings[] = {
    {"LEVEL", &TraceSettings::level, 3},
    {"ShowBindings", &TraceSettings::showBindings, 1},
    {"TIMING", &TraceSettings::timing, 1},
    {"ShowDBINames", &TraceSettings::showDbiNames, 0},
};

}  // namespace

TraceSession::TraceSession(HINSTANCE instance, DbiCallBlock* block)
    : settings(),
      driverModule(nullptr),
      driverEntry(nullptr),
      instance(instance),
      callBlock(block),
      sink(nullptr),
      text(block) {
    // The session opens with its nine 32-bit fields in this order.
    static_assert(offsetof(TraceSession, settings) == 0 && offsetof(TraceSession, driverModule) == 16 &&
                      offsetof(TraceSession, driverEntry) == 20 && offsetof(TraceSession, instance) == 24 &&
                      offsetof(TraceSession, callBlock) == 28 && offsetof(TraceSession, sink) == 32,
                  "level, showBindings, timing, showDbiNames, driverModule, driverEntry, instance, callBlock, sink");
    for (const Setting& s : kSettings) settings.*s.field = (int32_t)GetProfileIntA("QVTRACE", s.key, s.byDefault);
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
