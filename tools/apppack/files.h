// Whole-file reading and writing for apppack; an output file appears only
// complete, and never when writing it fails. The name "-" stands for the
// standard input where a file is read and the standard output where one is
// written. Files are told apart by their identity, not by their names.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The name that stands for the standard input or output.
extern const char kStandardStream[];
bool isStandardStream(const std::string& path);

// How messages name a file: "standard input" or "standard output" for "-".
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

// Failures are told in words ("not found", "access denied", "disk full", ...)
// and name the file the caller gave.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes to a temporary file beside `path`, then puts it in place of `path`;
// on failure removes the temporary file and leaves `path` as it was.
bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Refuses an output path that is an existing folder, saying how to name a file.
bool checkOutputPath(const std::string& path, std::string* error);

// A file's identity: its volume's serial number and its index (file id) on
// that volume, the same however the file is named (other case, a relative
// path, a short name, another link to it).
struct FileIdentity {
    uint64_t volume = 0;  // 0: not known (Wine tells none for a standard handle)
    uint8_t index[16] = {};
};

// The same file: the same index, on the same volume where both volumes are
// known.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// The identity of the file at `path` ("-": the file behind the standard
// input, or the standard output when `output` is set); false when there is
// no such file (a path that does not exist, a stream that is a pipe or a
// console).
bool fileIdentity(const std::string& path, bool output, FileIdentity* identity);

// A system error code in words, or "system error N" for one without them.
std::string systemErrorText(unsigned long code);
