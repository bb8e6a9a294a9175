// The C library's multibyte routines that the portable parts use, for the
// host build; they follow the code page of hostUseCodePage.
#pragma once

extern "C" {
int _ismbbtrail(unsigned int byte);
unsigned char* _mbscpy(unsigned char* dst, const unsigned char* src);
unsigned char* _mbscat(unsigned char* dst, const unsigned char* src);
unsigned char* _mbschr(const unsigned char* s, unsigned int ch);
}
