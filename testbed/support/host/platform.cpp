// Stand-ins for the system calls and the heap library that the portable
// parts use, so that they run under the sanitizers off Windows: code page
// information and lead bytes (1252, and 932 from its byte class tables),
// the C library's multibyte copy and append, and the heap library's two
// services on the C heap.
#include "testbed/support/host/host_platform.h"

#include <stdlib.h>
#include <string.h>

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
