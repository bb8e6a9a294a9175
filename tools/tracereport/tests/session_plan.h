// A traced connection of known content for the report's tests: a connect,
// statements that are prepared, described, executed and fetched (or run and
// their rows counted), commits of which every fifth fails, and the shutdown;
// each request with a time of its own. The same plan runs through the built
// driver and, dry, tells what the report must find.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

struct PlannedStatement {
    uint64_t calls = 0, ms = 0, rows = 0, errors = 0;
    std::vector<uint64_t> callMs;  // the time of each call
};

struct Planned {
    uint64_t requests = 0, ms = 0, errors = 0, endOfRows = 0;
    std::map<std::string, PlannedStatement> statements;  // by fingerprint
    std::map<std::string, uint64_t> kinds;               // requests by kind
};

// What a later run of the plan does otherwise: each execute of the update
// statement slower by slowerMs, and with auditDelete, before the disconnect,
// a statement the plan has not (kAuditDelete) whose execute fails with an
// error the plan has not (kAuditError, rc kAuditRc).
struct PlanChange {
    DWORD slowerMs = 0;
    bool auditDelete = false;
};
extern const char kUpdateFingerprint[];
extern const char kAuditDeleteFingerprint[];
extern const char kAuditError[];
const int32_t kAuditRc = 2292;

// Runs connection `id` of `statements` statements on block through the
// driver's entry (null: only plans it), adding what it did to planned. The
// block's DBMS value must be set; the driver's ticks must be plannedTicks.
void runConnection(DriverEntry dispatcher, DbiCallBlock* block, int id, int statements, Planned& planned,
                   const PlanChange& change = PlanChange());

// The tick count the driver reads around each call: the time that the
// request being run was planned to take, per thread.
DWORD WINAPI plannedTicks();

// The scripted driver's answers to the plan's requests; install once.
void installPlannedAnswers();

// The user id of connection id ("user" and the id).
std::string plannedUser(int id);
