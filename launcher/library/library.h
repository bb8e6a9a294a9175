// Writing and reading the application library: a header block, a free-space
// block, one six-block node with the entry list, and each entry's data in a
// chain of data blocks. Every pointer in it is an absolute offset in the
// executable file, so the library is written for the offset it will start at.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace applib {

struct EntryData {
    std::string name;
    std::vector<uint8_t> data;
};

// The library's bytes for a start offset (a multiple of 512) in the file:
// the entries in the given order, all with the given time stamp, their data
// blocks one after the other behind the node. Fails with a message when a
// name breaks checkEntryName, the entry list does not fit the node block or
// the file would grow past what 32-bit pointers reach.
bool writeLibrary(uint32_t start, const std::vector<EntryData>& entries, uint32_t timeStamp,
                  std::vector<uint8_t>* library, std::string* error);

struct LibraryEntry {
    std::string name;
    uint32_t firstData = 0;
    uint32_t length = 0;
    uint32_t timeStamp = 0;
    uint32_t dataBlocks = 0;
    std::vector<uint8_t> data;
};

struct LibraryContents {
    uint32_t start = 0;
    uint32_t timeStamp = 0;
    uint32_t nodeFree = 0;
    uint32_t end = 0;  // end of the last block in use
    std::vector<LibraryEntry> entries;
};

// Reads and checks the library at `start` in a file's bytes: signatures,
// product name and versions, every pointer (inside the library, at a block
// boundary, used once), the chains (no loop, no early end, lengths that
// agree), the time stamps. Takes time linear in the file's size whatever the
// bytes; fails with a message that says what is wrong.
bool readLibrary(const uint8_t* file, size_t size, uint32_t start, LibraryContents* contents, std::string* error);

}  // namespace applib
