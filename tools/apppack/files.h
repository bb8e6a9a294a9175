// Whole-file reading and writing for apppack; an output file appears only
// complete, and never when writing it fails.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Failures are told in words ("not found", "access denied", "disk full", ...)
// and name the file the caller gave.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes to a temporary file beside `path`, then puts it in place of `path`;
// on failure removes the temporary file and leaves `path` as it was.
bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Refuses an output path that is an existing folder, saying how to name a file.
bool checkOutputPath(const std::string& path, std::string* error);

// A system error code in words, or "system error N" for one without them.
std::string systemErrorText(unsigned long code);
