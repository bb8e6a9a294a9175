// Where a 32-bit Windows executable's image ends in its file: the end of its
// last section's raw data, behind which the application library lies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace applib {

struct ImageLayout {
    uint32_t imageEnd = 0;  // end of the last section's raw data
    bool isDll = false;
};

// Reads the headers of a 32-bit PE file (i386). Fails with a message when the
// file is no such image, or says that it is cut short when the file ends
// before its headers or its sections do.
bool readImageLayout(const uint8_t* file, size_t size, ImageLayout* layout, std::string* error);

// The library's start in an executable: where its image ends, which must lie
// at a block boundary with a library header behind it.
bool findLibrary(const uint8_t* file, size_t size, uint32_t* start, std::string* error);

// True when the bytes at `at` begin a library header ("HDR*" and the product
// name), so that what lies there is a library and not other data.
bool startsLibrary(const uint8_t* file, size_t size, size_t at);

// True when the bytes at `at` bear a library's marks in the places they
// belong (the header's signature or product name, the free-space or node
// block's signature), so that even a damaged library is told from other data.
bool looksLikeLibrary(const uint8_t* file, size_t size, size_t at);

}  // namespace applib
