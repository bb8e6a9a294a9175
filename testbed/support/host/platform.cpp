// Stand-ins for the system calls and the heap library that the portable
// parts use, so that they run under the sanitizers off Windows: code page
// information and lead bytes (1252, and 932 from its byte class tables),
// the C library's multibyte copy and append, pages that can be made
// inaccessible, and the heap library's two services on the C heap.
#include "testbed/support/host/host_platform.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "testbed/support/codepage932.h"
#include "testbed/support/host/mbstring.h"
#include "testbed/support/host/windows.h"

namespace {

// 0 until chosen: then the code page the tests were started for
// (WINE_CODEPAGE, as under Wine), else 1252.
unsigned codePage = 0;
long outstanding = 0;

unsigned current() {
    if (codePage == 0) {
        const char* asked = getenv("WINE_CODEPAGE");
        codePage = asked != nullptr && strcmp(asked, "932") == 0 ? 932 : 1252;
    }
    return codePage;
}

bool doubleByte() { return current() == 932; }

}  // namespace

extern "C" {

void hostUseCodePage(unsigned page) { codePage = page == 932 ? 932 : 1252; }
unsigned hostCodePage(void) { return current(); }
long hostHeapOutstanding(void) { return outstanding; }

UINT GetACP(void) { return current(); }

BOOL GetCPInfo(UINT page, CPINFO* info) {
    if (page != CP_ACP || info == nullptr) return FALSE;
    memset(info, 0, sizeof *info);
    info->DefaultChar[0] = '?';
    info->MaxCharSize = doubleByte() ? 2 : 1;
    if (doubleByte()) {
        size_t i = 0;
        for (const cp932::ByteRange& r : cp932::kLeadBytes) {
            info->LeadByte[i++] = r.first;
            info->LeadByte[i++] = r.last;
        }
    }
    return TRUE;
}

BOOL IsDBCSLeadByte(BYTE byte) { return doubleByte() && cp932::isLead(byte) ? TRUE : FALSE; }

int _ismbbtrail(unsigned int byte) { return doubleByte() && cp932::isTrail(byte & 0xFF) ? 1 : 0; }

// As the C library has them: byte copies, the same bytes as strcpy and strcat.
unsigned char* _mbscpy(unsigned char* dst, const unsigned char* src) {
    return reinterpret_cast<unsigned char*>(strcpy(reinterpret_cast<char*>(dst), reinterpret_cast<const char*>(src)));
}

unsigned char* _mbscat(unsigned char* dst, const unsigned char* src) {
    return reinterpret_cast<unsigned char*>(strcat(reinterpret_cast<char*>(dst), reinterpret_cast<const char*>(src)));
}

void GetSystemInfo(SYSTEM_INFO* info) { info->dwPageSize = (DWORD)sysconf(_SC_PAGESIZE); }

int protectionOf(DWORD protection) { return protection == PAGE_NOACCESS ? PROT_NONE : PROT_READ | PROT_WRITE; }

// Reserved and committed alike, at any address.
void* VirtualAlloc(void*, size_t size, DWORD, DWORD protection) {
    void* p = mmap(nullptr, size, protectionOf(protection), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

BOOL VirtualProtect(void* address, size_t size, DWORD protection, DWORD* previous) {
    if (previous != nullptr) *previous = PAGE_READWRITE;
    return mprotect(address, size, protectionOf(protection)) == 0 ? TRUE : FALSE;
}

// Releases the whole reservation; the tests reserve two pages at a time.
BOOL VirtualFree(void* address, size_t, DWORD) {
    return munmap(address, 2 * (size_t)sysconf(_SC_PAGESIZE)) == 0 ? TRUE : FALSE;
}

// The first character whose code (a byte, or lead << 8 | trail) is ch; 0
// finds the NUL. A lead byte right before the NUL ends the search.
unsigned char* _mbschr(const unsigned char* s, unsigned int ch) {
    for (;; ++s) {
        unsigned code = *s;
        if (IsDBCSLeadByte(*s)) {
            if (s[1] == 0) return nullptr;
            code = (code << 8) | s[1];
            if (code == ch) return const_cast<unsigned char*>(s);
            ++s;
            continue;
        }
        if (code == ch) return const_cast<unsigned char*>(s);
        if (code == 0) return nullptr;
    }
}

// The heap library: blocks from the C heap, counted.
void* jkAlloc(uint32_t size) {
    void* block = malloc(size ? size : 1);
    if (block != nullptr) ++outstanding;
    return block;
}

void jkFree(void* block) {
    if (block == nullptr) return;
    --outstanding;
    free(block);
}

}  // extern "C"
