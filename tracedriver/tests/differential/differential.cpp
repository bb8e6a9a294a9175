// The trace driver must not change what the application sees. This program
// sends one seeded sequence of requests to the ODBC driver (dbiodbc.dll) on
// two connections, each against a fresh SQLite database of its own: one
// directly, one through the built QVTRC90.dll (DBMS value "TRACE ODBC"),
// and after every request compares everything the caller can see (see
// compare.h for what, and for the little it leaves out).
//
//   qvtrc90_differential [--count N] [--seed X] [--round R]
//                        [--mode all|clear|keep|garbage|mixed] [--verbose]
//
// runs N requests in rounds of about R (each round a new pair of
// databases, ending with a shutdown). The caller hands the block over with
// the fields a request does not carry cleared, left as the previous request
// left them, or filled with garbage numbers; "all" takes the three in turn,
// round by round, and then all three mixed in one round. Each side has an
// image of the ODBC driver of its own (the direct one a copy of the same
// file), so that a shutdown, which ends every connection of its driver,
// ends only its own side's. Exits 0 when every request matched, 1 naming
// the first request that did not (or that crashed), with the requests
// before it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <deque>
#include <map>
#include <string>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/files.h"
#include "testbed/support/unix_path.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/tests/differential/compare.h"
#include "tracedriver/tests/differential/connection.h"
#include "tracedriver/tests/differential/sequence.h"

namespace {

// ---- where the run is, for every report ----

uint64_t seed = 1;
int roundNumber = 0;
Mode roundMode = Mode::Clear;
long requestNumber = 0;
const RequestSpec* current = nullptr;
const char* currentSide = "";
std::deque<std::string> recent;  // the requests before the current one

void fault(const std::string& what) {
    static bool reported = false;
    if (reported) TerminateProcess(GetCurrentProcess(), 1);  // a second fault while the first one ends the process
    reported = true;
    fprintf(stderr, "differential: FAULT at seed %llu, code page %u, round %d (%s), request %ld",
            (unsigned long long)seed, GetACP(), roundNumber, modeName(roundMode), requestNumber);
    if (current != nullptr) fprintf(stderr, ": %s", describe(*current).c_str());
    fprintf(stderr, "\n  %s\n", what.c_str());
    if (!recent.empty()) {
        fprintf(stderr, "  the requests before it:\n");
        for (const std::string& r : recent) fprintf(stderr, "    %s\n", r.c_str());
    }
    fflush(stderr);
    ExitProcess(1);
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* e) {
    void* at = e->ExceptionRecord->ExceptionAddress;
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(at), &module))
        GetModuleFileNameA(module, name, sizeof name);
    char text[MAX_PATH + 160];
    snprintf(text, sizeof text, "crash: exception %08lx at %p (%s+%lx) during the %s call",
             e->ExceptionRecord->ExceptionCode, at, name, (unsigned long)((uintptr_t)at - (uintptr_t)module),
             currentSide);
    fault(text);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---- the two sides ----

TraceSettings settingsNow;
UINT WINAPI roundSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    return settingOf(settingsNow, section, key, byDefault);
}

DriverEntry entryOf(HMODULE module) {
    return reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, "DriverEntry")));
}

LONG (*openConnectionsOf(HMODULE module))() {
    return reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "odbcOpenConnections")));
}

void setUp(Side& direct, Side& traced, const std::string& folder) {
    // The traced side's image is the one beside the program, which the trace
    // driver finds by the name the runtime gives it; the direct side's is a
    // copy of that file under another name.
    const std::string original = programFolder() + "dbiodbc.dll";
    const std::string copy = folder + "dbiodbc-direct.dll";
    HMODULE tracedImage = LoadLibraryA(original.c_str());
    if (tracedImage == nullptr || !CopyFileA(original.c_str(), copy.c_str(), FALSE)) {
        fprintf(stderr, "differential: cannot load or copy %s (error %lu)\n", original.c_str(), GetLastError());
        ExitProcess(3);
    }
    HMODULE directImage = LoadLibraryA(copy.c_str());
    if (directImage == nullptr || directImage == tracedImage) {
        fprintf(stderr, "differential: the copy of the ODBC driver is no image of its own\n");
        ExitProcess(3);
    }
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.tickCount = fixedTicks;
    fakes.profileInt = roundSettings;
    const TraceDriver trace = loadTraceDriver(fakes);
    if (trace.module == nullptr) {
        fprintf(stderr, "differential: cannot load and drive QVTRC90.dll\n");
        ExitProcess(3);
    }
    Side* sides[] = {&direct, &traced};
    for (Side* s : sides) {
        const bool isDirect = s == &direct;
        s->name = isDirect ? "direct" : "traced";
        s->dbms = isDirect ? "ODBC" : "TRACE ODBC";
        s->driverModule = isDirect ? directImage : tracedImage;
        s->entry = isDirect ? entryOf(directImage) : trace.dispatcher;
        s->openConnections = openConnectionsOf(s->driverModule);
        s->database = folder + (isDirect ? "direct.db" : "traced.db");
        const std::string host = unixPathOf(s->database);
        if (s->entry == nullptr || s->openConnections == nullptr || host.empty()) {
            fprintf(stderr, "differential: the %s side cannot be set up\n", s->name);
            ExitProcess(3);
        }
        s->dbParm = "ConnectString='DRIVER=SQLite3;Database=" + host + "'";
        s->testBlock = newTestBlock(s->dbms.c_str());
        s->block = &s->testBlock->block;
    }
}

// The thread's last error and the C library's errno (the trace driver's
// msvcrt.dll is the caller's) as the caller left them, the call, and what
// the caller finds in them afterwards.
void send(Side& side, DWORD lastError, int errorNumber) {
    currentSide = side.name;
    errno = errorNumber;
    SetLastError(lastError);
    side.returned = side.entry(side.block);
    side.lastError = GetLastError();
    side.errnoValue = errno;
    currentSide = "";
}

// ---- the run ----

struct Figures {
    long requests = 0;
    long failed = 0;
    long rounds = 0;
    std::map<int32_t, long> sent;
    std::map<int32_t, long> succeeded;
};

Mode modeOfRound(const std::string& option, int round) {
    if (option == "clear") return Mode::Clear;
    if (option == "keep") return Mode::Keep;
    if (option == "garbage") return Mode::Garbage;
    if (option == "mixed") return Mode::Mixed;
    const Mode turn[] = {Mode::Clear, Mode::Keep, Mode::Garbage, Mode::Mixed};
    return turn[round % 4];
}

TraceSettings settingsOfRound(Rng& rng) {
    TraceSettings s;
    s.level = rng.chance(60) ? 7 : int(rng.below(8));
    s.showBindings = rng.chance(80) ? 1 : 0;
    s.timing = rng.chance(50) ? 1 : 0;
    s.showDbiNames = rng.chance(30) ? 1 : 0;
    return s;
}

void runRequest(Side& direct, Side& traced, Comparison& comparison, Sequence& sequence, const RequestSpec& request,
                Figures& figures, bool verbose) {
    ++requestNumber;
    current = &request;
    Rng& rng = sequence.rng();
    Mode mode = roundMode;
    if (mode == Mode::Mixed) mode = Mode(rng.below(3));
    const uint64_t garbageSeed = rng.next64();
    const DWORD lastError = rng.chance(50) ? rng.next() : rng.below(200);
    const int errorNumber = int(rng.below(50));
    layOut(direct, request, mode, Rng(garbageSeed));
    layOut(traced, request, mode, Rng(garbageSeed));
    send(direct, lastError, errorNumber);
    send(traced, lastError, errorNumber);
    const std::string difference = comparison.compare(request);
    if (!difference.empty()) fault(difference);

    ++figures.requests;
    ++figures.sent[request.command];
    if (direct.block->errorCode == 0)
        ++figures.succeeded[request.command];
    else
        ++figures.failed;
    std::string line = std::to_string(requestNumber) + " " + describe(request) + " -> error " +
                       std::to_string(direct.block->errorCode);
    if (direct.block->errorCode != 0 && direct.block->errorText[0] != 0)
        line += " '" + std::string(direct.block->errorText, strnlen(direct.block->errorText, 80)) + "'";
    if (verbose) printf("%s\n", line.c_str());
    recent.push_back(line);
    if (recent.size() > 12) recent.pop_front();
    current = nullptr;
}

void runRound(Side& direct, Side& traced, Comparison& comparison, Sequence& sequence, long requests,
              const std::string& tracePath, Figures& figures, bool verbose) {
    DeleteFileA(direct.database.c_str());
    DeleteFileA(traced.database.c_str());
    DeleteFileA(tracePath.c_str());
    settingsNow = settingsOfRound(sequence.rng());
    const uint64_t roundSeed = sequence.rng().next64();
    Rng forDirect(roundSeed), forTraced(roundSeed);
    startRound(direct, forDirect);
    startRound(traced, forTraced);
    comparison.startRound();
    const LONG heapBefore = jkTestOutstanding();

    long sent = 0;
    for (const RequestSpec& r : sequence.prologue()) {
        runRequest(direct, traced, comparison, sequence, r, figures, verbose);
        ++sent;
    }
    while (sent < requests) {
        const RequestSpec r = sequence.next(direct.openConnections() > 0);
        runRequest(direct, traced, comparison, sequence, r, figures, verbose);
        ++sent;
    }
    const RequestSpec last = Sequence::shutdown();
    runRequest(direct, traced, comparison, sequence, last, figures, verbose);

    if (direct.openConnections() != 0 || traced.openConnections() != 0) fault("a connection outlived the shutdown");
    if (traced.block->driverSlot != nullptr) fault("the trace session outlived the shutdown");
    if (jkTestOutstanding() != heapBefore)
        fault(std::to_string(jkTestOutstanding() - heapBefore) + " heap blocks not given back after the shutdown");
    if (rtTestOutstandingTexts() != 0) fault("a runtime text buffer was not given back after the shutdown");
    if (readText(tracePath).empty()) fault("the traced side wrote no trace");
    ++figures.rounds;
}

bool argument(int argc, char** argv, int& i, const char* name, std::string& value) {
    if (strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    value = argv[++i];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string count = "3000", seedText = "1", roundLength = "400", mode = "all";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
            continue;
        }
        if (!argument(argc, argv, i, "--count", count) && !argument(argc, argv, i, "--seed", seedText) &&
            !argument(argc, argv, i, "--round", roundLength) && !argument(argc, argv, i, "--mode", mode)) {
            fprintf(stderr, "usage: qvtrc90_differential [--count N] [--seed X] [--round R] "
                            "[--mode all|clear|keep|garbage|mixed] [--verbose]\n");
            return 2;
        }
    }
    const char* const modes[] = {"all", "clear", "keep", "garbage", "mixed"};
    bool knownMode = false;
    for (const char* m : modes) knownMode = knownMode || mode == m;
    const long total = strtol(count.c_str(), nullptr, 0);
    const long perRound = strtol(roundLength.c_str(), nullptr, 0);
    seed = strtoull(seedText.c_str(), nullptr, 0);
    if (!knownMode || total <= 0 || perRound < 20 || perRound > 5000) {
        fprintf(stderr, "differential: --mode, --count or --round out of range (rounds take 20 to 5000 requests)\n");
        return 2;
    }
    SetUnhandledExceptionFilter(reportCrash);
    rtTestReset();
    jkTestReset();
    const std::string folder = scratchFolder("differential");
    const std::string tracePath = folder + "trace.log";
    rtTestSetSetting("database", "DBTraceFile", tracePath.c_str());
    rtTestSetDateTime("12/20/2026", "05:06:07");

    Side direct, traced;
    setUp(direct, traced, folder);
    Comparison comparison(direct, traced);
    Sequence sequence(seed);
    Figures figures;
    const ULONGLONG started = GetTickCount64();
    for (roundNumber = 0; figures.requests < total; ++roundNumber) {
        roundMode = modeOfRound(mode, roundNumber);
        const long left = total - figures.requests;
        runRound(direct, traced, comparison, sequence, left < perRound + 20 ? (left > 20 ? left : 20) : perRound,
                 tracePath, figures, verbose);
    }
    current = nullptr;
    recent.clear();

    // A run long enough to reach every request the driver answers must have.
    if (total >= 2000)
        for (int i = 0; i < kAnsweredCodeCount; ++i)
            if (figures.sent[kAnsweredCodes[i]] == 0)
                fault("the sequence never sent " + requestName(kAnsweredCodes[i]) + ": the generator lost a request");

    FreeLibrary(direct.driverModule);  // so that its copy goes with the scratch folder
    printf("differential: seed %llu, code page %u: %ld requests in %ld rounds in %.1f s, %ld failed, %u request "
           "codes; every one the same traced and untraced\n",
           (unsigned long long)seed, GetACP(), figures.requests, figures.rounds,
           double(GetTickCount64() - started) / 1000.0, figures.failed, unsigned(figures.sent.size()));
    if (verbose)
        for (const auto& s : figures.sent)
            printf("  %-26s sent %5ld, succeeded %5ld\n", requestName(s.first).c_str(), s.second,
                   figures.succeeded[s.first]);
    return 0;
}
