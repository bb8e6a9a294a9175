// The launcher's tail cutting on generated command lines, against the plain
// reference of the cutting rules (testbed/support/tail_rules.h):
//   launcher_tail_generated_test [--count N] [--seed X]
// Lines of every byte value, with quotes and blanks anywhere and, in code
// page 932, double-byte characters (a lead byte takes the next byte, when
// there is one, as its trail). Each line is placed so that its terminating
// NUL is the last byte of a page followed by a page no one may touch: a
// search that reads past the end faults. Exits 0 when every tail is the
// reference's, 1 with the first line that differs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/tail.h"
#include "mbstring/mbstring.h"
#include "testbed/support/tail_rules.h"

namespace {

struct MultiByteFlagInit {
    MultiByteFlagInit() { mbInitFlag(); }
} multiByteFlagInit;

std::string current;  // the line being cut, for the reports

std::string shown(const std::string& line) {
    std::string text;
    char hex[8];
    for (unsigned char c : line) {
        if (c >= 0x21 && c < 0x7F && c != '\\') {
            text += (char)c;
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

LONG WINAPI reportFault(EXCEPTION_POINTERS* e) {
    fprintf(stderr, "tail: exception %08lx while cutting \"%s\" (a read past its end?)\n",
            e->ExceptionRecord->ExceptionCode, shown(current).c_str());
    fflush(stderr);
    ExitProcess(99);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---- the lines ----

class Lines {
public:
    explicit Lines(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return (uint32_t)(state_ >> 16);
    }
    // A byte: often a quote, a blank, a tab or a lead byte; any non-NUL
    // byte otherwise.
    char byte() {
        switch (next() % 8) {
            case 0: return '"';
            case 1: return ' ';
            case 2: return (char)(next() % 2 ? 0x81 + next() % 0x1F : 0xE0 + next() % 0x1D);
            case 3: return (char)(next() % 4 == 0 ? '\t' : 'a' + next() % 26);
            default: return (char)(1 + next() % 255);
        }
    }
    std::string line() {
        uint32_t r = next() % 100;
        size_t length = r < 5 ? 0 : r < 60 ? 1 + next() % 8 : r < 95 ? 9 + next() % 40 : 49 + next() % 300;
        std::string s;
        for (size_t i = 0; i < length; ++i) s += byte();
        return s;
    }

private:
    uint64_t state_;
};

// Lines around every byte value: alone, behind a quote, as the byte after
// a closing quote, inside a quoted or unquoted name, and behind a lead byte.
std::vector<std::string> everyByteLines() {
    std::vector<std::string> lines;
    for (int v = 1; v < 256; ++v) {
        const std::string b(1, (char)v);
        const char* const forms[][2] = {
            {"", ""},          {"\"", ""},       {"\"", "\""},   {"\"a\"", ""},      {"\"a\"", "x"},
            {"\"a\"", " x"},   {"a", " x"},      {"a", "b c"},   {"", " x y"},       {"\"\x83", "\" y z"},
            {"a\x83", " b c"}, {"\"ab\x83", ""}, {"ab\x83", ""}, {"\"C:\\", "\" x"}, {"\x83", "\" \" x"},
        };
        for (const auto& f : forms) lines.push_back(f[0] + b + f[1]);
    }
    return lines;
}

// A command line that ends where its page ends.
class PageEnd {
public:
    PageEnd() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE, PAGE_NOACCESS));
        if (base_ == nullptr || VirtualAlloc(base_, page_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            fprintf(stderr, "tail: no pages\n");
            ExitProcess(3);
        }
    }
    char* place(const std::string& line) {
        char* at = base_ + page_ - (line.size() + 1);
        memcpy(at, line.c_str(), line.size() + 1);
        return at;
    }

private:
    size_t page_;
    char* base_;
};

}  // namespace

int main(int argc, char** argv) {
    unsigned long long count = 200000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && strcmp(argv[i], "--count") == 0)
            count = strtoull(argv[++i], nullptr, 0);
        else if (i + 1 < argc && strcmp(argv[i], "--seed") == 0)
            seed = strtoull(argv[++i], nullptr, 0);
        else {
            fprintf(stderr, "usage: launcher_tail_generated_test [--count N] [--seed X]\n");
            return 2;
        }
    }
    SetUnhandledExceptionFilter(reportFault);
    const bool doubleByte = mbIsMultiByte() != 0;
    const char* codePage = getenv("WINE_CODEPAGE");
    if (doubleByte != (codePage != nullptr && strcmp(codePage, "932") == 0)) {
        fprintf(stderr, "tail: not in the code page asked for\n");
        return 1;
    }

    PageEnd page;
    Lines generator(seed ? seed : 1);
    std::vector<std::string> fixed = everyByteLines();
    unsigned long long tried = 0;
    for (unsigned long long n = 0; n < fixed.size() + count; ++n) {
        current = n < fixed.size() ? fixed[n] : generator.line();
        const char* line = page.place(current);
        const char* tail = cutTail(line);
        const size_t expected = tailrules::referenceTail(current, doubleByte);
        ++tried;
        if (tail != line + expected) {
            fprintf(stderr, "tail: \"%s\" gave the tail at byte %ld, the rules at byte %lu\n", shown(current).c_str(),
                    (long)(tail - line), (unsigned long)expected);
            return 1;
        }
    }
    printf("tail: %llu command lines cut as the rules cut them, code page %u, seed %llu\n", tried, GetACP(), seed);
    return 0;
}
