// Test applications: descriptions whose directory record has an exact size,
// and that record's bytes as the block format lays them out, built here on
// their own so that tests compare the writer against an independent copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct TestApplication {
    std::string entry;  // empty: the description names no entry
    std::string application;
    std::vector<std::string> libraries;
    std::vector<std::string> objects;

    // The description file's text, in the order entry, application, libraries, objects.
    std::string description() const;
    // The record: 1, the application, count and libraries, count and objects.
    std::vector<uint8_t> record() const;
};

// An application whose record takes exactly `recordSize` bytes (80 at least).
TestApplication applicationOfSize(size_t recordSize, const std::string& entry);

// Where the record's texts (with their NULs) run across a multiple of
// `blockBytes`: the start offsets of those texts in the record.
std::vector<size_t> textsAcrossBoundaries(const TestApplication& app, size_t blockBytes);
