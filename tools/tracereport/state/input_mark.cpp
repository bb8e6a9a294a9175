// Input marks: FNV-1a over a file's first bytes and over the bytes before
// the line start that reading stopped at, kept while the bytes are read and
// checked by reading those few bytes again.
#include "tools/tracereport/state/input_mark.h"

#include <algorithm>
#include <vector>

namespace tracereport {
namespace {

// FNV-1a's 64-bit start value. Marks kept by an earlier run were hashed from it, so another value
// would make an untouched file look rewritten.
const uint64_t kFnvStart = 0xcbf29ce484222325ull;

// Goes on from h, so a hash can be built chunk by chunk: "ab" and then "c" gives what "abc" gives
// in one call. The cast keeps bytes above 127 from being sign-extended where char is signed.
uint64_t fnvOn(uint64_t h, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) h = (h ^ (unsigned char)data[i]) * 0x100000001b3ull;
    return h;
}

// The last at most n bytes of s.
void keepLast(std::string& s, uint64_t n) {
    if (s.size() > n) s.erase(0, s.size() - (size_t)n);
}

// The hash of size bytes of f at offset; false when they cannot all be read.
bool hashAt(FILE* f, uint64_t offset, uint64_t size, uint64_t& hash) {
    if (!seekTo(f, offset)) return false;
    std::vector<char> bytes((size_t)size);
    // A short read fails instead of hashing a partly filled buffer. An empty range hashes to
    // kFnvStart, just as finish() hashes an empty tail.
    if (size != 0 && fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
    hash = fnvOn(kFnvStart, bytes.data(), bytes.size());
    return true;
}

}  // namespace

const char* changeName(InputChange c) {
    switch (c) {
        case InputChange::same: return "unchanged";
        case InputChange::grown: return "grown";
        case InputChange::shorter: return "cut shorter";
        case InputChange::replaced: return "rewritten";
        case InputChange::rotated: return "another file under this name";
        case InputChange::missing: return "cannot be opened";
    }
    return "?";
}

InputChange checkMark(const std::string& path, const InputMark& mark) {
    const FileIdentity identity = identityOf(path);
    if (!identity.known) return InputChange::missing;
    // A mark without a known identity skips this test and is judged by size and hashes alone.
    if (mark.identity.known && !(mark.identity == identity)) return InputChange::rotated;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return InputChange::missing;
    uint64_t size = 0, head = 0, tail = 0;
    InputChange change = InputChange::replaced;
    // Must come before the tail is hashed: mark.offset - mark.tailBytes is unsigned and would wrap
    // round if tailBytes were the larger.
    if (!sizeOf(f, size) || mark.offset > mark.size || mark.tailBytes > mark.offset) {
        change = InputChange::replaced;
    } else if (size < mark.size) {
        change = InputChange::shorter;
    } else if (hashAt(f, 0, mark.headBytes, head) && head == mark.headHash &&
               hashAt(f, mark.offset - mark.tailBytes, mark.tailBytes, tail) && tail == mark.tailHash) {
        change = size == mark.size ? InputChange::same : InputChange::grown;
    }
    fclose(f);
    return change;
}

MarkMaker::MarkMaker(uint64_t from, const InputMark* earlier) : at_(from), lineStart_(from), headHash_(kFnvStart) {
    if (from != 0 && earlier != nullptr) {
        // A head shorter than kHead (the file was smaller) goes on with the
        // bytes read now, as a run over the whole file would hash it.
        headBytes_ = earlier->headBytes;
        headHash_ = earlier->headHash;
        // The head can only grow without a gap. If it ended before from, the bytes between are not
        // fed here, so it stays as it was.
        headDone_ = headBytes_ >= InputMark::kHead || headBytes_ < from;
        if (earlier->offset == from) {
            keepsEarlierTail_ = true;
            earlierTailBytes_ = earlier->tailBytes;
            earlierTailHash_ = earlier->tailHash;
        }
    }
}

void MarkMaker::add(const char* data, size_t size) {
    if (!headDone_ && at_ + size > headBytes_) {
        // With a head of 100 bytes and reading resumed at 80, a first chunk of 50 skips 20, hashes
        // 30 and leaves headBytes_ at 130.
        const size_t skip = (size_t)(headBytes_ - at_);  // read again: hashed already
        const size_t n = (size_t)std::min<uint64_t>(size - skip, InputMark::kHead - headBytes_);
        headHash_ = fnvOn(headHash_, data + skip, n);
        headBytes_ += n;
        headDone_ = headBytes_ == InputMark::kHead;
    }
    size_t lastFeed = size;
    for (size_t i = size; i-- > 0;)
        if (data[i] == '\n') {
            lastFeed = i;
            break;
        }
    if (lastFeed == size) {
        sinceLine_.append(data + (size > InputMark::kTail ? size - InputMark::kTail : 0),
                          std::min<size_t>(size, InputMark::kTail));
        keepLast(sinceLine_, InputMark::kTail);
    } else {
        const size_t upTo = lastFeed + 1;
        // Feeding "ab\ncd" and then "e\nf" from 0 leaves beforeLine_ "ab\n", then "ab\ncde\n",
        // with lineStart_ 3, then 7. If sinceLine_ was already cut to kTail, keepLast drops
        // everything older, so no gap stays in the tail.
        beforeLine_ += sinceLine_;
        beforeLine_.append(data + (upTo > InputMark::kTail ? upTo - InputMark::kTail : 0),
                           std::min<size_t>(upTo, InputMark::kTail));
        keepLast(beforeLine_, InputMark::kTail);
        sinceLine_.assign(data + upTo, size - upTo);
        keepLast(sinceLine_, InputMark::kTail);
        lineStart_ = at_ + upTo;
        lineMoved_ = true;
    }
    at_ += size;
}

void MarkMaker::before(const char* data, size_t size) {
    beforeLine_.assign(data, size);
    keepLast(beforeLine_, InputMark::kTail);
    // The real bytes replace the earlier hash, which could not be extended once a line feed moves
    // the tail's end.
    keepsEarlierTail_ = false;
}

bool InputMark::covers() const {
    return headBytes == std::min(size, kHead) && tailBytes == std::min(offset, kTail) && offset <= size;
}

InputMark MarkMaker::finish(const FileIdentity& identity) const {
    InputMark m;
    m.identity = identity;
    m.size = at_;
    m.offset = lineStart_;
    m.headBytes = headBytes_;
    m.headHash = headHash_;
    // Without a new line feed the offset has not moved, so the earlier tail still describes the
    // bytes before it.
    if (!lineMoved_ && keepsEarlierTail_) {
        m.tailBytes = earlierTailBytes_;
        m.tailHash = earlierTailHash_;
    } else {
        m.tailBytes = beforeLine_.size();
        m.tailHash = fnvOn(kFnvStart, beforeLine_.data(), beforeLine_.size());
    }
    return m;
}

}  // namespace tracereport
