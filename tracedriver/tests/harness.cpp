// The driver test harness: loading the driver, patching its imports, the
// per-test stand-in state and the trace file of each test.
#include "tracedriver/tests/harness.h"

#include <stdio.h>

#include <map>
#include <mutex>

#include "testbed/support/files.h"

namespace {

// Filled by the first driver() call and kept for the whole process; a null module means the driver
// is not loaded yet.
Driver loaded = {};

std::vector<DWORD> tickScript;
size_t tickIndex = 0;
int tickCount = 0;
// Keys must match in case what the driver asks for, since the map compares them exactly, while the
// section name is compared without regard to case.
std::map<std::string, int> profile;
int profileCount = 0;
std::function<void(DbiCallBlock*)> requestHandler;
// The real driver runs on the threads of every connection at once: the list
// of what it received grows under a lock.
std::mutex forwardedLock;
std::vector<int32_t> forwardedRequests;
int testNumber = 0;

// Plays the script in order, then repeats its last value: {5, 9} answers 5, 9, 9 and so on.
// Without a script every read gives 1000, so no time seems to pass.
DWORD WINAPI fakeGetTickCount() {
    ++tickCount;
    if (tickScript.empty()) return 1000;
    DWORD t = tickScript[tickIndex < tickScript.size() ? tickIndex : tickScript.size() - 1];
    ++tickIndex;
    return t;
}

// Counts every read, also those of other sections. A FileLock value set by the test wins over
// fileLockForced().
UINT WINAPI fakeGetProfileIntA(LPCSTR app, LPCSTR key, INT byDefault) {
    ++profileCount;
    if (app == nullptr || key == nullptr || _stricmp(app, "QVTRACE") != 0) return (UINT)byDefault;
    auto it = profile.find(key);
    if (it == profile.end() && _stricmp(key, "FileLock") == 0) return (UINT)fileLockForced();
    return it == profile.end() ? (UINT)byDefault : (UINT)it->second;
}

// The lock covers only the list and is released before the handler runs, so handlers of several
// connections may overlap and must guard what they share.
int32_t scriptedAnswer(DbiCallBlock* block, void*) {
    {
        std::lock_guard<std::mutex> hold(forwardedLock);
        forwardedRequests.push_back(block->command);
    }
    if (requestHandler) requestHandler(block);
    return 0;
}

}  // namespace

void* patchImport(const char* dll, const char* function, void* replacement) {
    return patchImport(driver().module, dll, function, replacement);
}

// A crash must fail the run, whatever Wine makes of an unhandled fault.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* e) {
    fprintf(stderr, "crash: exception %08lx at %p\n", e->ExceptionRecord->ExceptionCode,
            e->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    ExitProcess(99);
    return EXCEPTION_EXECUTE_HANDLER;
}

const Driver& driver() {
    if (loaded.module == nullptr) {
        // Set before the load, so that a crash while the DLL initializes is reported too.
        SetUnhandledExceptionFilter(reportCrash);
        loaded.module = LoadLibraryA("QVTRC90.dll");
        if (loaded.module == nullptr) {
            fprintf(stderr, "cannot load QVTRC90.dll (error %lu)\n", GetLastError());
            ExitProcess(3);
        }
        loaded.dispatcher =
            reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(loaded.module, MAKEINTRESOURCEA(1))));
        loaded.wep = reinterpret_cast<void(WINAPI*)(int32_t)>(
            reinterpret_cast<void*>(GetProcAddress(loaded.module, MAKEINTRESOURCEA(2))));
        if (loaded.dispatcher == nullptr || loaded.wep == nullptr) {
            fprintf(stderr, "QVTRC90.dll lacks its exports\n");
            ExitProcess(3);
        }
        DriverFakes fakes;
        fakes.messageBox = recordBox;
        fakes.tickCount = fakeGetTickCount;
        fakes.profileInt = fakeGetProfileIntA;
        if (!installFakes(loaded.module, fakes) || installFaultPlan(loaded.module) == 0) {
            fprintf(stderr, "cannot intercept the driver's imports\n");
            ExitProcess(3);
        }
    }
    return loaded;
}

const char* const DriverTest::kDate = "12/20/2026";
const char* const DriverTest::kTime = "05:06:07";

// The driver is loaded and its imports patched first; then all state shared between tests is
// emptied, so no test sees the ticks, settings or requests of the one before.
void DriverTest::SetUp() {
    driver();
    clearFaults();
    for (ImportFault* row : faultRows()) forwardFaultRow(row->name, nullptr);
    jkTestReset();
    rtTestReset();
    scriptReset();
    recordedBoxes().clear();
    tickScript.clear();
    tickIndex = 0;
    tickCount = 0;
    profile.clear();
    profileCount = 0;
    requestHandler = nullptr;
    forwardedRequests.clear();
    scriptSetHandler(scriptedAnswer, nullptr);
    rtTestSetDateTime(kDate, kTime);

    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string folder = std::string(dir) + "qvtrc90-tests";
    CreateDirectoryA(folder.c_str(), nullptr);
    char name[64];
    // Process id and a running number keep names apart: the third test of process 1234 writes
    // \1234-3.log, so runs side by side do not share a trace.
    snprintf(name, sizeof name, "\\%lu-%d.log", GetCurrentProcessId(), ++testNumber);
    tracePath_ = folder + name;
    DeleteFileA(tracePath_.c_str());
    setTracePath(tracePath_.c_str());
}

void DriverTest::TearDown() {
    requestHandler = nullptr;  // it may refer to the test body's locals, gone by now
    // Planned faults end before the sessions are shut down, so that the cleanup itself does not
    // meet them.
    clearFaults();
    for (ImportFault* row : faultRows()) forwardFaultRow(row->name, nullptr);
    for (TestBlock* b : blocks_) {
        if (b->block.driverSlot != nullptr) shutdown(&b->block);
        delete b;
    }
    blocks_.clear();
    DeleteFileA(tracePath_.c_str());
    removeCompanions(tracePath_.substr(0, tracePath_.find_last_of('\\') + 1));
}

// The test owns the block until TearDown, which shuts down its session and deletes it; the pointer
// must not be used after that.
DbiCallBlock* DriverTest::newBlock(const char* dbms) {
    TestBlock* b = newTestBlock(dbms);
    b->block.runtimeHandle = 0x5EED;
    b->block.moduleNameContext = 0xC0DE;
    blocks_.push_back(b);
    return &b->block;
}

int32_t DriverTest::call(DbiCallBlock* block, int32_t command) {
    block->command = command;
    return driver().dispatcher(block);
}

// Does nothing without a session, so a test may shut down its own block and TearDown then skips
// it. The error of the last request is cleared first, as the block is reused.
void DriverTest::shutdown(DbiCallBlock* block) {
    if (block->driverSlot == nullptr) return;
    block->errorCode = 0;
    call(block, DBI_SHUTDOWN_INTERFACE);
}

// With a traceSize() taken before a request, gives just the text added since; an offset at or past
// the end gives an empty string.
std::string DriverTest::traceFrom(size_t offset) const {
    std::string all = trace();
    return offset < all.size() ? all.substr(offset) : std::string();
}

std::string DriverTest::trace() const { return readText(tracePath_); }

size_t DriverTest::traceSize() const { return trace().size(); }

void DriverTest::setTracePath(const char* path) { rtTestSetSetting("database", "DBTraceFile", path); }

// The banner shows no seconds: 05:06:07 is cut to 05:06.
std::string DriverTest::banner() { return traceBanner(std::string(kDate) + "  " + std::string(kTime).substr(0, 5)); }

void DriverTest::setProfile(const char* key, int value) { profile[key] = value; }
int DriverTest::profileReads() const { return profileCount; }
// Restarts the script but not the count, so tickReads() still counts from SetUp.
void DriverTest::setTicks(std::vector<DWORD> ticks) {
    tickScript = std::move(ticks);
    tickIndex = 0;
}
int DriverTest::tickReads() const { return tickCount; }
const std::vector<BoxCall>& DriverTest::boxes() const { return recordedBoxes(); }
void DriverTest::onRequest(std::function<void(DbiCallBlock*)> handler) { requestHandler = std::move(handler); }
// Refers to the live list, which SetUp clears; read it once the threads making requests are done,
// as the lock is not taken here.
const std::vector<int32_t>& DriverTest::forwarded() const { return forwardedRequests; }
