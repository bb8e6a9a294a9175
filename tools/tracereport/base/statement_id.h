// The stable id of a statement: a short name for a fingerprint that is the
// same on every machine and in every run, so that a statement can be named
// across reports and in a ticket.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>

namespace tracereport {

// FNV-1a, 64 bits, of bytes.
uint64_t fnv1a64(std::string_view bytes);

// The first 8 hex digits (lower case) of FNV-1a 64 of the fingerprint as
// UTF-8, so that a trace read in its code page and the JSON that carries
// the same fingerprint give the same id.
std::string statementIdOfUtf8(std::string_view utf8Fingerprint);
// The same of a fingerprint in the traces' code page.
std::string statementId(std::string_view fingerprint, int codePage);

}  // namespace tracereport
