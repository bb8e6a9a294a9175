// The file I/O of tracing, seen from outside the trace driver: recording the
// exact texts it writes (its WriteFile import redirected for one pass),
// running it with its file calls stubbed out (what its own work costs), and
// the floor: appending recorded texts exactly as the driver's sink must,
// with nothing else, by either of its two ways of keeping writers apart.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>

#include "tracedriver/core/companion.h"
#include <vector>

// Texts in the order they were written: their bytes back to back, and each
// text's length.
struct TextLog {
    std::string bytes;
    std::vector<uint32_t> lengths;
    size_t writes() const { return lengths.size(); }
    size_t total() const { return bytes.size(); }
};

// While alive, every WriteFile of the module is also appended to the log;
// the write itself still happens. One thread at a time.
class WriteRecorder {
public:
    WriteRecorder(HMODULE module, TextLog& log);
    ~WriteRecorder();
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

private:
    HMODULE module_;
    void* previous_;
};

// While alive, the module's file calls of an append (LockFileEx,
// SetFilePointer, WriteFile, UnlockFileEx) do nothing and report success.
// The end that a move to the end reports grows by what the stubbed writes
// wrote, so that the driver sees its own last append end where the file
// ends, as it does with one writer. One thread at a time.
class FileCallsStubbed {
public:
    explicit FileCallsStubbed(HMODULE module);
    ~FileCallsStubbed();
    FileCallsStubbed(const FileCallsStubbed&) = delete;
    FileCallsStubbed& operator=(const FileCallsStubbed&) = delete;

private:
    HMODULE module_;
    void* previous_[4];
};

// The two ways the trace driver keeps the appends of its writers apart: the
// lock word in a companion file that every writer maps (its own road), or
// the file's lock (for a file on another machine, or when the profile asks).
enum class AppendLock { memory, file };
const char* lockName(AppendLock lock);

// A file opened as the trace driver opens its trace file, to which texts are
// appended as the driver appends them, per text: with AppendLock::memory the
// spin lock on the first word of a mapped companion file of 16 KiB (the
// floor file's path and ".lck"; every FloorFile of one path maps the same
// one), the move to the end, one write and the release; with
// AppendLock::file an exclusive lock of one byte far beyond the data, the
// move to the end, one write and the unlock.
class FloorFile {
public:
    FloorFile(const std::string& path, AppendLock lock);
    ~FloorFile();
    FloorFile(const FloorFile&) = delete;
    FloorFile& operator=(const FloorFile&) = delete;
    bool isOpen() const;
    void append(const TextLog& log);
    void append(const char* text, uint32_t length);

private:
    HANDLE handle_;
    AppendLock road_;
    CompanionFile companion_;  // the trace driver's own lock, on the memory road
};

// Cuts a file to nothing (other handles stay open), and a file's size.
void truncateFile(const std::string& path);
uint64_t fileSize(const std::string& path);
