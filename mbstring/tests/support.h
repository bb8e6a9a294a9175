// Helpers shared by the multibyte helper tests: which code page the test
// runs in, result offsets for tables, and a buffer at the end of a page whose
// next page is inaccessible, so that any read behind a string's NUL faults.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

// The tests run in one of these two ANSI code pages (checked at start-up).
inline bool doubleByteCodePage() { return GetACP() == 932; }

#define ONLY_IN_CODE_PAGE(cp) \
    if (GetACP() != (cp)) GTEST_SKIP() << "runs in code page " #cp " only"

// Offset of a result pointer from the string it points into; -1 for null.
inline std::ptrdiff_t offsetIn(const char* s, const char* result) { return result ? result - s : -1; }

// Printable form of a byte string for failure messages: "61 83 5C".
std::string hexBytes(const std::string& bytes);

// Two pages: the first readable and writable, the second PAGE_NOACCESS.
class GuardedPage {
public:
    GuardedPage();
    ~GuardedPage();
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // Copies `bytes` and a NUL so that the NUL is the page's last byte.
    char* place(const std::string& bytes);

private:
    char* base_ = nullptr;
    size_t pageSize_ = 0;
};
