// Running requests through the trace driver and around it: the loaded
// driver and its real driver, connections with their call blocks, the
// measurement of one kind of work (traced, untraced, the floor of its file
// I/O, the driver's own work), on each of the driver's two ways of keeping
// writers apart, and the checks that every text landed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/file_calls.h"
#include "bench/workload.h"
#include "testbed/support/files.h"
#include "testbed/support/trace_text.h"

// Set by fail, which also prints the error; the program's result.
extern bool failed;
void fail(const char* what);

// The two roads, in the order the tables show them.
const AppendLock kRoads[2] = {AppendLock::memory, AppendLock::file};

// What the benchmark runs against, and how much of each kind of work.
struct Bench {
    HMODULE module = nullptr;
    DriverEntry dispatcher = nullptr;  // TraceMainDispatcher
    DriverEntry realEntry = nullptr;   // the real driver's own entry
    // Per road (kRoads' order): the trace file its sessions write, and its
    // floor's file.
    std::string tracePath[2];
    std::string floorPath[2];
    int repetitions = 7;
    size_t chunkWrites = 20;        // texts per timed chunk, about
    size_t batchWrites = 1000;      // texts per repetition, about
    size_t batchBytes = 8u << 20;   // and bytes at most
    size_t sessionWrites = 400;     // texts per session and repetition, about
    size_t plainRequests = 200000;  // requests per untraced batch
};

// Loads QVTRC90.dll and the real driver dbiscript.dll, takes their entries,
// and keeps the trace driver from showing boxes or reading the profile: it
// runs with the default settings, and FileLock as the connection opening
// asks.
bool loadDriver(Bench& bench);

// A connection: its call block, traced (DBMS value "TRACE SCRIPT", session
// started on the road's trace file and with its lock, with time stamps when
// asked: [QVTRACE] TimeStamps=1) or not.
class Connection {
public:
    Connection(const Bench& bench, bool traced, AppendLock road = AppendLock::memory, bool timeStamps = false);
    ~Connection();  // ends the session of a traced connection
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    DbiCallBlock* block() { return &memory_->block; }

private:
    std::unique_ptr<TestBlock> memory_;
    DriverEntry dispatcher_ = nullptr;
};

// The connections a measurement runs on: a traced one on each road (with
// time stamps or without), and an untraced one.
struct Connections {
    explicit Connections(const Bench& bench, bool timeStamps = false);
    Connection traced[2];
    Connection plain;
};

// Medians of one kind of work on one road, per request.
struct RoadFigures {
    double traced = 0;  // us, through the trace driver
    double floor = 0;   // us, only the file I/O
    double ratio = 0;   // traced / floor, paired within each sample
};

// Medians, per request, of one kind of work.
struct Figures {
    double untraced = 0;    // us, straight into the real driver
    RoadFigures road[2];    // kRoads' order
    double driverWork = 0;  // us, the trace driver with its file calls stubbed
    double writes = 0;      // texts written
    double bytes = 0;       // bytes written
    const RoadFigures& memory() const { return road[0]; }
    const RoadFigures& file() const { return road[1]; }
};

// Sends the requests once through the trace driver, recording its texts.
TextLog recordPass(const Bench& bench, DbiCallBlock* block, const std::vector<Request>& requests);

// Measures one kind of work, given as the requests of one pass.
Figures measure(const Bench& bench, Connections& connections, const std::vector<Request>& requests);

// Wall time, us, of `sessions` threads running work(i) from one start signal.
double runTogether(int sessions, const std::function<void(int)>& work);

// The trace with elapsed times as 0 and time stamp lines as "^ AT" alone;
// how often a text occurs.
std::string withoutTimes(const std::string& trace);
size_t occurrences(const std::string& text, const std::string& what);
// The tag "(%x): " of the first line the texts open; empty when none.
std::string firstTag(const std::string& texts);
