// Multibyte-aware string helpers for NUL-terminated texts in the system's
// ANSI code page. In a double-byte code page a character is a lead byte and
// the trail byte after it; nothing here ever splits such a character or reads
// past the terminating NUL. Every module that links this library has its own
// multi-byte flag, set once by mbInitFlag while the module initializes.
#pragma once

#include <stdint.h>

extern "C" {

// Byte types of mbByteType.
enum { mbByteSingle = 0, mbByteLead = 1, mbByteTrail = 2, mbByteIllegal = -1 };
// Case flags of mbConvertCase; they may be combined.
enum { mbCaseUpper = 1, mbCaseLower = 2 };

// 1 when this module found a multi-byte ANSI code page, else 0.
extern int mbMultiByteFlag;

int mbQueryCodePage(void);
void mbInitFlag(void);
int mbIsMultiByte(void);

char* mbFindChar(const char* s, uint32_t ch);
char* mbFindLastChar(const char* s, uint32_t ch);
char* mbFindAnyOf(const char* s, const char* set);
char* mbFindString(const char* s, const char* sub);

int mbConvertCase(char* s, int n, int flags);
int mbUpperN(char* s, int n);
int mbLowerN(char* s, int n);
char* mbUpper(char* s);
char* mbLower(char* s);

int mbByteType(const char* s, int index);
int mbCharCount(const char* s);
int mbCharsToBytes(const char* s, uint32_t n);
int mbBytesToChars(const char* s, uint32_t n);
int mbIsDigit(int c);

// The module's own copy, append and search. With the flag set, mbCopy and
// mbAppend are the C library's _mbscpy and _mbscat, and mbSearchChar finds
// what _mbschr finds (a code compared as a whole against a single-byte
// character or lead << 8 | trail; 0 finds the NUL) but never reads past the
// NUL after a lead byte. Without the flag they are strcpy, strcat, strchr.
char* mbCopy(char* dst, const char* src);
char* mbAppend(char* dst, const char* src);
char* mbSearchChar(const char* s, int ch);

}  // extern "C"
