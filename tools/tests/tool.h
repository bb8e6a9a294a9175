// What apppack's tests share: running the built apppack.exe, the raw
// launcher image it packs, patching a PE header, and packing a test
// application into a scratch folder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/support/application.h"
#include "testbed/support/process.h"

// The launcher image as it is linked, before packing (lib/appstub.exe).
std::string rawImagePath();

// Runs apppack with the arguments (the command line after the program name).
ProcessRun runTool(const std::string& arguments);

// "path" in double quotes, for a command line.
std::string quote(const std::string& path);

// Packs `app` into the raw image with a fixed time stamp; the output's path.
std::string packInto(const std::string& folder, const std::string& name, const TestApplication& app,
                     uint32_t timeStamp = 1234567890);

// The description lines of inspect's output: all but the # comments.
std::string withoutComments(const std::string& text);

// Offsets in a PE file: the COFF file header and the section whose raw data
// ends last (its header in the section table).
size_t fileHeaderAt(const std::vector<uint8_t>& image);
size_t lastSectionAt(const std::vector<uint8_t>& image);

uint32_t get32(const std::vector<uint8_t>& b, size_t at);
void put32(std::vector<uint8_t>* b, size_t at, uint32_t value);
void put16(std::vector<uint8_t>* b, size_t at, uint32_t value);
