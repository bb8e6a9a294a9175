// The road of all trace text of one session: every piece is collected here
// and handed on as one text at flush, so that a record lands whole in a file
// that other sessions append to. It also holds the line opener of its block,
// "\r\n(%x): ", formatted once: the block's address does not change.
#pragma once
#include <stdint.h>

#include "tracedriver/core/dbi.h"

// Where collected text goes (the session's sink): output(target, text).
typedef void (*TextOutput)(void* target, const char* text);

class TextCollector {
public:
    explicit TextCollector(const DbiCallBlock* block);
    // Releases what it holds without handing it on: flush first.
    ~TextCollector();
    TextCollector(const TextCollector&) = delete;
    TextCollector& operator=(const TextCollector&) = delete;

    // Texts go to output from now on; with a null output they are dropped.
    void setOutput(TextOutput output, void* target);

    // Adds a text; a null text adds nothing.
    void writeText(const char* text);
    // "\r\n" and the block tag "(%x): " that open every record line.
    void writeLineOpener();
    // Hands what was collected to the output.
    void flush();

private:
    // Appends length bytes of text to what is collected.
    void append(const char* text, uint32_t length);

    TextOutput output_;
    void* target_;
    char opener_[24];
    uint32_t openerLength_;
    // Text collected since the last flush; from the heap library, grown as
    // needed. Without memory the texts go to the output one by one.
    char* pending_;
    uint32_t pendingLength_;
    uint32_t pendingCapacity_;
};
