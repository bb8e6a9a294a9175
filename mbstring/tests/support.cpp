// Start-up of the multibyte helper tests: the flag is set by a static
// initializer, as in the shipped modules, and a run in any code page other
// than 1252 or 932 fails before a single test runs.
#include "mbstring/tests/support.h"

#include <cstdio>
#include <cstring>

#include "mbstring/mbstring.h"

namespace {

struct MultiByteFlagInit {
    MultiByteFlagInit() { mbInitFlag(); }
} multiByteFlagInit;

class CodePageCheck : public testing::Environment {
public:
    void SetUp() override {
        const UINT cp = GetACP();
        std::printf("ANSI code page %u, multi-byte flag %d\n", cp, mbIsMultiByte());
        if (cp != 1252 && cp != 932) FAIL() << "the tests run in code page 1252 or 932, not in " << cp;
    }
};

testing::Environment* const codePageCheck = testing::AddGlobalTestEnvironment(new CodePageCheck);

}  // namespace

std::string hexBytes(const std::string& bytes) {
    std::string text;
    char piece[4];
    for (unsigned char byte : bytes) {
        std::snprintf(piece, sizeof piece, text.empty() ? "%02X" : " %02X", byte);
        text += piece;
    }
    return text.empty() ? "(empty)" : text;
}

GuardedPage::GuardedPage() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageSize_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * pageSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ == nullptr || !VirtualProtect(base_ + pageSize_, pageSize_, PAGE_NOACCESS, &previous)) {
        ADD_FAILURE() << "cannot set up a guarded page";
        std::abort();
    }
}

GuardedPage::~GuardedPage() { VirtualFree(base_, 0, MEM_RELEASE); }

char* GuardedPage::place(const std::string& bytes) {
    char* s = base_ + pageSize_ - bytes.size() - 1;
    std::memcpy(s, bytes.data(), bytes.size());
    s[bytes.size()] = 0;
    return s;
}
