// Running requests traced, untraced, as the floor and with the trace
// driver's file calls stubbed, and checking what they wrote.
#include "bench/trace_run.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/stats.h"
#include "testbed/support/driver_fakes.h"

bool failed = false;

void fail(const char* what) {
    printf("error: %s\n", what);
    fflush(stdout);
    failed = true;
}

Connection::Connection(const Bench& bench, bool traced) : memory_(newTestBlock(traced ? "TRACE SCRIPT" : "SCRIPT")) {
    DbiCallBlock* b = block();
    b->runtimeHandle = 0x5EED;
    b->moduleNameContext = 0xC0DE;
    if (!traced) return;
    b->command = DBI_COMMIT;
    bench.dispatcher(b);  // starts the session: banner and notice
    if (b->driverSlot == nullptr) fail("the trace session did not start");
    dispatcher_ = bench.dispatcher;
}

Connection::~Connection() {
    if (dispatcher_ != nullptr && block()->driverSlot != nullptr) {
        block()->command = DBI_SHUTDOWN_INTERFACE;
        dispatcher_(block());
    }
}

// The trace with every elapsed time written as 0. A request that a busy
// machine holds up for 10 ms or more writes more digits; nothing else may
// differ between two passes of the same requests.
std::string withoutTimes(const std::string& trace) {
    static const char kTail[] = " MilliSeconds)";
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

TextLog recordPass(const Bench& bench, DbiCallBlock* block, const std::vector<Request>& requests) {
    TextLog log;
    WriteRecorder recorder(bench.module, log);
    sendRequests(bench.dispatcher, block, requests, 1);
    return log;
}

// Runs requests traced and as the floor in short chunks that take turns, so
// that both see the same machine: each pair of chunks is one timed sample,
// and the figures are medians over all of them. Also runs the requests
// untraced and with the trace driver's file calls stubbed, once per
// repetition, and checks that traced and floor wrote the same bytes (the
// digits of elapsed times aside).
Figures measure(const Bench& bench, Connection& traced, Connection& plain, const std::vector<Request>& requests) {
    Figures f;
    const TextLog log = recordPass(bench, traced.block(), requests);
    const double perPass = (double)requests.size();
    f.writes = log.writes() / perPass;
    f.bytes = log.total() / perPass;
    const size_t writes = std::max<size_t>(1, log.writes()), bytes = std::max<size_t>(1, log.total());
    const int passes = (int)std::max<size_t>(1, bench.chunkWrites / writes);  // per chunk
    const int chunks =
        (int)std::max<size_t>(3, std::min(bench.batchWrites / (passes * writes), bench.batchBytes / (passes * bytes)));
    const int plainPasses = (int)std::max<size_t>(1, bench.plainRequests / requests.size());
    const double chunkRequests = (double)passes * perPass;
    const double tracedRequests = chunks * chunkRequests;
    const uint64_t expected = (uint64_t)chunks * passes * log.total();

    FloorFile floor(bench.floorPath);
    if (!floor.isOpen()) fail("cannot open the floor's file");
    std::vector<double> untraced, tracedT, floorT, ratios, driverT;
    for (int rep = 0; rep < bench.repetitions; ++rep) {
        truncateFile(bench.tracePath);
        truncateFile(bench.floorPath);
        double t = nowMicros();
        sendRequests(bench.realEntry, plain.block(), requests, plainPasses);
        untraced.push_back((nowMicros() - t) / (plainPasses * perPass));

        for (int c = 0; c < chunks; ++c) {
            double tracedChunk = 0, floorChunk = 0;
            for (int half = 0; half < 2; ++half) {
                const double start = nowMicros();
                if ((half == 0) == (c % 2 == 0)) {
                    sendRequests(bench.dispatcher, traced.block(), requests, passes);
                    tracedChunk = nowMicros() - start;
                } else {
                    for (int i = 0; i < passes; ++i) floor.append(log);
                    floorChunk = nowMicros() - start;
                }
            }
            tracedT.push_back(tracedChunk / chunkRequests);
            floorT.push_back(floorChunk / chunkRequests);
            ratios.push_back(floorChunk > 0 ? tracedChunk / floorChunk : 0);
        }
        const std::string floorBytes = readText(bench.floorPath);
        if (floorBytes.size() != expected) fail("the floor did not write what it was given");
        if (withoutTimes(readText(bench.tracePath)) != withoutTimes(floorBytes))
            fail("the trace driver did not write again what it wrote in the recorded pass");

        {
            FileCallsStubbed stubbed(bench.module);
            const double start = nowMicros();
            sendRequests(bench.dispatcher, traced.block(), requests, chunks * passes);
            driverT.push_back((nowMicros() - start) / tracedRequests);
        }
    }
    f.untraced = median(untraced);
    f.traced = median(tracedT);
    f.floor = median(floorT);
    f.ratio = median(ratios);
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
    // Every session runs with the default settings, whatever the profile holds.
    DriverFakes fakes;
    fakes.messageBox = noBox;
    fakes.profileInt = defaultSettings;
    const TraceDriver driver = loadTraceDriver(fakes);
    HMODULE real = LoadLibraryA("dbiscript.dll");
    if (driver.module == nullptr || real == nullptr) return false;
    bench.module = driver.module;
    bench.dispatcher = driver.dispatcher;
    bench.realEntry = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(real, "DriverEntry")));
    return bench.realEntry != nullptr;
}
