// Whole-file reading and writing for apppack; an output file appears only
// complete, and never when writing it fails.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes to a temporary file beside `path`, then puts it in place of `path`;
// on failure removes the temporary file and leaves `path` as it was.
bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
