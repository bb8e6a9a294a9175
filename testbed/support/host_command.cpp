// Host commands from under Wine: Wine starts a host program through
// CreateProcess, but the handle it returns cannot be waited for, so the
// script leaves its exit status in a file of the scratch folder, which this
// side waits for.
#include "testbed/support/host_command.h"

#include <stdlib.h>

#include "testbed/support/files.h"
#include "testbed/support/unix_path.h"

std::string hostQuoted(const std::string& windowsPath) {
    const std::string host = unixPathOf(windowsPath);
    std::string quoted = "'";
    for (char c : host) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool runOnHost(const std::string& script, std::string* output, DWORD boundMs) {
    static LONG serial = 0;
    const std::string base = scratchFolder("host") + "command" + std::to_string(InterlockedIncrement(&serial));
    const std::string status = base + ".status", out = base + ".out";
    if (unixPathOf(status).empty() || script.find('"') != std::string::npos) return false;
    // The status is written under another name and then renamed, so that
    // it is whole when it appears.
    const std::string line = "/bin/sh -c \"(" + script + ") >" + hostQuoted(out) + " 2>&1; echo $? >" +
                             hostQuoted(status + ".new") + "; mv " + hostQuoted(status + ".new") + " " +
                             hostQuoted(status) + "\"";
    PROCESS_INFORMATION pi;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string mutableLine = line;
    if (!CreateProcessA("/bin/sh", &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi))
        return false;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    for (DWORD waited = 0; !fileExists(status) && waited < boundMs; waited += 5) Sleep(5);
    if (output != nullptr) *output = readText(out);
    const std::string code = readText(status);
    DeleteFileA(status.c_str());
    DeleteFileA(out.c_str());
    return !code.empty() && atoi(code.c_str()) == 0;
}
