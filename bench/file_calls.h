// The file I/O of tracing, seen from outside the trace driver: recording the
// exact texts it writes (its WriteFile import redirected for one pass),
// running it with its file calls stubbed out (what its own work costs), and
// the floor: appending recorded texts exactly as the driver's sink must,
// with nothing else.
#pragma once
#include <stdint.h>
#include <windows.h>

#include <string>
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

// While alive, the module's LockFileEx, SetFilePointer, WriteFile and
// UnlockFileEx do nothing and report success.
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

// A file opened as the trace driver opens its trace file, to which texts are
// appended as the driver appends them: per text an exclusive lock of one
// byte far beyond the data, a move to the end, one write, the unlock.
class FloorFile {
public:
    explicit FloorFile(const std::string& path);
    ~FloorFile();
    FloorFile(const FloorFile&) = delete;
    FloorFile& operator=(const FloorFile&) = delete;
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    void append(const TextLog& log);

private:
    HANDLE handle_;
};

// Cuts a file to nothing (other handles stay open), and a file's size.
void truncateFile(const std::string& path);
uint64_t fileSize(const std::string& path);
