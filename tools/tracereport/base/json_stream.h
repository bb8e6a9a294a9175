// A JSON document read piece by piece, from a file or from a text: the
// caller walks its outer object and arrays (a member's name, the items of
// an array) and takes each piece inside them whole as a JsonValue. Memory
// holds one piece, never the document, so that a state of many inputs is
// read in the memory of one of them.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "tools/tracereport/base/json_value.h"

namespace tracereport {

class JsonStream {
public:
    explicit JsonStream(const std::string& text);  // the text must outlive the stream
    explicit JsonStream(FILE* f);                  // read from its position on; not closed

    // The next byte after blanks, not taken; -1 at the end of the document.
    int peek();
    // Takes c (after blanks); false when another byte stands there.
    bool take(char c);
    // A member's name and the ':' behind it.
    bool name(std::string& out);
    // The next value, whole.
    bool value(JsonValue& v);

    // The byte the stream stands at, and going back to one read before.
    uint64_t position() const { return start_ + at_; }
    bool seek(uint64_t position);
    // True once the document ended where a value or a byte should follow.
    bool cutShort() const { return cutShort_; }
    // Why the last call failed ("... at byte N").
    const std::string& error() const { return error_; }

private:
    bool fill();  // more bytes behind at_; false at the end
    bool fail(const std::string& why);
    bool cutValue(std::string& piece);

    FILE* file_ = nullptr;
    const std::string* text_ = nullptr;
    std::string buffer_;  // of a file: bytes from start_ on
    const char* data_ = nullptr;
    size_t size_ = 0, at_ = 0;
    uint64_t start_ = 0;  // the document's byte at data_[0]
    bool cutShort_ = false;
    std::string error_;
};

}  // namespace tracereport
