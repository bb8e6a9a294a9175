// Test harness of the trace driver: loads the built QVTRC90.dll with the
// stand-ins beside it, drives TraceMainDispatcher with call blocks laid out
// as the runtime lays them out, and intercepts the driver's calls of
// MessageBoxA, GetTickCount and GetProfileIntA through its import address
// table, so that no box is ever shown and every trace is deterministic. The
// fault plan (testbed/support/fault_plan.h) is installed on the driver's
// imports too: a test fails the driver's services with planFaults().
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "testbed/jkorheap/jkorheap_test.h"
#include "testbed/qvvm90/qvvm90_test.h"
#include "testbed/scripted_driver/scripted_driver.h"
#include "testbed/support/call_blocks.h"
#include "testbed/support/driver_fakes.h"
#include "testbed/support/fault_plan.h"
#include "testbed/support/iat_patch.h"
#include "testbed/support/trace_text.h"
#include "tracedriver/core/dbi.h"

// The loaded driver.
struct Driver {
    HMODULE module;
    DriverEntry dispatcher;      // TraceMainDispatcher, export ordinal 1
    void(WINAPI* wep)(int32_t);  // WEP, export ordinal 2
};
const Driver& driver();

// Replaces the driver's import of dll!function; returns the previous target.
void* patchImport(const char* dll, const char* function, void* replacement);

// The fixture of every driver test: fresh stand-ins, a trace file of its
// own, fixed date and time, the scripted driver behind "TRACE SCRIPT".
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A zeroed block whose DBMS value is dbms; owned by the fixture.
    DbiCallBlock* newBlock(const char* dbms = "TRACE SCRIPT");
    // Sets the request code and calls TraceMainDispatcher; returns its result.
    int32_t call(DbiCallBlock* block, int32_t command);
    // Ends the block's session (DBI_SHUTDOWN_INTERFACE) if it has one.
    void shutdown(DbiCallBlock* block);

    // The trace file's bytes, all of them or from an offset on.
    std::string trace() const;
    std::string traceFrom(size_t offset) const;
    size_t traceSize() const;
    const std::string& tracePath() const { return tracePath_; }
    // Points "DBTraceFile" somewhere else (null: no setting).
    void setTracePath(const char* path);

    // "(%x): " with the block's address, and the line opener "\r\n" + tag.
    static std::string tag(const DbiCallBlock* block) { return blockTag(block); }
    static std::string opener(const DbiCallBlock* block) { return lineOpener(block); }
    // The banner a session writes with the fixture's date and time.
    static std::string banner();
    static const char* const kDate;
    static const char* const kTime;

    // "QVTRACE" profile values the driver reads (absent keys give defaults).
    void setProfile(const char* key, int value);
    int profileReads() const;

    // GetTickCount answers these in turn, then keeps answering the last.
    void setTicks(std::vector<DWORD> ticks);
    int tickReads() const;

    // Boxes the driver showed, in order.
    const std::vector<BoxCall>& boxes() const;

    // Installs the scripted driver's answer to every request.
    void onRequest(std::function<void(DbiCallBlock*)> handler);
    // Requests the scripted driver received, in order (read while no
    // connection runs on another thread).
    const std::vector<int32_t>& forwarded() const;

private:
    std::vector<TestBlock*> blocks_;
    std::string tracePath_;
};
