// The text of a session that could not be appended in time (the trace
// file's lock was held too long by somebody else): kept in order, in
// memory from the heap library, up to a bound; what does not fit is
// counted, so that the trace can say how much was lost.
#pragma once
#include <stdint.h>

class HeldText {
public:
    HeldText() : data_(nullptr), length_(0), capacity_(0), lost_(0), reopens_(false) {}
    ~HeldText() { clear(); }
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    bool empty() const { return length_ == 0 && lost_ == 0; }
    // Adds a text behind what is held. reopens tells, for the first text
    // held, that it continues a line: it needs its writer's line opener when
    // somebody else wrote before it lands. Past the bound, texts are counted
    // as lost instead.
    void add(const char* text, uint32_t length, bool reopens);
    const char* data() const { return data_; }
    uint32_t length() const { return length_; }
    uint32_t lost() const { return lost_; }
    bool reopens() const { return reopens_; }
    // Forgets what is held and gives its memory back.
    void clear();

private:
    char* data_;
    uint32_t length_;
    uint32_t capacity_;
    uint32_t lost_;
    bool reopens_;
};
