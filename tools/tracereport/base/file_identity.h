// Whether two names (or standard input) are one file: compared by the
// file's identity (device and inode on POSIX, volume and file index on
// Windows), not by the text of the names, so that "a.log", "./a.log" and a
// link to it are the same. And where a file is: its machine, its full path.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace tracereport {

struct FileIdentity {
    bool known = false;  // false: no such file, or not a file with an identity (a pipe, a console)
    uint64_t device = 0, index = 0;
    bool operator==(const FileIdentity& o) const { return known && o.known && device == o.device && index == o.index; }
};

// The identity of the file a path names ("-": of standard input).
FileIdentity identityOf(const std::string& path);

// Opens what a path names for reading when it is a regular file of at most
// limit bytes (what a state or a baseline may be); else null, and why says
// what it is instead: "no such file", "it is a folder", "not a regular file
// (a device, a pipe, ...)", "larger than N MiB, more than a ... can be".
FILE* openRegularFile(const std::string& path, uint64_t limit, std::string& why);

// Why a file cannot be read, in words, from errno: "no such file", "it is a
// folder", "permission denied", else the system's own words.
std::string reasonOf(int error);
// Why path could not be written (error: errno after the failed open or
// write): "it is a folder", "no such folder" (one on the way is missing),
// else as reasonOf.
std::string notWrittenWhy(const std::string& path, int error);

// 64-bit positions in files on every platform.
bool seekTo(FILE* f, uint64_t offset);
bool sizeOf(FILE* f, uint64_t& size);

// The name of the machine the report runs on (the computer name on
// Windows, the host name elsewhere); empty when the system gives none.
std::string machineName();
// A path made full (absolute, links resolved where the system does); the
// path as given when it cannot be.
std::string fullPath(const std::string& path);

}  // namespace tracereport
