// Hiding passwords in DBMS parameter texts before they reach the shared
// trace file: the value of every key PWD or PASSWORD (any case) is written
// as ********, everything else of the text stays as it is.
#pragma once
#include <stdint.h>

// What a password value is written as.
extern const char kMaskedValue[];

// Non-zero when the text holds at least one password key.
int hasPasswordKey(const char* text);

// A copy of the text with every password value masked, in a block from the
// heap library that the caller gives back with jkFree; null when the heap
// has no room for it. The text itself is never changed.
char* maskPasswords(const char* text);
