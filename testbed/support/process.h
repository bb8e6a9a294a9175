// Starting the built programs under Wine with an exact command line, for
// tests that look at what they print, return and write.
#pragma once

#include <windows.h>

#include <string>

#include "testbed/support/files.h"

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
    // With captureOutput: a file the program reads as its standard input
    // (else it inherits this process's), and a file its standard output is
    // appended to (else it is captured into `out`).
    std::string inputFile;
    std::string outputFile;
};

// Starts `application` with `commandLine` handed over as it is and does not
// wait: for tests that run several programs at once. False when it cannot
// be started; the caller closes the handles in *started.
bool startProcess(const std::string& application, const std::string& commandLine, PROCESS_INFORMATION* started);

// Starts `application` with `commandLine` handed over as it is, and waits.
ProcessRun runProcess(const std::string& application, const std::string& commandLine,
                      const ProcessOptions& options = ProcessOptions());
