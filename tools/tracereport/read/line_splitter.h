// The first stage of reading a trace: bytes in pieces of any size become
// lines. Of a long line it keeps a bounded head and its end (where the
// timing stands), so memory stays flat whatever the file holds; it says
// whether a line was cut and whether it held a NUL byte. Its state is plain
// data: the part of a line not yet ended, copyable as it stands.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace tracereport {

struct SplitLine {
    std::string_view text;  // without its line break; valid until the next call
    bool cut = false;       // its middle was left out
    bool nul = false;       // it held a NUL byte
    bool final = false;     // the input's last line, with no line break behind it
};

// The line without its line break's CR.
inline std::string_view withoutReturn(const SplitLine& split) {
    std::string_view line = split.text;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

class LineSplitter {
public:
    // Kept of one line: its head, and its end.
    static constexpr size_t kHead = 16384;
    static constexpr size_t kTail = 512;

    // The next whole line in [p, end), advancing p past it; false when the
    // rest is the start of a line still to be ended (kept for later).
    bool next(const char*& p, const char* end, SplitLine& line);
    // The end of the input: the last line, if anything of one is kept.
    bool last(SplitLine& line);
    uint64_t lines() const { return lines_; }
    // Nothing of a line kept: the input so far ends with a line break.
    bool atLineStart() const { return head_.empty() && tail_.empty() && length_ == 0 && !nul_; }
    // Going on at a line start, lines read before (a mark's).
    void resume(uint64_t lines) { lines_ = lines; }

private:
    SplitLine ended(bool cut);

    std::string head_, tail_;
    std::string line_;  // the kept line handed out last
    uint64_t length_ = 0;
    bool nul_ = false;
    uint64_t lines_ = 0;
};

}  // namespace tracereport
