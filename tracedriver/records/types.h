// Names of the runtime's value type codes, as the value records print them.
#pragma once
#include <stdint.h>

// Room for the longest type name and its NUL.
enum : uint32_t { TYPE_NAME_SIZE = 16 };

// Copies the name of a type code ("????" for a code without one) into a
// buffer of TYPE_NAME_SIZE bytes; returns the buffer.
char* typeName(int32_t code, char* buffer);
