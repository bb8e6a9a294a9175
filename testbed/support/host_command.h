// Commands of the host's shell, run from a test program under Wine: what a
// user or another program does to a file from the Unix side (a link in its
// place, a truncation, a removal) while Windows programs use it.
#pragma once
#include <windows.h>

#include <string>

// Runs `script` with /bin/sh on the host and waits for it, at most boundMs;
// true when it ran to its end with exit status 0. Its standard output and
// error go into *output when given. Only under Wine (elsewhere false).
bool runOnHost(const std::string& script, std::string* output = nullptr, DWORD boundMs = 30000);

// The host path of a Windows path, quoted for the shell ('...').
std::string hostQuoted(const std::string& windowsPath);
