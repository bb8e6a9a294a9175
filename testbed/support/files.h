// Files of the tests: whole-file reading and writing (a file still open in
// a module under test reads too), the program's folder and scratch folders.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

// The folder of the running test program (the build's bin folder), with a
// trailing backslash.
std::string programFolder();

// A fresh folder of this test process's own under the temporary folder,
// with a trailing backslash; `name` tells the tests apart.
std::string scratchFolder(const char* name);

bool readBytes(const std::string& path, std::vector<uint8_t>* bytes);
std::string readText(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeText(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// The companion file that the trace driver keeps beside an existing trace
// file: qvtrace-<volume serial>-<file index>-2.lck in its folder
// (companion::kNameFormat); empty when the trace file cannot be opened.
std::string companionPathOf(const std::string& tracePath);
// Removes the trace files' companions in a folder that no session holds
// open any more (one still open, in this process or another, cannot be
// deleted).
void removeCompanions(const std::string& folder);
// Every name a writer of the trace file looks for a companion at: that one
// first, then qvtrace-<volume serial>-<file index>.lck, the companion of the
// earlier form, which a driver of that form writing the same file uses.
std::vector<std::string> companionPathsOf(const std::string& tracePath);
