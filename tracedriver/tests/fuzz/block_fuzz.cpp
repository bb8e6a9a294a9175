// Generated call blocks by the thousand through the built QVTRC90.dll:
//   qvtrc90_fuzz [--count N] [--seconds S] [--seed X]
// runs N requests (or stops after S seconds) on connections of random
// settings, each request laid out by the generator, with now and then calls
// of the driver's services failing by the fault plan of its imports
// (testbed/support/fault_plan.h): one call here and there, or every call
// from the n-th on, of the heap, the runtime, the trace file, the loading of
// the real driver, or all of them. For every request it checks that nothing
// crashed, that the driver wrote nothing but list cursors and driverSlot
// (and the start-up failure fields when it had to start), that the real
// driver received the very block as laid out, that it was forwarded exactly
// when it should be, and that a start failed only for a reason; for every
// connection that every block came back and that every line of its trace
// begins as the driver's lines begin.
// Exits 0 when all held, 1 with the seed and place of the first fault.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/fault_plan.h"
#include "testbed/support/files.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/fuzz/arena.h"
#include "tracedriver/tests/fuzz/generator.h"

namespace {

const char kOutOfMemory[] = "Database Trace is out of memory; the request was not run.";
const char kNotSupportedHead[] = "DBMS ";
const char kNotSupportedTail[] = " is not supported in your current installation.";
const int kBlocks = 4;

// Where the run is, for every report.
uint64_t seed = 1;
long connection = 0;
int requestIndex = 0;
int32_t currentCommand = 0;

void fault(const std::string& what) {
    fprintf(stderr, "fuzz: FAULT at seed %llu, connection %ld, request %d (code %ld): %s\n", (unsigned long long)seed,
            connection, requestIndex, (long)currentCommand, what.c_str());
    fflush(stderr);
    ExitProcess(1);
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* e) {
    char text[96];
    snprintf(text, sizeof text, "crash: exception %08lx at %p", e->ExceptionRecord->ExceptionCode,
             e->ExceptionRecord->ExceptionAddress);
    fault(text);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---- what the driver asks of the system, answered here ----

TraceSettings settingsNow = {3, 1, 1, 0};
Rng ticks(7);

DWORD WINAPI randomTicks() { return ticks.chance(10) ? 0xFFFFFFF0u + ticks.below(32) : ticks.next(); }
UINT WINAPI generatedSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    return settingOf(settingsNow, section, key, byDefault);
}

// The Windows directory, where the default trace file goes when the
// runtime's setting fails: a folder of the fuzz's own.
std::string windowsFolder;
UINT WINAPI fuzzWindowsDirectory(LPSTR buffer, UINT size) {
    std::string folder = windowsFolder.substr(0, windowsFolder.size() - 1);
    if (folder.size() >= size) return (UINT)folder.size() + 1;
    strcpy(buffer, folder.c_str());
    return (UINT)folder.size();
}

// The faults of a connection, planned at its start: none, one call failing
// (planned again, further on, after each that failed), or every call from
// the n-th on; of all the plan's services or of one group.
Rng faults(11);
FaultMode connectionMode = FaultMode::kNone;
const char* connectionGroup = "";
bool fileCallsFailed = false;  // in this connection: texts may be lost
long callsFailed = 0;

void planConnectionFaults() {
    const char* const groups[] = {"", "heap", "runtime", "file", "module"};
    connectionMode = !faults.chance(30)  ? FaultMode::kNone
                     : faults.chance(50) ? FaultMode::kOnce
                                         : FaultMode::kFromThereOn;
    connectionGroup = groups[faults.below(5)];
    planFaults(connectionMode, 1 + (long)faults.below(60), connectionGroup);
    fileCallsFailed = false;
}

// After a request: the failures it met, and the next single fault planned.
void afterRequestFaults() {
    const long failed = faultFailures();
    if (failed == 0) return;
    callsFailed += failed;
    fileCallsFailed = fileCallsFailed || faultFailures("file") > 0;
    if (connectionMode == FaultMode::kOnce) planFaults(FaultMode::kOnce, 1 + (long)faults.below(30), connectionGroup);
}

// ---- the block as laid out, and the bytes the driver may change ----

struct Expected {
    DbiCallBlock* block;
    FuzzRequest* request;
    Arena* arena;
    uint8_t copy[sizeof(DbiCallBlock)];
    bool forwarded;
};
Expected expected;

// The block (or the one given) equals its copy, bar driverSlot and, when
// asked, the start-up failure fields (which are then taken into the copy).
void checkBlock(bool startFailureFields, const char* when, const DbiCallBlock* seen = nullptr) {
    const uint8_t* now = reinterpret_cast<const uint8_t*>(seen != nullptr ? seen : expected.block);
    for (size_t i = 0; i < sizeof(DbiCallBlock); ++i) {
        if (now[i] == expected.copy[i]) continue;
        const bool slot = i >= offsetof(DbiCallBlock, driverSlot);
        const bool failure =
            i < sizeof expected.block->errorText ||
            (i >= offsetof(DbiCallBlock, errorCode) && i < offsetof(DbiCallBlock, errorCode) + 4) ||
            (i >= offsetof(DbiCallBlock, driverReturnCode) && i < offsetof(DbiCallBlock, driverReturnCode) + 4);
        if (slot || (startFailureFields && failure)) continue;
        char text[96];
        snprintf(text, sizeof text, "%s: byte %lu of the block changed from %02x to %02x", when, (unsigned long)i,
                 expected.copy[i], now[i]);
        fault(text);
    }
}

void checkArena(const char* when) {
    std::string where;
    if (!expected.arena->unchanged(expected.request->cursors, where)) fault(std::string(when) + ": " + where);
}

// The scripted driver: received the block as laid out, then answers (the
// error fields it starts with cleared, as every driver does).
int32_t realDriver(DbiCallBlock* block, void*) {
    if (block != expected.block) fault("the real driver received another block");
    if (expected.forwarded) fault("the real driver was called twice");
    expected.forwarded = true;
    checkBlock(false, "at the real driver", scriptArrival());
    checkArena("at the real driver");
    const FuzzAnswer& a = expected.request->answer;
    block->errorCode = a.errorCode;
    block->driverReturnCode = a.driverReturnCode;
    if (a.answersResult) block->resultValue = a.resultValue;
    if (a.answersColumns) block->selectColumns = a.selectColumns;
    if (a.answersBinds) {
        block->bindCount = a.bindCount;
        block->bindArray = a.bindArray;
    }
    memcpy(block->errorText, a.errorText, sizeof block->errorText);
    memcpy(expected.copy, block, sizeof expected.copy);
    return (int32_t)ticks.next();
}

// ---- the trace ----

bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, strlen(prefix), prefix) == 0;
}

// Every line begins as the driver's lines begin: the block's tag, a banner
// line, a procedure argument, the error line, or a start-up failure; and
// no CR or LF stands alone. Returns the number of lines. While the file's
// calls fail, texts are lost (a line may begin with what followed a lost
// text), so then only the line breaks are checked.
size_t checkLines(const std::string& trace, const DbiCallBlock* block) {
    char tag[24];
    snprintf(tag, sizeof tag, "(%x): ", (unsigned)(uintptr_t)block);
    const char* const untagged[] = {"/*", " TYPE", " ARRAY TYPE", " Error ", kNotSupportedHead, kOutOfMemory};
    size_t lines = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == '\n') fault("a line feed without its carriage return in the trace");
        if (trace[i] != '\r') continue;
        if (i + 1 >= trace.size() || trace[i + 1] != '\n') fault("a carriage return without its line feed");
        const size_t line = i + 2;
        ++i;
        ++lines;
        bool known = fileCallsFailed || startsWith(trace, line, tag);
        for (const char* prefix : untagged) known = known || startsWith(trace, line, prefix);
        if (!known) fault("a trace line begins with \"" + trace.substr(line, 40) + "\"");
    }
    if (!trace.empty() && !startsWith(trace, 0, "\r\n") && !fileCallsFailed)
        fault("the trace does not begin with a line break");
    return lines;
}

bool isStartFailureMessage(const char* text) {
    const size_t n = strnlen(text, 255);
    if (n == 255) return false;
    std::string t(text, n);
    if (t == kOutOfMemory) return true;
    return t.compare(0, strlen(kNotSupportedHead), kNotSupportedHead) == 0 && t.size() >= strlen(kNotSupportedTail) &&
           t.compare(t.size() - strlen(kNotSupportedTail), std::string::npos, kNotSupportedTail) == 0;
}

// ---- the run ----

struct Figures {
    long requests = 0;
    long connections = 0;
    long forwarded = 0;
    long startFailures = 0;
    long faulty = 0;
    unsigned long long traceBytes = 0;
    unsigned long long lines = 0;
};

void runRequest(Generator& generator, Arena& arena, DbiCallBlock* block, DriverEntry dispatcher, Figures& figures,
                bool anyCommand, int32_t command) {
    arena.reset();
    FuzzRequest request = generator.layOutRequest(block, anyCommand, command);
    currentCommand = request.command;
    arena.snapshot();
    expected.block = block;
    expected.request = &request;
    expected.arena = &arena;
    expected.forwarded = false;
    memcpy(expected.copy, block, sizeof expected.copy);
    const bool hadSession = block->driverSlot != nullptr;
    void* const session = block->driverSlot;

    const long heapFailuresBefore = faultFailures("heap");
    const long bindingFailuresBefore = faultFailures("runtime") + faultFailures("module");
    if (dispatcher(block) != 0) fault("TraceMainDispatcher returned non-zero");
    const bool heapFailed = faultFailures("heap") > heapFailuresBefore;
    const bool bindingFailed = faultFailures("runtime") + faultFailures("module") > bindingFailuresBefore;

    checkArena("after the request");
    checkBlock(!hadSession, "after the request");
    ++figures.requests;
    if (expected.forwarded) ++figures.forwarded;
    if (hadSession && !expected.forwarded) fault("a request of a running session was not forwarded");
    if (hadSession && block->driverSlot != session && request.command != DBI_SHUTDOWN_INTERFACE)
        fault("the session changed without a shutdown");
    if (!hadSession && !expected.forwarded) {
        // A start that failed: reported in the block, and only for a reason.
        ++figures.startFailures;
        if (block->driverSlot != nullptr) fault("a failed start left a session");
        if (block->errorCode != 999 || block->driverReturnCode != -1 || !isStartFailureMessage(block->errorText))
            fault("a failed start was not reported in the block");
        if (strcmp(block->errorText, kOutOfMemory) == 0) {
            if (!heapFailed) fault("out of memory while the heap had memory");
        } else if (request.namesScriptedDriver && !bindingFailed) {
            fault("a start failed though the DBMS value names the scripted driver: " + std::string(block->errorText));
        }
    }
    if (!hadSession && expected.forwarded && !request.namesScriptedDriver)
        fault("a session started on a DBMS value that names no driver");
    if (expected.forwarded) {
        const bool ended = request.command == DBI_SHUTDOWN_INTERFACE;
        if (ended != (block->driverSlot == nullptr)) fault(ended ? "shutdown left the session" : "the session is gone");
    }
}

void runConnection(Generator& generator, Arena& arena, DbiCallBlock* block, DriverEntry dispatcher,
                   const std::string& tracePath, const std::string& defaultPath, Figures& figures) {
    Rng& rng = generator.rng();
    DeleteFileA(tracePath.c_str());
    DeleteFileA(defaultPath.c_str());
    settingsNow = generator.settings();
    generator.layOutConnection(block);
    planConnectionFaults();
    if (connectionMode != FaultMode::kNone) ++figures.faulty;

    const int requests = 1 + (int)rng.below(12);
    for (requestIndex = 0; requestIndex < requests; ++requestIndex) {
        runRequest(generator, arena, block, dispatcher, figures, true, 0);
        afterRequestFaults();
    }
    if (block->driverSlot != nullptr) {
        runRequest(generator, arena, block, dispatcher, figures, false, DBI_SHUTDOWN_INTERFACE);
        afterRequestFaults();
    }
    clearFaults();
    ++figures.connections;

    requestIndex = -1;
    if (block->driverSlot != nullptr) fault("the session outlived its shutdown");
    if (jkTestOutstanding() != 0) fault(std::to_string(jkTestOutstanding()) + " heap blocks not given back");
    if (jkTestBadReleases() != 0) fault("a block released that the heap never gave");
    if (rtTestOutstandingTexts() != 0) fault("a runtime text buffer not given back");
    for (const std::string& path : {tracePath, defaultPath}) {
        const std::string trace = readText(path);
        figures.traceBytes += trace.size();
        figures.lines += checkLines(trace, block);
    }
    fileCallsFailed = false;
}

bool argument(int argc, char** argv, int& i, const char* name, unsigned long long& value) {
    if (strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    value = strtoull(argv[++i], nullptr, 0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long count = 2000, seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (!argument(argc, argv, i, "--count", count) && !argument(argc, argv, i, "--seconds", seconds) &&
            !argument(argc, argv, i, "--seed", seed)) {
            fprintf(stderr, "usage: qvtrc90_fuzz [--count N] [--seconds S] [--seed X]\n");
            return 2;
        }
    }
    SetUnhandledExceptionFilter(reportCrash);

    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = randomTicks;
    fakes.profileInt = generatedSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    if (driver.module == nullptr || installFaultPlan(driver.module) == 0) {
        fprintf(stderr, "fuzz: cannot load and drive QVTRC90.dll\n");
        return 3;
    }
    windowsFolder = scratchFolder("fuzz-windows");
    const std::string defaultPath = windowsFolder + "qvtrace.log";
    forwardFaultRow("GetWindowsDirectoryA", reinterpret_cast<void*>(fuzzWindowsDirectory));
    const DriverEntry dispatcher = driver.dispatcher;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string tracePath = std::string(temp) + "qvtrc90-fuzz-" + std::to_string(GetCurrentProcessId()) + ".log";
    rtTestReset();
    jkTestReset();
    rtTestSetSetting("database", "DBTraceFile", tracePath.c_str());
    rtTestSetDateTime("12/20/2026", "05:06:07");
    scriptSetHandler(realDriver, nullptr);

    Arena arena(8u << 20);
    ForbiddenZone forbidden(16u << 20);
    GuardedBlock blocks[kBlocks];
    Generator generator(seed, arena, forbidden);
    ticks = Rng(seed ^ 0x5DEECE66Dull);
    faults = Rng(seed ^ 0xF11Eull);
    Figures figures;
    const ULONGLONG started = GetTickCount64();
    for (connection = 0; (unsigned long long)figures.requests < count; ++connection) {
        if (GetTickCount64() - started >= seconds * 1000) break;
        DbiCallBlock* block = blocks[generator.rng().below(kBlocks)].block();
        runConnection(generator, arena, block, dispatcher, tracePath, defaultPath, figures);
    }
    DeleteFileA(tracePath.c_str());
    DeleteFileA(defaultPath.c_str());
    RemoveDirectoryA(windowsFolder.c_str());
    printf("fuzz: seed %llu, code page %u: %ld generated blocks on %ld connections in %.1f s (%ld forwarded, %ld "
           "failed starts, %ld connections with planned faults, %ld failed calls); %llu trace lines, %llu bytes; "
           "no fault\n",
           (unsigned long long)seed, GetACP(), figures.requests, figures.connections,
           (double)(GetTickCount64() - started) / 1000.0, figures.forwarded, figures.startFailures, figures.faulty,
           callsFailed, figures.lines, figures.traceBytes);
    return 0;
}
