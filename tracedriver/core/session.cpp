// Life of a trace session: created on a connection's first request with the
// settings of the "QVTRACE" profile section, kept in the block's driverSlot,
// destroyed when the connection shuts down or its start fails. All trace
// text reaches the sink through writeText, collected so that each part of a
// request lands in the shared file as one piece.
#include "tracedriver/core/session.h"

#include <string.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/text_length.h"

namespace {

const uint32_t kFirstPendingCapacity = 1024;

struct Setting {
    const char* key;
    int32_t TraceSession::*field;
    int32_t byDefault;
};

const Setting kSettings[] = {
    {"LEVEL", &TraceSession::level, 3},
    {"ShowBindings", &TraceSession::showBindings, 1},
    {"TIMING", &TraceSession::timing, 1},
    {"ShowDBINames", &TraceSession::showDbiNames, 0},
};

}  // namespace

TraceSession::TraceSession(HINSTANCE instance, DbiCallBlock* block)
    : level(0), showBindings(0), timing(0), showDbiNames(0), driverModule(nullptr), driverEntry(nullptr),
      instance(instance), callBlock(block), sink(nullptr), pending_(nullptr), pendingLength_(0), pendingCapacity_(0) {
    for (const Setting& s : kSettings) this->*s.field = (int32_t)GetProfileIntA("QVTRACE", s.key, s.byDefault);
    openerLength_ = (uint32_t)wsprintfA(opener_, "\r\n(%x): ", (unsigned)(uintptr_t)callBlock);
}

TraceSession::~TraceSession() {
    flushText();
    if (pending_ != nullptr) jkFree(pending_);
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

int32_t TraceSession::writeText(const char* text) {
    if (sink == nullptr || text == nullptr) return 0;
    appendText(text, textLength(text));
    return 0;
}

void TraceSession::appendText(const char* text, uint32_t length) {
    if (length == 0) return;
    const uint32_t needed = pendingLength_ + length + 1;
    if (needed > pendingCapacity_) {
        uint32_t capacity = pendingCapacity_ != 0 ? pendingCapacity_ : kFirstPendingCapacity;
        while (capacity < needed && capacity < 0x40000000u) capacity *= 2;
        char* grown = capacity >= needed ? static_cast<char*>(jkAlloc(capacity)) : nullptr;
        if (grown == nullptr) {
            // No memory to collect in: nothing is lost, the texts go out in order.
            flushText();
            sink->write(text);
            return;
        }
        if (pendingLength_ != 0) memcpy(grown, pending_, pendingLength_);
        if (pending_ != nullptr) jkFree(pending_);
        pending_ = grown;
        pendingCapacity_ = capacity;
    }
    memcpy(pending_ + pendingLength_, text, length);
    pendingLength_ += length;
}

void TraceSession::flushText() {
    if (pendingLength_ == 0) return;
    pending_[pendingLength_] = 0;
    pendingLength_ = 0;
    if (sink != nullptr) sink->write(pending_);
}

void TraceSession::writeLineOpener() {
    if (sink != nullptr) appendText(opener_, openerLength_);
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
