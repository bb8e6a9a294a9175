// The multibyte helpers against the C library's multibyte routines on the
// same text: mbFindChar against _mbschr, mbFindString against _mbsstr and
// mbCharCount against _mbslen, over 1 MiB of text in code page 932 (run with
// WINE_CODEPAGE=932). Every search scans the whole text: what it looks for
// is absent, or present only as the trail byte of a double-byte character.
//   mbstring_bench [--quick]      (--quick: one repetition over 64 KiB)
#include <mbctype.h>
#include <mbstring.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "mbstring/mbstring.h"

namespace {

// About half the characters double-byte, among them the two whose trail
// byte is a backslash (0x835C, 0x955C); no backslash, '#' or lead byte 0x82
// of its own.
std::string japaneseText(size_t bytes) {
    static const char kSingles[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789 ,.;:()=";
    static const unsigned char kLeads[] = {0x83, 0x88, 0x89, 0x8C, 0x95};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::string text;
    text.reserve(bytes + 1);
    while (text.size() + 2 <= bytes) {
        uint32_t r = next();
        if (r % 2 == 0) {
            text += kSingles[next() % (sizeof kSingles - 1)];
            continue;
        }
        unsigned lead = kLeads[next() % sizeof kLeads];
        unsigned trail = r % 8 == 1 ? 0x5C : 0x40 + next() % 0xBD;  // 0x40-0xFC
        if (trail == 0x7F) trail = 0x80;
        text += (char)lead;
        text += (char)trail;
    }
    while (text.size() < bytes) text += 'a';
    return text;
}

struct Comparison {
    const char* what;
    const char* mine;
    const char* library;
    std::function<long()> runMine;  // each gives a result to compare
    std::function<long()> runLibrary;
};

double timeOf(const std::function<long()>& run, int repetitions, long& result) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        double start = nowMicros();
        result = run();
        times.push_back(nowMicros() - start);
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as the shell prints them
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const int repetitions = quick ? 1 : 9;
    const size_t size = quick ? 64u << 10 : 1u << 20;
    mbInitFlag();
    const std::string text = japaneseText(size);
    const char* s = text.c_str();
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    // clang-format off
    const char needle[] = "\x83\x5C" "ab#";
    // clang-format on
    const unsigned char* uneedle = reinterpret_cast<const unsigned char*>(needle);
    auto offset = [s](const void* p) { return p == nullptr ? -1L : (long)(static_cast<const char*>(p) - s); };

    const std::vector<Comparison> comparisons = {
        {"find '\\' (only trail bytes hold it)", "mbFindChar", "_mbschr", [&] { return offset(mbFindChar(s, '\\')); },
         [&] { return offset(_mbschr(u, '\\')); }},
        {"find 0x82A0 (absent)", "mbFindChar", "_mbschr", [&] { return offset(mbFindChar(s, 0x82A0)); },
         [&] { return offset(_mbschr(u, 0x82A0)); }},
        {"find 5 bytes (absent)", "mbFindString", "_mbsstr", [&] { return offset(mbFindString(s, needle)); },
         [&] { return offset(_mbsstr(u, uneedle)); }},
        {"count characters", "mbCharCount", "_mbslen", [&] { return (long)mbCharCount(s); },
         [&] { return (long)_mbslen(u); }},
    };

    printf("\nMultibyte helpers over %zu KiB of code page %d text (about half the characters double-byte)\n",
           size >> 10, _getmbcp());
    printf("(mbstring linked statically; C library = msvcrt; medians of %d repetitions)\n\n", repetitions);
    printf("%-38s %-13s %9s %-8s %9s %9s %8s\n", "operation", "mbstring", "ms", "C lib", "ms", "mbstring/", "same");
    printf("%-38s %-13s %9s %-8s %9s %9s %8s\n", "", "", "", "", "", "C lib", "result");
    bool ok = _getmbcp() == 932 && mbIsMultiByte() == 1;
    if (!ok) printf("error: not running in code page 932 (run with WINE_CODEPAGE=932)\n");
    for (const Comparison& c : comparisons) {
        long mine = 0, library = 0;
        const double tMine = timeOf(c.runMine, repetitions, mine);
        const double tLibrary = timeOf(c.runLibrary, repetitions, library);
        const bool same = mine == library;
        if (!same) ok = false;
        printf("%-38s %-13s %9.3f %-8s %9.3f %9.2f %8s\n", c.what, c.mine, tMine / 1000, c.library, tLibrary / 1000,
               tLibrary > 0 ? tMine / tLibrary : 0, same ? "yes" : "NO");
        fflush(stdout);
    }
    return ok ? 0 : 1;
}
