// Running requests traced, untraced, as the floor and with the trace
// driver's file calls stubbed, on the memory lock and on the file lock, and
// checking what they wrote.
#include "bench/trace_run.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/stats.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/support/driver_fakes.h"

bool failed = false;

void fail(const char* what) {
    printf("error: %s\n", what);
    fflush(stdout);
    failed = true;
}

namespace {

// The FileLock setting the profile answers: the road of the connection
// being opened (the driver reads it when a session opens its file); and
// TimeStamps, as that connection asks.
AppendLock openingRoad = AppendLock::memory;
bool openingStamps = false;

UINT WINAPI benchSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    TraceSettings settings;
    settings.fileLock = openingRoad == AppendLock::file ? 1 : 0;
    settings.timeStamps = openingStamps ? 1 : 0;
    return settingOf(settings, section, key, byDefault);
}

// Each time stamp line "^ AT <time> <N> MicroSeconds" as "^ AT": its figures
// differ from pass to pass.
std::string withoutStamps(const std::string& trace) {
    static const char kStamp[] = "): ^ AT ";
    std::string out;
    out.reserve(trace.size());
    size_t at = 0;
    for (size_t found = trace.find(kStamp); found != std::string::npos; found = trace.find(kStamp, at)) {
        const size_t figures = found + sizeof kStamp - 1;
        out.append(trace, at, figures - 1 - at);
        at = trace.find("\r\n", figures);
        if (at == std::string::npos) at = trace.size();
    }
    out.append(trace, at, std::string::npos);
    return out;
}

int roadIndex(AppendLock road) { return road == AppendLock::memory ? 0 : 1; }

}  // namespace

Connection::Connection(const Bench& bench, bool traced, AppendLock road, bool timeStamps)
    : memory_(newTestBlock(traced ? "TRACE SCRIPT" : "SCRIPT")) {
    DbiCallBlock* b = block();
    b->runtimeHandle = 0x5EED;
    b->moduleNameContext = 0xC0DE;
    if (!traced) return;
    openingRoad = road;
    openingStamps = timeStamps;
    rtTestSetSetting("database", "DBTraceFile", bench.tracePath[roadIndex(road)].c_str());
    b->command = DBI_COMMIT;
    bench.dispatcher(b);  // starts the session: banner, notice (and its process line)
    openingRoad = AppendLock::memory;
    openingStamps = false;
    if (b->driverSlot == nullptr) fail("the trace session did not start");
    dispatcher_ = bench.dispatcher;
}

Connection::~Connection() {
    if (dispatcher_ != nullptr && block()->driverSlot != nullptr) {
        block()->command = DBI_SHUTDOWN_INTERFACE;
        dispatcher_(block());
    }
}

Connections::Connections(const Bench& bench, bool timeStamps)
    : traced{{bench, true, AppendLock::memory, timeStamps}, {bench, true, AppendLock::file, timeStamps}},
      plain(bench, false) {}

// The trace with every elapsed time written as 0 and every time stamp line
// as "^ AT". A request that a busy machine holds up for 10 ms or more writes
// more digits, and a stamp's figures differ from pass to pass; nothing else
// may differ between two passes of the same requests.
std::string withoutTimes(const std::string& stamped) {
    static const char kTail[] = " MilliSeconds)";
    const std::string trace = withoutStamps(stamped);
    std::string out;
    out.reserve(trace.size());
    size_t at = 0;
    while (at < trace.size()) {
        const size_t open = trace.find(" (", at);
        if (open == std::string::npos) {
            out.append(trace, at, std::string::npos);
            break;
        }
        size_t digits = open + 2;
        while (digits < trace.size() && trace[digits] >= '0' && trace[digits] <= '9') ++digits;
        out.append(trace, at, open + 2 - at);
        if (digits > open + 2 && trace.compare(digits, sizeof kTail - 1, kTail) == 0) {
            out += '0';
            at = digits;
        } else {
            at = open + 2;
        }
    }
    return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string firstTag(const std::string& texts) {
    const size_t open = texts.find("\r\n(");
    if (open == std::string::npos) return std::string();
    const size_t close = texts.find("): ", open);
    return close == std::string::npos ? std::string() : texts.substr(open + 2, close + 3 - open - 2);
}

TextLog recordPass(const Bench& bench, DbiCallBlock* block, const std::vector<Request>& requests) {
    TextLog log;
    WriteRecorder recorder(bench.module, log);
    sendRequests(bench.dispatcher, block, requests, 1);
    return log;
}

// Runs requests traced and as the floor on both roads in short chunks, so
// that all see the same machine: within a chunk the traced requests and
// their floor run one right after the other on each road, the order turning
// from chunk to chunk; each pair is one timed sample, and the figures are
// medians over all of them. Also runs the requests untraced and with the
// trace driver's file calls stubbed, once per repetition, and checks that
// traced and floor wrote the same bytes on each road (the digits of elapsed
// times aside).
Figures measure(const Bench& bench, Connections& connections, const std::vector<Request>& requests) {
    Figures f;
    TextLog logs[2];
    for (int r = 0; r < 2; ++r) logs[r] = recordPass(bench, connections.traced[r].block(), requests);
    const TextLog& log = logs[0];
    const double perPass = (double)requests.size();
    f.writes = log.writes() / perPass;
    f.bytes = log.total() / perPass;
    const size_t writes = std::max<size_t>(1, log.writes()), bytes = std::max<size_t>(1, log.total());
    const int passes = (int)std::max<size_t>(1, bench.chunkWrites / writes);  // per chunk
    const int chunks =
        (int)std::max<size_t>(4, std::min(bench.batchWrites / (passes * writes), bench.batchBytes / (passes * bytes)));
    const int plainPasses = (int)std::max<size_t>(1, bench.plainRequests / requests.size());
    const double chunkRequests = (double)passes * perPass;
    const double tracedRequests = chunks * chunkRequests;

    std::unique_ptr<FloorFile> floors[2];
    for (int r = 0; r < 2; ++r) {
        floors[r].reset(new FloorFile(bench.floorPath[r], kRoads[r]));
        if (!floors[r]->isOpen()) fail("cannot open the floor's file");
    }
    std::vector<double> untraced, tracedT[2], floorT[2], ratios[2], driverT;
    for (int rep = 0; rep < bench.repetitions; ++rep) {
        for (int r = 0; r < 2; ++r) {
            truncateFile(bench.tracePath[r]);
            truncateFile(bench.floorPath[r]);
        }
        double t = nowMicros();
        sendRequests(bench.realEntry, connections.plain.block(), requests, plainPasses);
        untraced.push_back((nowMicros() - t) / (plainPasses * perPass));

        for (int c = 0; c < chunks; ++c) {
            for (int k = 0; k < 2; ++k) {
                const int r = (k + c / 2) % 2;
                double tracedChunk = 0, floorChunk = 0;
                for (int half = 0; half < 2; ++half) {
                    const double start = nowMicros();
                    if ((half == 0) == (c % 2 == 0)) {
                        sendRequests(bench.dispatcher, connections.traced[r].block(), requests, passes);
                        tracedChunk = nowMicros() - start;
                    } else {
                        for (int i = 0; i < passes; ++i) floors[r]->append(logs[r]);
                        floorChunk = nowMicros() - start;
                    }
                }
                tracedT[r].push_back(tracedChunk / chunkRequests);
                floorT[r].push_back(floorChunk / chunkRequests);
                ratios[r].push_back(floorChunk > 0 ? tracedChunk / floorChunk : 0);
            }
        }
        for (int r = 0; r < 2; ++r) {
            const std::string floorBytes = readText(bench.floorPath[r]);
            if (floorBytes.size() != (uint64_t)chunks * passes * logs[r].total())
                fail("the floor did not write what it was given");
            if (withoutTimes(readText(bench.tracePath[r])) != withoutTimes(floorBytes))
                fail("the trace driver did not write again what it wrote in the recorded pass");
        }

        {
            FileCallsStubbed stubbed(bench.module);
            const double start = nowMicros();
            sendRequests(bench.dispatcher, connections.traced[0].block(), requests, chunks * passes);
            driverT.push_back((nowMicros() - start) / tracedRequests);
        }
    }
    f.untraced = median(untraced);
    for (int r = 0; r < 2; ++r) {
        f.road[r].traced = median(tracedT[r]);
        f.road[r].floor = median(floorT[r]);
        f.road[r].ratio = median(ratios[r]);
    }
    f.driverWork = median(driverT);
    return f;
}

// Wall time of `sessions` threads running work(i) from one start signal.
double runTogether(int sessions, const std::function<void(int)>& work) {
    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) Sleep(0);
            work(i);
        });
    while (ready.load() < sessions) Sleep(1);
    const double start = nowMicros();
    go.store(true);
    for (std::thread& t : threads) t.join();
    return nowMicros() - start;
}

bool loadDriver(Bench& bench) {
    // Every session runs with the default settings, whatever the profile
    // holds, and the lock of the road it is opened for.
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.profileInt = benchSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    HMODULE real = LoadLibraryA("dbiscript.dll");
    if (driver.module == nullptr || real == nullptr) return false;
    bench.module = driver.module;
    bench.dispatcher = driver.dispatcher;
    bench.realEntry = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(real, "DriverEntry")));
    return bench.realEntry != nullptr;
}
