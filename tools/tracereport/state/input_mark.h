// What identifies an input that a run with --state read, and where it was
// read to: the file's identity, its size then, the line start that reading
// can go on from, and hashes of its first bytes and of the bytes just before
// that line start. The next run checks the file against it: unchanged,
// grown (go on from the line start), or cut shorter, rewritten or another
// file under the name (read anew from the start).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "tools/tracereport/base/file_identity.h"

namespace tracereport {

struct InputMark {
    FileIdentity identity;
    uint64_t size = 0;                     // bytes read: the file's size when it was read
    uint64_t offset = 0;                   // the start of the last line read (0 or just after a line feed)
    uint64_t headBytes = 0, headHash = 0;  // the first bytes, at most kHead of them
    uint64_t tailBytes = 0, tailHash = 0;  // the bytes before offset, at most kTail (none before the reading began)
    static constexpr uint64_t kHead = 65536;
    static constexpr uint64_t kTail = 4096;
    // Whether it hashes what a run hashes: min(size, kHead) bytes of the
    // head and min(offset, kTail) before the offset. A mark that does not
    // (made by hand) cannot tell a file unchanged: the file is read anew.
    bool covers() const;
};

enum class InputChange {
    same,      // as it was: nothing new to read
    grown,     // bytes appended: reading goes on from the mark's offset
    shorter,   // smaller than it was: cut, read anew
    replaced,  // the same file, its bytes rewritten (first bytes or those before the offset differ): read anew
    rotated,   // another file under this name (the old one moved away or deleted): read anew
    missing,   // cannot be opened now: read anew (and said unreadable)
};
const char* changeName(InputChange c);

// Where the file a path names stands against its mark.
InputChange checkMark(const std::string& path, const InputMark& mark);

// Makes the mark of the bytes of a file as they are read, from position
// `from` on (0: the whole file; else a line start, where the reading of an
// earlier mark went on). The first bytes' hash is of the file's start: taken
// over from the earlier mark when reading begins past it.
class MarkMaker {
public:
    explicit MarkMaker(uint64_t from = 0, const InputMark* earlier = nullptr);
    void add(const char* data, size_t size);
    // The bytes just before `from` (at most kTail), read again when reading
    // goes on from there: the new mark's tail may reach back into them.
    void before(const char* data, size_t size);
    InputMark finish(const FileIdentity& identity) const;

private:
    uint64_t at_;             // position after the bytes added
    uint64_t lineStart_;      // after the last line feed (or where reading began)
    std::string beforeLine_;  // the bytes before lineStart_, at most kTail, none before the start
    std::string sinceLine_;   // the last bytes after lineStart_, at most kTail
    uint64_t headBytes_ = 0, headHash_;
    bool headDone_ = false;
    bool lineMoved_ = false;  // a line feed was read
    // The earlier mark's bytes before its offset, while no line feed was read.
    bool keepsEarlierTail_ = false;
    uint64_t earlierTailBytes_ = 0, earlierTailHash_ = 0;
};

}  // namespace tracereport
