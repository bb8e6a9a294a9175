// The request code tables: each code's interface name, and the description
// that heads its trace record (some only at higher trace levels).
#pragma once
#include <stdint.h>

// The identifier of a request code, or "" for a code without one.
const char* commandName(int32_t code);
// The description of a request code at a trace level, or "".
const char* commandDescription(int32_t level, int32_t code);
