// Faults on the way of a traced session, each one coming in through the
// driver's imports by the fault plan (testbed/support/fault_plan.h). The
// representative session of session_script.h runs with every call of the
// plan's services failing in turn (that call only), and with every call from
// the n-th on failing: across the heap, the runtime, the trace file and the
// loading of the real driver together, within each of those groups, and for
// each trace file call alone. What each run must end with is derived from
// the calls of the run without a fault: which requests are refused and how,
// the boxes, and the trace, byte for byte, in the file the driver chose; the
// trace may lose texts, but never holds a text that is not the driver's.
// Every request that runs gives the application the real driver's results,
// and every heap block and runtime text comes back. Besides: two sessions
// while the heap runs dry, the notices of two sessions while the runtime's
// text buffers run out, writes that take only part of a text, a failed move
// to the end, and a trace file beyond 4 GiB.
#include <stdio.h>

#include <map>

#include "testbed/support/files.h"
#include "tracedriver/tests/session_script.h"

namespace {

const char kOutOfMemory[] = "Database Trace is out of memory; the request was not run.";
const char kNotSupported[] = "DBMS SCRIPT is not supported in your current installation.";
const char kEnabled[] = "Database Trace is Enabled.";
const char kOutputTo[] = "\nOutput will be written to file ";
const char kOpenFailed[] = "Error creating/opening the specified trace file.";
const UINT kNoticeStyle = MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL;
const UINT kErrorStyle = MB_OK | MB_ICONHAND | MB_SYSTEMMODAL;
const size_t kNone = (size_t)-1;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Equal texts, or where they part.
::testing::AssertionResult sameText(const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return ::testing::AssertionFailure() << "texts of " << expected.size() << " and " << actual.size()
                                         << " bytes part at byte " << at << ": expected \"" << expected.substr(at, 60)
                                         << "\", got \"" << actual.substr(at, 60) << "\"";
}

::testing::AssertionResult sameBoxes(const std::vector<BoxCall>& expected, const std::vector<BoxCall>& actual) {
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i)
        same = expected[i].text == actual[i].text && expected[i].caption == actual[i].caption &&
               expected[i].style == actual[i].style;
    if (same) return ::testing::AssertionSuccess();
    auto list = [](const std::vector<BoxCall>& boxes) {
        std::string text;
        for (const BoxCall& b : boxes) text += "[" + b.caption + ": " + b.text + "] ";
        return text;
    };
    return ::testing::AssertionFailure() << "boxes expected " << list(expected) << "got " << list(actual);
}

std::string describe(const SessionScript::Outcome& o) {
    return std::to_string(o.errorCode) + "/" + std::to_string(o.driverReturnCode) + "/" +
           std::to_string(o.resultValue) + " \"" + o.errorText + "\"";
}

// ---- what the driver asks of the system, answered here under the plan ----

// The Windows directory of the default trace file: a folder of the test's.
std::string windowsFolder;
UINT WINAPI testWindowsDirectory(LPSTR buffer, UINT size) {
    std::string folder = windowsFolder.substr(0, windowsFolder.size() - 1);  // without its backslash
    if (folder.size() >= size) return (UINT)folder.size() + 1;
    strcpy(buffer, folder.c_str());
    return (UINT)folder.size();
}

// Every text the driver writes, as each write takes it.
std::vector<std::string> writtenPieces;
BOOL WINAPI recordingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    BOOL ok = WriteFile(file, data, size, written, overlapped);
    if (ok && written != nullptr) writtenPieces.push_back(std::string(static_cast<const char*>(data), *written));
    return ok;
}

// Every text the runtime makes of a decimal value for the driver.
std::vector<std::string> decimalTexts;
int32_t WINAPI recordingDecimalToText(char* buffer, const void* decimal) {
    int32_t done = rtDecimalToText(buffer, decimal);
    decimalTexts.push_back(buffer);
    return done;
}

bool names(const char* only, const ImportFault* row) {
    return only[0] == 0 || strcmp(row->group, only) == 0 || strcmp(row->name, only) == 0;
}

// What one run of the script came to.
struct SessionRun {
    std::vector<SessionScript::Outcome> outcomes;
    std::vector<int32_t> forwarded;
    std::vector<size_t> marks;  // trace size after each step
    std::vector<BoxCall> boxes;
    std::string trace;                      // the configured trace file
    std::string defaultTrace;               // qvtrace.log in the Windows directory
    std::vector<const ImportFault*> calls;  // the plan's calls, in order
    std::vector<std::string> pieces;        // the texts written, one a write
    std::vector<std::string> decimals;      // the decimal texts the runtime made
    long failures = 0;
};

class Faults : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        setProfile("LEVEL", 7);
        setProfile("ShowDBINames", 1);
        block_ = newBlock();
        onRequest([this](DbiCallBlock* b) { script_.answer(b); });
        windowsFolder = scratchFolder("windows");
        defaultPath_ = windowsFolder + "qvtrace.log";
        forwardFaultRow("GetWindowsDirectoryA", reinterpret_cast<void*>(testWindowsDirectory));
        forwardFaultRow("WriteFile", reinterpret_cast<void*>(recordingWriteFile));
        forwardFaultRow("rtDecimalToText", reinterpret_cast<void*>(recordingDecimalToText));
    }
    void TearDown() override {
        DriverTest::TearDown();
        DeleteFileA(defaultPath_.c_str());
        RemoveDirectoryA(windowsFolder.c_str());
    }

    // The whole script on the same block, into fresh trace files, with the
    // faults planned.
    SessionRun run(FaultMode mode = FaultMode::kNone, long at = 0, const char* only = "") {
        // Fresh trace files, and no companion left by an earlier file that
        // had the same identity: every run makes the same calls.
        for (const std::string& path : {tracePath(), defaultPath_}) {
            for (const std::string& companion : companionPathsOf(path)) DeleteFileA(companion.c_str());
            DeleteFileA(path.c_str());
        }
        writtenPieces.clear();
        decimalTexts.clear();
        const size_t forwardedBefore = forwarded().size();
        const size_t boxesBefore = boxes().size();
        SessionRun r;
        EXPECT_TRUE(planFaults(mode, at, only));
        newConnection(block_);
        for (size_t i = 0; i < script_.steps(); ++i) {
            script_.layOut(block_, i);
            driver().dispatcher(block_);
            r.outcomes.push_back(
                {block_->errorCode, block_->driverReturnCode, block_->resultValue, std::string(block_->errorText)});
            r.marks.push_back(traceSize());
        }
        r.calls = faultLog();
        r.failures = faultFailures(only);
        clearFaults();
        r.forwarded.assign(forwarded().begin() + forwardedBefore, forwarded().end());
        r.boxes.assign(boxes().begin() + boxesBefore, boxes().end());
        r.trace = trace();
        r.defaultTrace = readText(defaultPath_);
        r.pieces = writtenPieces;
        r.decimals = decimalTexts;
        return r;
    }

    // Every run is a connection of its own: its block starts with the result
    // fields as a new block has them, not as the previous run left them.
    static void newConnection(DbiCallBlock* b) {
        b->errorCode = 0;
        b->driverReturnCode = 0;
        b->resultValue = 0;
        b->errorText[0] = 0;
    }

    // The session is over and every block went back where it came from.
    ::testing::AssertionResult nothingOutstanding() const {
        if (block_->driverSlot != nullptr) return ::testing::AssertionFailure() << "the session is still there";
        if (jkTestOutstanding() != 0)
            return ::testing::AssertionFailure() << jkTestOutstanding() << " heap blocks outstanding";
        if (jkTestBadReleases() != 0) return ::testing::AssertionFailure() << jkTestBadReleases() << " bad releases";
        if (rtTestOutstandingTexts() != 0)
            return ::testing::AssertionFailure() << rtTestOutstandingTexts() << " runtime texts outstanding";
        return ::testing::AssertionSuccess();
    }

    // The files were closed: they can go.
    void expectFilesClosed() {
        for (const std::string& path : {tracePath(), defaultPath_})
            EXPECT_TRUE(DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) << path;
    }

    // Every request ran and the application saw what the real driver said.
    static void expectRequestsAsInBase(const SessionRun& base, const SessionRun& r) {
        ASSERT_EQ(base.outcomes.size(), r.outcomes.size());
        for (size_t i = 0; i < r.outcomes.size(); ++i) EXPECT_TRUE(base.outcomes[i] == r.outcomes[i]) << i;
        EXPECT_EQ(base.forwarded, r.forwarded);
    }

    BoxCall notice(const std::string& path) const {
        return {kEnabled + (kOutputTo + path), "Database Trace", kNoticeStyle};
    }

    SessionScript script_;
    DbiCallBlock* block_ = nullptr;
    std::string defaultPath_;
};

// ---- the oracle: what a planned fault costs the representative session ----

// The run without a fault, and where in its calls each part of the session
// asks for its service.
class Oracle {
public:
    struct Fault {
        FaultMode mode;
        const char* only;
        size_t at;  // the index in the base run's calls of the first call that fails; kNone: none
    };
    struct Expected {
        std::vector<SessionScript::Outcome> outcomes;
        std::vector<int32_t> forwarded;
        std::vector<BoxCall> boxes;
        std::map<std::string, std::string> files;  // what each trace file holds
        std::string masked;                        // with a heap fault once: the trace may be this instead
        bool exact = true;                         // false: the trace is made of the base run's texts, some left out
    };

    Oracle(const SessionRun& base, const std::string& tracePath, const std::string& defaultPath,
           const std::string& banner)
        : base_(base), tracePath_(tracePath), defaultPath_(defaultPath), banner_(banner) {
        session_ = nthOf("jkAlloc", 1);
        sink_ = nthOf("jkAlloc", 2);
        setting_ = nthOf("rtGetSetting", 1);
        noticeBuffer_ = nthOf("rtAllocText", 1);
        traceFile_ = nthOf("CreateFileA", 1);
        companionFile_ = nthOf("CreateFileA", 2);
        date_ = nthOf("rtDateTimeText", 1);
        moduleName_ = nthOf("rtDriverModuleName", 1);
        moduleHandle_ = nthOf("GetModuleHandleA", 1);
        entry_ = nthOf("rtDriverEntry", 1);
        size_t from = 0;
        for (const std::string& d : base.decimals) {
            size_t at = base.trace.find(d, from);
            decimalAt_.push_back(at);
            from = at == std::string::npos ? from : at + d.size();
        }
    }

    // The part of the session each call of the base run belongs to is there.
    ::testing::AssertionResult complete() const {
        for (size_t at :
             {session_, sink_, setting_, noticeBuffer_, traceFile_, date_, moduleName_, moduleHandle_, entry_})
            if (at == kNone) return ::testing::AssertionFailure() << "a service of the session's start is not called";
        if (count("WriteFile") != base_.pieces.size()) return ::testing::AssertionFailure() << "writes not recorded";
        if (count("rtDecimalToText") != base_.decimals.size())
            return ::testing::AssertionFailure() << "decimal texts not recorded";
        for (size_t at : decimalAt_)
            if (at == std::string::npos) return ::testing::AssertionFailure() << "a decimal text not in the trace";
        std::string whole;
        for (const std::string& p : base_.pieces) whole += p;
        if (whole != base_.trace) return ::testing::AssertionFailure() << "the writes are not the trace";
        return ::testing::AssertionSuccess();
    }

    // The index of the n-th call of the rows that only names, or kNone.
    size_t nthOf(const char* only, long n) const {
        for (size_t i = 0; i < base_.calls.size(); ++i)
            if (names(only, base_.calls[i]) && --n == 0) return i;
        return kNone;
    }
    size_t count(const char* only) const {
        size_t n = 0;
        for (const ImportFault* c : base_.calls) n += names(only, c);
        return n;
    }

    // The heap allocation whose failure writes the parameters as the mask
    // alone (kNone while not known).
    void setMaskedCopy(size_t at) { maskedCopy_ = at; }

    Expected expected(const Fault& f) const {
        Expected e;
        const size_t steps = base_.outcomes.size();
        const bool writesFailLater = failsLater(f, "WriteFile") || failsLater(f, "SetFilePointer");
        Start s = {
            fails(f, session_),
            fails(f, sink_),
            fails(f, setting_),
            failsLater(f, "GetWindowsDirectoryA"),
            fails(f, noticeBuffer_),
            fails(f, traceFile_),
            fails(f, date_),
            fails(f, moduleName_) || fails(f, entry_) || (fails(f, moduleHandle_) && failsLater(f, "LoadLibraryA"))};
        // Starts after a refused one meet every call of the plan failing
        // (from the n-th on) or none (the n-th only).
        const Start later = {failsLater(f, "jkAlloc"),
                             failsLater(f, "jkAlloc"),
                             failsLater(f, "rtGetSetting"),
                             failsLater(f, "GetWindowsDirectoryA"),
                             failsLater(f, "rtAllocText"),
                             failsLater(f, "CreateFileA"),
                             failsLater(f, "rtDateTimeText"),
                             failsLater(f, "rtDriverModuleName") || failsLater(f, "rtDriverEntry") ||
                                 (failsLater(f, "GetModuleHandleA") && failsLater(f, "LoadLibraryA"))};
        size_t step = 0;
        std::string path;
        for (; step < steps; ++step) {
            Started started = start(s);
            e.boxes.insert(e.boxes.end(), started.boxes.begin(), started.boxes.end());
            path = started.path;
            if (started.refusal == nullptr) break;
            e.outcomes.push_back({999, -1, 0, started.refusal});
            if (!path.empty() && !writesFailLater) e.files[path] += started.written;
            s = later;
        }
        for (size_t i = step; i < steps; ++i) {
            e.outcomes.push_back(base_.outcomes[i]);
            e.forwarded.push_back(base_.forwarded[i]);
        }
        if (step == steps || path.empty()) return e;
        if (step > 0) {
            // A start refused once, and the next one from the beginning.
            if (f.mode != FaultMode::kOnce) ADD_FAILURE() << "a session that starts after a refused one";
            e.files[path] += banner_ + base_.trace.substr(base_.marks[0]);
            return e;
        }
        e.files[path] += runningText(f, e);
        return e;
    }

private:
    // Which of a start's calls fail.
    struct Start {
        bool session, sink, setting, windowsFolder, noticeBuffer, traceFile, date, binding;
    };
    struct Started {
        const char* refusal;  // null: the session runs
        std::vector<BoxCall> boxes;
        std::string path;     // the trace file it writes to; empty: none
        std::string written;  // what a refused start writes there
    };

    Started start(const Start& s) const {
        Started started = {nullptr, {}, "", ""};
        if (s.session) {
            started.refusal = kOutOfMemory;
            return started;
        }
        if (!s.sink) {
            std::string path = !s.setting ? tracePath_ : s.windowsFolder ? "" : defaultPath_;
            // None of the script's requests is a quiet one: every start shows its notice.
            started.boxes.push_back({s.noticeBuffer ? std::string(kEnabled) : kEnabled + (kOutputTo + path),
                                     "Database Trace", kNoticeStyle});
            if (path.empty() || s.traceFile)
                started.boxes.push_back({kOpenFailed, "Error", kErrorStyle});
            else
                started.path = path;
        }
        if (s.binding) {
            started.refusal = kNotSupported;
            started.written = (s.date ? traceBanner("") : banner_) + kNotSupported;
        }
        return started;
    }

    // The text of a session that starts with the first request.
    std::string runningText(const Fault& f, Expected& e) const {
        // Texts lost on their way: a write that fails, or one whose move to
        // the end fails (nothing is written where the end is unknown).
        std::string delivered;
        bool lost = false;
        size_t move = kNone;
        for (size_t i = 0, piece = 0; i < base_.calls.size(); ++i) {
            const char* name = base_.calls[i]->name;
            if (strcmp(name, "SetFilePointer") == 0) move = i;
            if (strcmp(name, "WriteFile") != 0) continue;
            if (fails(f, i) || (move != kNone && fails(f, move)))
                lost = true;
            else
                delivered += base_.pieces[piece];
            ++piece;
        }
        if (lost) return delivered;

        std::string text = base_.trace;
        // Texts made without a service: the masked copy, the banner's date,
        // the decimal values (from the n-th on, the value that failed being
        // one of them, so its text is in a lost write when writes fail too).
        if (fails(f, date_)) text = traceBanner("") + text.substr(banner_.size());
        for (size_t j = base_.decimals.size(); j-- > 0;) {
            const size_t conversion = nthOf("rtDecimalToText", (long)j + 1);
            const size_t made = conversion > 0 && strcmp(base_.calls[conversion - 1]->name, "rtFloatToDecimal") == 0
                                    ? conversion - 1
                                    : kNone;
            const char* instead = fails(f, conversion) ? "" : fails(f, made) ? "?" : nullptr;
            if (instead != nullptr) text.replace(decimalAt_[j], base_.decimals[j].size(), instead);
        }
        const std::string masked = replaced(text, SessionScript::maskedParameters(), "********");
        if (maskedCopy_ != kNone && fails(f, maskedCopy_)) text = masked;
        if (f.at == kNone || f.mode != FaultMode::kOnce) return text;
        if (maskedCopy_ == kNone && strcmp(base_.calls[f.at]->name, "jkAlloc") == 0) e.masked = masked;
        // A call whose failure the oracle does not know: its texts are some
        // of the base run's.
        if (!known(f.at)) e.exact = false;
        return text;
    }

    // Whether the oracle knows what a failure of the call costs. A call that
    // sets up the trace file's companion costs nothing: the appends keep to
    // the file lock, and the trace is the same; so does a lock of the
    // companion that claims a tag, which the session then holds without one.
    bool known(size_t at) const {
        const char* const withKnownCost[] = {"jkAlloc",
                                             "rtAllocText",
                                             "rtFreeText",
                                             "rtDateTimeText",
                                             "rtGetSetting",
                                             "rtDriverModuleName",
                                             "rtDriverEntry",
                                             "rtDecimalToText",
                                             "rtFloatToDecimal",
                                             "GetModuleHandleA",
                                             "SetFilePointer",
                                             "WriteFile",
                                             "CloseHandle",
                                             "LockFileEx",
                                             "UnlockFileEx",
                                             "GetFileInformationByHandle",
                                             "CreateFileMappingA",
                                             "MapViewOfFile",
                                             "UnmapViewOfFile",
                                             "GetDriveTypeA"};
        for (const char* name : withKnownCost)
            if (strcmp(base_.calls[at]->name, name) == 0) return true;
        return at == traceFile_ || at == companionFile_;
    }

    bool fails(const Fault& f, size_t at) const {
        if (at == kNone || f.at == kNone) return false;
        if (f.mode == FaultMode::kOnce) return at == f.at;
        return f.mode == FaultMode::kFromThereOn && at >= f.at && names(f.only, base_.calls[at]);
    }
    // A call that the base run did not make, or made before, once a call failed.
    static bool failsLater(const Fault& f, const char* name) {
        return f.at != kNone && f.mode == FaultMode::kFromThereOn && names(f.only, faultRow(name));
    }

    const SessionRun& base_;
    std::string tracePath_, defaultPath_, banner_;
    size_t session_, sink_, setting_, noticeBuffer_, traceFile_, date_, moduleName_, moduleHandle_, entry_;
    size_t companionFile_ = kNone;  // kNone with the file lock
    std::vector<size_t> decimalAt_;
    size_t maskedCopy_ = kNone;
};

// The trace is the base run's texts in their order, some left out.
::testing::AssertionResult madeOfPieces(const std::vector<std::string>& pieces, const std::string& trace) {
    size_t at = 0;
    for (const std::string& p : pieces)
        if (trace.compare(at, p.size(), p) == 0) at += p.size();
    if (at == trace.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the trace holds at byte " << at << " what the driver never wrote: \""
                                         << trace.substr(at, 60) << "\"";
}

// The calls of a run where it parted from the base run's, by name.
std::string callsBeyond(const SessionRun& base, const SessionRun& r) {
    size_t i = 0;
    while (i < base.calls.size() && i < r.calls.size() && base.calls[i] == r.calls[i]) ++i;
    std::string parted = "calls part at " + std::to_string(i) + ":";
    for (size_t j = i; j < r.calls.size() && j < i + 6; ++j) parted += std::string(" ") + r.calls[j]->name;
    parted += " / base:";
    for (size_t j = i; j < base.calls.size() && j < i + 6; ++j) parted += std::string(" ") + base.calls[j]->name;
    return parted;
}

// ---- every call failing in turn, and every call from the n-th on ----

TEST_F(Faults, EveryCallFailingInTurnAndFromTheNthOnEndsAsItsFaultCallsFor) {
    const SessionRun base = run();
    ASSERT_TRUE(nothingOutstanding());
    ASSERT_EQ(script_.steps(), base.forwarded.size());
    ASSERT_TRUE(sameBoxes({notice(tracePath())}, base.boxes));
    ASSERT_EQ("", base.defaultTrace);
    ASSERT_EQ(std::string::npos, base.trace.find("s3cret"));
    ASSERT_NE(std::string::npos, base.trace.find(SessionScript::maskedParameters()));
    for (const SessionScript::Outcome& o : base.outcomes) ASSERT_NE(999, o.errorCode);
    Oracle oracle(base, tracePath(), defaultPath_, banner());
    ASSERT_TRUE(oracle.complete());
    ASSERT_GE(oracle.count("jkAlloc"), 8u);
    ASSERT_GE(oracle.count("rtDecimalToText"), 2u);
    ASSERT_GE(oracle.count("WriteFile"), script_.steps());

    struct PlanCase {
        FaultMode mode;
        const char* only;
    };
    const PlanCase cases[] = {
        {FaultMode::kOnce, ""},
        {FaultMode::kFromThereOn, ""},
        {FaultMode::kFromThereOn, "heap"},
        {FaultMode::kFromThereOn, "runtime"},
        {FaultMode::kFromThereOn, "file"},
        {FaultMode::kFromThereOn, "module"},
        {FaultMode::kFromThereOn, "CreateFileA"},
        {FaultMode::kFromThereOn, "SetFilePointer"},
        {FaultMode::kFromThereOn, "WriteFile"},
        {FaultMode::kFromThereOn, "CloseHandle"},
        {FaultMode::kFromThereOn, "LockFileEx"},
        {FaultMode::kFromThereOn, "UnlockFileEx"},
    };
    long points = 0;
    for (const PlanCase& c : cases) {
        const long calls = (long)oracle.count(c.only);
        const std::string label =
            std::string(c.mode == FaultMode::kOnce ? "each call" : "every call from the n-th on") + " of " +
            (c.only[0] != 0 ? c.only : "every service") + " failing";
        SCOPED_TRACE(label);
        ASSERT_GT(calls, 0);
        std::vector<size_t> maskedCopies;
        for (long k = 1; k <= calls + 1; ++k) {  // the last: no call fails
            const size_t at = oracle.nthOf(c.only, k);
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls) +
                         (at != kNone ? std::string(", ") + base.calls[at]->name : std::string()));
            const SessionRun r = run(c.mode, k, c.only);
            ++points;
            const Oracle::Expected e = oracle.expected({c.mode, c.only, at});
            EXPECT_EQ(at != kNone, r.failures > 0) << callsBeyond(base, r);
            EXPECT_TRUE(nothingOutstanding());
            for (const std::string& text : {r.trace, r.defaultTrace}) {
                EXPECT_EQ(std::string::npos, text.find("s3cret"));
                EXPECT_EQ(std::string::npos, text.find_first_of("\xCB\xCD\xDD")) << "text from memory not the driver's";
            }
            ASSERT_EQ(e.outcomes.size(), r.outcomes.size());
            for (size_t i = 0; i < r.outcomes.size(); ++i)
                EXPECT_TRUE(e.outcomes[i] == r.outcomes[i])
                    << "request " << i << ": expected " << describe(e.outcomes[i]) << ", got "
                    << describe(r.outcomes[i]);
            EXPECT_EQ(e.forwarded, r.forwarded);
            EXPECT_TRUE(sameBoxes(e.boxes, r.boxes));
            const std::string expectedTrace = e.files.count(tracePath()) ? e.files.at(tracePath()) : "";
            const std::string expectedDefault = e.files.count(defaultPath_) ? e.files.at(defaultPath_) : "";
            if (!e.exact) {
                EXPECT_TRUE(madeOfPieces(base.pieces, r.trace));
            } else if (!e.masked.empty() && r.trace == e.masked) {
                maskedCopies.push_back(at);  // the masked copy is the one allocation it takes
            } else {
                EXPECT_TRUE(sameText(expectedTrace, r.trace));
            }
            EXPECT_TRUE(sameText(expectedDefault, r.defaultTrace));
            expectFilesClosed();
        }
        if (c.mode == FaultMode::kOnce) {
            ASSERT_EQ(1u, maskedCopies.size());
            oracle.setMaskedCopy(maskedCopies[0]);
        }
        printf("[ figures  ] %ld runs: %s\n", calls + 1, label.c_str());
    }
    printf("[ figures  ] %ld fault points in %d plans\n", points, (int)(sizeof cases / sizeof cases[0]));
}

// Two sessions, both started before the heap runs dry, then the script
// on both, step by step in turn, with every allocation from the n-th on
// failing: each session's requests run as before, and its lines are its
// own lines of the run without the fault (bar the mask fallback): no text
// is lost, mixed into the other's, or made of memory it does not own.
TEST_F(Faults, EachSessionsTextsStayWholeWhileTheHeapRunsDry) {
    DbiCallBlock* other = newBlock();
    DbiCallBlock* const both[] = {block_, other};
    struct TwoRuns {
        std::vector<SessionScript::Outcome> outcomes;
        size_t forwarded = 0;
        std::string trace;
        long allocations = 0;
    };
    auto runBoth = [&](long from) {
        TwoRuns r;
        DeleteFileA(tracePath().c_str());
        const size_t forwardedBefore = forwarded().size();
        for (DbiCallBlock* b : both) newConnection(b);
        for (size_t i = 0; i < script_.steps(); ++i) {
            if (i == 1) planFaults(FaultMode::kFromThereOn, from, "heap");  // the sessions are there by now
            for (DbiCallBlock* b : both) {
                script_.layOut(b, i);
                driver().dispatcher(b);
                r.outcomes.push_back({b->errorCode, b->driverReturnCode, b->resultValue, std::string(b->errorText)});
            }
        }
        r.allocations = faultCalls();
        clearFaults();
        r.forwarded = forwarded().size() - forwardedBefore;
        r.trace = trace();
        return r;
    };
    // The lines of one session, each without its tag.
    auto linesOf = [](const std::string& trace, const DbiCallBlock* b) {
        std::vector<std::string> lines;
        const std::string start = opener(b);
        for (size_t at = trace.find(start); at != std::string::npos; at = trace.find(start, at + 1)) {
            size_t end = trace.find("\r\n", at + start.size());
            lines.push_back(trace.substr(at + start.size(), end == std::string::npos ? end : end - at - start.size()));
        }
        return lines;
    };
    const TwoRuns base = runBoth(0);
    ASSERT_TRUE(nothingOutstanding());
    ASSERT_EQ(2 * script_.steps(), base.forwarded);
    int points = 0;
    for (long k = 1; k <= base.allocations + 1; ++k) {
        SCOPED_TRACE("allocations from " + std::to_string(k) + " of " + std::to_string(base.allocations) +
                     " on failing");
        const TwoRuns r = runBoth(k);
        ++points;
        EXPECT_TRUE(nothingOutstanding());
        EXPECT_EQ(base.forwarded, r.forwarded);
        EXPECT_TRUE(base.outcomes == r.outcomes);
        EXPECT_EQ(std::string::npos, r.trace.find_first_of("\xCD\xDD")) << "text from memory the driver does not own";
        for (const DbiCallBlock* b : both) {
            std::vector<std::string> expected = linesOf(base.trace, b), found = linesOf(r.trace, b);
            ASSERT_EQ(expected.size(), found.size()) << "session " << (b == block_ ? 1 : 2);
            for (size_t i = 0; i < found.size(); ++i) {
                if (found[i] != expected[i]) {
                    EXPECT_EQ(replaced(expected[i], SessionScript::maskedParameters(), "********"), found[i]);
                }
            }
        }
    }
    printf("[ figures  ] %d persistent allocation fault points on two sessions\n", points);
}

// ---- the runtime's text buffers failing from the n-th on ----

// Two connections, one after the other, each shows its notice: from the
// n-th buffer on the notice says only that tracing is on; nothing else
// changes, and every buffer handed out comes back.
TEST_F(Faults, TextBuffersFromTheNthOnFailing) {
    DbiCallBlock* second = newBlock();
    auto sessions = [&](long from) {
        DeleteFileA(tracePath().c_str());
        const size_t forwardedBefore = forwarded().size();
        const size_t boxesBefore = boxes().size();
        SessionRun r;
        planFaults(FaultMode::kFromThereOn, from, "rtAllocText");
        newConnection(block_);
        newConnection(second);
        for (size_t i = 0; i < script_.steps(); ++i) {
            script_.layOut(block_, i);
            driver().dispatcher(block_);
            r.outcomes.push_back(
                {block_->errorCode, block_->driverReturnCode, block_->resultValue, std::string(block_->errorText)});
        }
        script_.layOut(second, 0);
        driver().dispatcher(second);
        shutdown(second);
        r.calls = faultLog();
        clearFaults();
        r.forwarded.assign(forwarded().begin() + forwardedBefore, forwarded().end());
        r.boxes.assign(boxes().begin() + boxesBefore, boxes().end());
        r.trace = trace();
        return r;
    };
    const SessionRun base = sessions(0);
    ASSERT_EQ(2u, base.calls.size());  // the text buffers asked for
    ASSERT_EQ(2u, base.boxes.size());
    ASSERT_TRUE(nothingOutstanding());
    int points = 0;
    for (long k = 1; k <= 3; ++k) {
        SCOPED_TRACE("text buffers from " + std::to_string(k) + " on failing");
        const SessionRun r = sessions(k);
        ++points;
        EXPECT_TRUE(nothingOutstanding());
        EXPECT_EQ(0, second->errorCode);
        expectRequestsAsInBase(base, r);
        EXPECT_TRUE(sameText(base.trace, r.trace));
        ASSERT_EQ(2u, r.boxes.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((long)i + 1 >= k ? std::string(kEnabled) : base.boxes[i].text, r.boxes[i].text) << i;
            EXPECT_EQ(base.boxes[i].caption, r.boxes[i].caption);
            EXPECT_EQ(base.boxes[i].style, r.boxes[i].style);
        }
    }
    printf("[ figures  ] %d persistent text buffer fault points\n", points);
}

// ---- writes that take only part of a text ----

DWORD shortWriteLimit = 1;  // the most bytes one write takes
int shortWrites = 0;
BOOL WINAPI shortWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    ++shortWrites;
    return WriteFile(file, data, size < shortWriteLimit ? size : shortWriteLimit, written, overlapped);
}
// A write that reports success but takes nothing.
BOOL WINAPI stuckWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    ++shortWrites;
    *written = 0;
    return TRUE;
}

// A write that takes only part of a text is followed by the rest: the
// trace is the same byte for byte. Writes that then fail, or that take
// nothing, end the text there without a hang.
TEST_F(Faults, ShortWritesAreRepeatedUntilTheWholeTextIsWritten) {
    const SessionRun base = run();
    struct ShortCase {
        DWORD limit;
        long failAfter;  // the writes after this many fail, as the plan fails them
        bool stuck;
    };
    const ShortCase cases[] = {{1, 0, false}, {3, 0, false}, {64, 0, false}, {5, 40, false}, {0, 0, true}};
    for (const ShortCase& c : cases) {
        SCOPED_TRACE("writes of at most " + std::to_string(c.limit) + " bytes" +
                     (c.failAfter ? ", failing after " + std::to_string(c.failAfter) : "") +
                     (c.stuck ? ", taking nothing" : ""));
        shortWriteLimit = c.limit;
        shortWrites = 0;
        ASSERT_NE(nullptr,
                  forwardFaultRow("WriteFile", reinterpret_cast<void*>(c.stuck ? stuckWriteFile : shortWriteFile)));
        const SessionRun r = c.failAfter ? run(FaultMode::kFromThereOn, c.failAfter + 1, "WriteFile") : run();
        forwardFaultRow("WriteFile", nullptr);
        EXPECT_TRUE(nothingOutstanding());
        expectRequestsAsInBase(base, r);
        if (c.stuck) {
            EXPECT_EQ("", r.trace);
        } else if (c.failAfter) {
            EXPECT_GT(r.failures, 0);
            EXPECT_EQ(c.failAfter, shortWrites);
            EXPECT_GT(r.trace.size(), 0u);
            EXPECT_LE(r.trace.size(), (size_t)c.failAfter * c.limit);
            EXPECT_TRUE(sameText(base.trace.substr(0, r.trace.size()), r.trace));
        } else {
            EXPECT_TRUE(sameText(base.trace, r.trace));
            EXPECT_GE((size_t)shortWrites, (base.trace.size() + c.limit - 1) / c.limit);
        }
    }
}

// A move to the end that fails must not put the texts over what the file
// holds: the new session's handle stands at the file's start.
TEST_F(Faults, AFailedMoveToTheEndOverwritesNothing) {
    const std::string earlier = "earlier run\r\n" + std::string(4000, 'e');
    ASSERT_TRUE(writeText(tracePath(), earlier));
    planFaults(FaultMode::kFromThereOn, 1, "SetFilePointer");
    newConnection(block_);
    for (size_t i = 0; i < script_.steps(); ++i) {
        script_.layOut(block_, i);
        driver().dispatcher(block_);
    }
    EXPECT_GT(faultFailures(), 0);
    clearFaults();
    EXPECT_TRUE(nothingOutstanding());
    EXPECT_EQ(script_.steps(), forwarded().size());
    EXPECT_TRUE(sameText(earlier, trace()));
}

// SetFilePointer as documented: without a high part it fails, and moves
// nothing, when the new position does not fit 32 bits. (Wine moves anyway.)
DWORD WINAPI documentedSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    LARGE_INTEGER target, now;
    target.QuadPart = high != nullptr ? (LONGLONG)(((ULONGLONG)(ULONG)*high << 32) | (ULONG)distance) : distance;
    if (method == FILE_END) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size)) return INVALID_SET_FILE_POINTER;
        target.QuadPart += size.QuadPart;
    } else if (method == FILE_CURRENT) {
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(file, zero, &now, FILE_CURRENT)) return INVALID_SET_FILE_POINTER;
        target.QuadPart += now.QuadPart;
    }
    if (high == nullptr && target.QuadPart > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (!SetFilePointerEx(file, target, &now, FILE_BEGIN)) return INVALID_SET_FILE_POINTER;
    if (high != nullptr) *high = now.HighPart;
    SetLastError(NO_ERROR);
    return now.LowPart;
}

// Beyond 4 GiB the end no longer fits the low 32 bits of a file position:
// the texts still go to the end, and the start of the file stays as it was.
TEST_F(Faults, TextsGoToTheEndOfATraceFileBeyondFourGigabytes) {
    ASSERT_NE(nullptr, forwardFaultRow("SetFilePointer", reinterpret_cast<void*>(documentedSetFilePointer)));
    const char earlier[] = "earlier run\r\n";
    const LONGLONG size = (5LL << 30) + 7;  // sparse: no disk space is taken
    {
        HANDLE h = CreateFileA(tracePath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD n = 0;
        WriteFile(h, earlier, sizeof earlier - 1, &n, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = size;
        ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
        CloseHandle(h);
    }
    for (size_t i = 0; i < script_.steps(); ++i) {
        script_.layOut(block_, i);
        driver().dispatcher(block_);
    }
    HANDLE h = CreateFileA(tracePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER total;
    GetFileSizeEx(h, &total);
    std::string head(sizeof earlier - 1, '\0'), tail((size_t)(total.QuadPart - size), '\0');
    DWORD n = 0;
    ReadFile(h, &head[0], (DWORD)head.size(), &n, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = size;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    if (!tail.empty()) ReadFile(h, &tail[0], (DWORD)tail.size(), &n, nullptr);
    CloseHandle(h);
    EXPECT_EQ(earlier, head);
    EXPECT_EQ(0u, tail.find(banner() + opener(block_) + "CONNECT TO TRACE SCRIPT:"));
    EXPECT_TRUE(nothingOutstanding());
}

}  // namespace
