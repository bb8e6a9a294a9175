// Stand-in for the runtime's application start entry, which the launcher
// calls with its command-line tail. It reports what it received and returns
// a result that a test chooses:
//
//   QVVM90_REPORT  a file name: RunApplication writes there, one "key=value"
//                  a line, what it received:
//                    instance=0x...        the first argument
//                    instanceIsProcess=1   1 when it is the process's module
//                    previous=0x...        the second argument
//                    tail=...              the tail's bytes, in hex
//                    tailOffset=N          where the tail lies in GetCommandLineA(), or -1
//                    commandLine=...       GetCommandLineA()'s bytes, in hex
//                    codePage=N            the process's ANSI code page (GetACP)
//                    showCommand=N, fixed1000=N, fixed0=N   the other arguments
//                    result=N              what it returns
//                  then the directory record behind the instance's image:
//                    record.entry=NAME, record.application=NAME,
//                    record.library=NAME and record.object=NAME (one line each, in order)
//                  or record.error=WHY when no sound record is there.
//   QVVM90_RESULT  the result, a decimal int (negative too); 0 when unset.
//
// A tail whose first word is /session (see app_session.h) runs the sample
// application's database session instead; the session's result is then
// the result, and the report is written after the session. Any other tail
// is told on standard error to ask for no session.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "testbed/qvvm90/app_record.h"
#include "testbed/qvvm90/app_session.h"

#include "tracedriver/core/dbi.h"

namespace {

struct Received {
    HINSTANCE instance;
    HINSTANCE previous;
    const char* tail;
    int showCommand;
    int32_t fixed1000;
    int32_t fixed0;
};

std::string hex(const char* text) {
    std::string out;
    char pair[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        snprintf(pair, sizeof pair, "%02x", *p);
        out += pair;
    }
    return out;
}

// The result QVVM90_RESULT chooses; *chosen tells whether it was set.
int chosenResult(bool* chosen) {
    char text[32];
    DWORD n = GetEnvironmentVariableA("QVVM90_RESULT", text, sizeof text);
    *chosen = n > 0 && n < sizeof text;
    if (!*chosen) return 0;
    return int(strtoll(text, nullptr, 10));
}

// Writes the report, when a test asked for one.
void reportReceived(const Received& got, int result) {
    char path[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("QVVM90_REPORT", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    FILE* report = fopen(path, "wb");
    if (report == nullptr) return;
    const char* commandLine = GetCommandLineA();
    size_t lineLength = strlen(commandLine);
    long offset = got.tail >= commandLine && got.tail <= commandLine + lineLength ? long(got.tail - commandLine) : -1;
    fprintf(report, "instance=0x%08lx\n", (unsigned long)(uintptr_t)got.instance);
    fprintf(report, "instanceIsProcess=%d\n", got.instance == GetModuleHandleA(nullptr) ? 1 : 0);
    fprintf(report, "previous=0x%08lx\n", (unsigned long)(uintptr_t)got.previous);
    fprintf(report, "tail=%s\n", got.tail != nullptr ? hex(got.tail).c_str() : "(null)");
    fprintf(report, "tailOffset=%ld\n", offset);
    fprintf(report, "commandLine=%s\n", hex(commandLine).c_str());
    fprintf(report, "codePage=%u\n", GetACP());
    fprintf(report, "showCommand=%d\n", got.showCommand);
    fprintf(report, "fixed1000=%ld\n", (long)got.fixed1000);
    fprintf(report, "fixed0=%ld\n", (long)got.fixed0);
    fprintf(report, "result=%d\n", result);
    ApplicationRecord found;
    std::string error;
    if (readApplicationRecord(got.instance, &found, &error)) {
        fprintf(report, "record.entry=%s\n", found.entry.c_str());
        fprintf(report, "record.application=%s\n", found.record.application.c_str());
        for (const std::string& name : found.record.libraries) fprintf(report, "record.library=%s\n", name.c_str());
        for (const std::string& name : found.record.objects) fprintf(report, "record.object=%s\n", name.c_str());
    } else {
        fprintf(report, "record.error=%s\n", error.c_str());
    }
    fclose(report);
}

}  // namespace

extern "C" int WINAPI RunApplication(HINSTANCE instance, HINSTANCE previous, const char* tail, int showCommand,
                                     int32_t fixed1000, int32_t fixed0) {
    Received got{instance, previous, tail, showCommand, fixed1000, fixed0};
    std::string dbms;
    int result = 0;
    if (sessionRequested(tail, &dbms)) {
        result = runApplicationSession(dbms.c_str(), nullptr);
    } else {
        bool chosen = false;
        result = chosenResult(&chosen);
        tellNoSession(tail, result, chosen);
    }
    reportReceived(got, result);
    return result;
}
