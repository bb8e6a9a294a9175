// Helpers for tests that start the built programs under Wine and look at
// the files they write: starting a process with an exact command line,
// whole-file reading and writing, and a private scratch folder.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

struct ProcessRun {
    bool started = false;
    bool finished = false;  // false: it ran past the time limit and was ended
    DWORD exitCode = 0;
    std::string out;  // its standard output and error, when captured
    std::string err;
};

struct ProcessOptions {
    DWORD timeoutMs = 60000;
    bool captureOutput = true;
    bool useShowWindow = false;  // STARTF_USESHOWWINDOW with showWindow
    WORD showWindow = 0;
};

// Starts `application` with `commandLine` handed over as it is, and waits.
ProcessRun runProcess(const std::string& application, const std::string& commandLine,
                      const ProcessOptions& options = ProcessOptions());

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
