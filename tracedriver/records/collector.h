// The road of all trace text of one session: every piece is collected here
// and handed on as one text at flush, so that a record lands whole in a file
// that other sessions append to. It also holds the line opener of its
// session's tag, "\r\n(%x): ", formatted once: the tag does not change.
#pragma once
#include <stdint.h>

#include "tracedriver/core/dbi.h"

// Where collected text goes: the session's trace output.
class TextOutput {
public:
    virtual ~TextOutput() {}
    // Appends length bytes of text. A text that continues a line (one that
    // does not begin with "\r\n") comes with its writer's line opener in
    // reopen (reopenLength bytes; none for other texts): when another writer
    // has written to the output since this one's last text, the output
    // writes the opener first, so that the text stands on a line of its own
    // writer. When reopen ends where text begins the two go out as one.
    virtual void append(const char* text, uint32_t length, const char* reopen, uint32_t reopenLength) = 0;
};

// The line opener of a tag, "\r\n(%x): " (more than 8 digits when the
// tag's high part is not 0), into out (room for 32 bytes); its length.
uint32_t formatLineOpener(char* out, uint64_t tag);

class TextCollector {
public:
    TextCollector();
    // Releases what it holds without handing it on: flush first.
    ~TextCollector();
    TextCollector(const TextCollector&) = delete;
    TextCollector& operator=(const TextCollector&) = delete;

    // Texts go to output from now on, with the line opener of tag (formatted
    // "%x", more than 8 digits when its high part is not 0); with a null
    // output they are dropped.
    void setOutput(TextOutput* output, uint64_t tag);

    // Adds a text; a null text adds nothing.
    void writeText(const char* text);
    // "\r\n" and the tag "(%x): " that open every record line.
    void writeLineOpener();
    // Ends the line written last: a later text that would continue it
    // begins a line of its own, behind the line opener, instead.
    void closeLine() { lineClosed_ = true; }
    // Hands what was collected to the output.
    void flush();

private:
    // Appends length bytes of text to what is collected.
    void append(const char* text, uint32_t length);
    // Hands one text to the output, with the opener when it continues a line.
    void send(const char* text, uint32_t length);

    TextOutput* output_;
    char opener_[32];
    uint32_t openerLength_;
    // Text collected since the last flush, behind room for the opener; from
    // the heap library, grown as needed. Without memory the texts go to the
    // output one by one.
    char* pending_;
    uint32_t pendingLength_;
    uint32_t pendingCapacity_;
    bool lineClosed_;
};
