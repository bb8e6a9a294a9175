// Cutting lines from the stream: a line that lies whole in the piece at
// hand is handed out where it lies; one that spans pieces (or is longer
// than the head) is kept, its head and its last bytes.
#include "tools/tracereport/read/line_splitter.h"

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>

namespace tracereport {
namespace {

// The next line break in [p, end), or null; sets nul when a NUL byte comes
// before it. Sixteen bytes at a time with SSE2, else eight: the C library's
// memchr of some platforms goes byte by byte, and this one pass finds both.
const char* findLineEnd(const char* p, const char* end, bool& nul) {
#ifdef __SSE2__
    // A mask of the line breaks and one of the NULs among sixteen bytes.
    const __m128i breaks16 = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)p);
        const unsigned atBreak = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, breaks16));
        const unsigned atNul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
        if (atBreak != 0) {
            const unsigned first = (unsigned)__builtin_ctz(atBreak);
            if ((atNul & ((1u << first) - 1)) != 0) nul = true;
            return p + first;
        }
        if (atNul != 0) nul = true;
        p += 16;
    }
#endif
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, breaks = 0x0a0a0a0a0a0a0a0aull;
    while (p < end) {
        if (end - p >= 8) {
            uint64_t v;
            memcpy(&v, p, 8);
            const uint64_t x = v ^ breaks;
            uint64_t hit = (x - ones) & ~x & highs;
            if (!nul) hit |= (v - ones) & ~v & highs;
            if (hit == 0) {
                p += 8;
                continue;
            }
        }
        for (const char* stop = end - p > 8 ? p + 8 : end; p < stop; ++p) {
            if (*p == '\n') return p;
            if (*p == 0) nul = true;
        }
    }
    return nullptr;
}

}  // namespace

bool LineSplitter::next(const char*& p, const char* end, SplitLine& line) {
    while (p < end) {
        const char* nl = findLineEnd(p, end, nul_);
        const char* stop = nl != nullptr ? nl : end;
        const size_t n = (size_t)(stop - p);
        if (nl != nullptr && head_.empty() && length_ == 0 && n <= kHead) {
            // The whole line is at hand: handed out where it lies.
            ++lines_;
            line.text = std::string_view(p, n);
            line.cut = false;
            line.nul = nul_;
            nul_ = false;
            p = nl + 1;
            return true;
        }
        const size_t toHead = head_.size() < kHead ? std::min(n, kHead - head_.size()) : 0;
        head_.append(p, toHead);
        const size_t rest = n - toHead;
        if (rest > 0) {
            if (rest >= kTail) {
                tail_.assign(stop - kTail, kTail);
            } else {
                tail_.append(stop - rest, rest);
                if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
            }
        }
        length_ += n;
        p = nl != nullptr ? nl + 1 : end;
        if (nl != nullptr) {
            line = ended(length_ > head_.size() + tail_.size());
            return true;
        }
    }
    return false;
}

bool LineSplitter::last(SplitLine& line) {
    if (head_.empty() && length_ == 0 && !nul_) return false;
    line = ended(length_ > head_.size() + tail_.size());
    line.final = true;
    return true;
}

SplitLine LineSplitter::ended(bool cut) {
    ++lines_;
    line_.swap(head_);
    line_ += tail_;
    head_.clear();
    tail_.clear();
    SplitLine l;
    l.text = line_;
    l.cut = cut;
    l.nul = nul_;
    length_ = 0;
    nul_ = false;
    return l;
}

}  // namespace tracereport
