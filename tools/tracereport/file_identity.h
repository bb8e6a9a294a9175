// Whether two names (or standard input) are one file: compared by the
// file's identity (device and inode on POSIX, volume and file index on
// Windows), not by the text of the names, so that "a.log", "./a.log" and a
// link to it are the same.
#pragma once
#include <stdint.h>

#include <string>

namespace tracereport {

struct FileIdentity {
    bool known = false;  // false: no such file, or not a file with an identity (a pipe, a console)
    uint64_t device = 0, index = 0;
    bool operator==(const FileIdentity& o) const { return known && o.known && device == o.device && index == o.index; }
};

// The identity of the file a path names ("-": of standard input).
FileIdentity identityOf(const std::string& path);

}  // namespace tracereport
