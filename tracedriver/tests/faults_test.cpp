// Faults on the way of a traced session: the representative session of
// session_script.h run once for every allocation of the heap library with
// exactly that allocation failing, and again with every allocation from
// that one on failing (with and without the runtime's notice buffer); with
// the runtime's text buffers failing from the n-th on; with the trace
// file's system calls failing, now and then, or for good from the n-th
// call on; and with writes that take only part of a text. Every run must
// end with the outcome its fault calls for, the application seeing the
// real driver's results, and every block given back.
#include <stdio.h>

#include "tracedriver/tests/file_faults.h"
#include "tracedriver/tests/session_script.h"

namespace {

const char kOutOfMemory[] = "Database Trace is out of memory; the request was not run.";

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

bool sameBoxes(const std::vector<BoxCall>& a, const std::vector<BoxCall>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || a[i].caption != b[i].caption || a[i].style != b[i].style) return false;
    return true;
}

class Faults : public DriverTest {
protected:
    struct Run {
        std::vector<SessionScript::Outcome> outcomes;
        std::vector<int32_t> forwarded;
        std::vector<size_t> marks;  // trace size after each step, when asked for
        std::vector<BoxCall> boxes;
        std::string trace;
        LONG allocations = 0;
    };

    void SetUp() override {
        DriverTest::SetUp();
        setProfile("LEVEL", 7);
        setProfile("ShowDBINames", 1);
        block_ = newBlock();
        onRequest([this](DbiCallBlock* b) { script_.answer(b); });
    }

    // The whole script on the same block, into a fresh trace file, with
    // allocation number failAt failing (0: none).
    Run run(LONG failAt, bool withMarks = false, bool fromThereOn = false) {
        DeleteFileA(tracePath().c_str());
        const size_t forwardedBefore = forwarded().size();
        const size_t boxesBefore = boxes().size();
        Run r;
        if (fromThereOn)
            jkTestFailFrom(failAt);
        else
            jkTestFailAt(failAt);
        newConnection(block_);
        for (size_t i = 0; i < script_.steps(); ++i) {
            script_.layOut(block_, i);
            driver().dispatcher(block_);
            r.outcomes.push_back(
                {block_->errorCode, block_->driverReturnCode, block_->resultValue, std::string(block_->errorText)});
            if (withMarks) r.marks.push_back(traceSize());
        }
        r.allocations = jkTestAllocations();
        jkTestFailAt(0);
        r.forwarded.assign(forwarded().begin() + forwardedBefore, forwarded().end());
        r.boxes.assign(boxes().begin() + boxesBefore, boxes().end());
        r.trace = trace();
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

    // Every request ran and the application saw what the real driver said.
    static void expectRequestsAsInBase(const Run& base, const Run& r) {
        ASSERT_EQ(base.outcomes.size(), r.outcomes.size());
        for (size_t i = 0; i < r.outcomes.size(); ++i) EXPECT_TRUE(base.outcomes[i] == r.outcomes[i]) << i;
        EXPECT_EQ(base.forwarded, r.forwarded);
    }

    // No memory for the sink: no box and no trace.
    static void expectNoSink(const Run& r) {
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_EQ("", r.trace);
    }

    SessionScript script_;
    DbiCallBlock* block_ = nullptr;
};

// ---- every allocation failing in turn ----

TEST_F(Faults, EveryAllocationFailingInTurn) {
    LONG points = 0;
    for (int noticeBuffer : {1, 0}) {
        SCOPED_TRACE(noticeBuffer ? "with the runtime's notice buffer" : "without the runtime's notice buffer");
        rtTestFailTextBuffers(noticeBuffer ? 0 : 1);
        const Run base = run(0, true);
        ASSERT_TRUE(nothingOutstanding());
        ASSERT_EQ(script_.steps(), base.forwarded.size());
        ASSERT_EQ(1u, base.boxes.size());
        ASSERT_EQ(std::string::npos, base.trace.find("s3cret"));
        ASSERT_NE(std::string::npos, base.trace.find(SessionScript::maskedParameters()));
        ASSERT_GE(base.allocations, 8);
        // Without memory for the masked copy the parameters are all mask.
        const std::string maskedWhole = replaced(base.trace, SessionScript::maskedParameters(), "********");
        int maskFallbacks = 0;

        for (LONG k = 1; k <= base.allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(base.allocations) + " failing");
            const Run r = run(k);
            ++points;
            EXPECT_TRUE(nothingOutstanding());
            EXPECT_EQ(std::string::npos, r.trace.find("s3cret"));
            ASSERT_EQ(base.outcomes.size(), r.outcomes.size());
            if (k == 1) {
                // The session itself: the first request is refused and not
                // run; the next one starts a session from the beginning.
                EXPECT_TRUE((SessionScript::Outcome{999, -1, 0, kOutOfMemory} == r.outcomes[0]));
                for (size_t i = 1; i < r.outcomes.size(); ++i) EXPECT_TRUE(base.outcomes[i] == r.outcomes[i]) << i;
                EXPECT_EQ(std::vector<int32_t>(base.forwarded.begin() + 1, base.forwarded.end()), r.forwarded);
                EXPECT_TRUE(sameText(banner() + base.trace.substr(base.marks[0]), r.trace));
                EXPECT_TRUE(sameBoxes(base.boxes, r.boxes));
                continue;
            }
            expectRequestsAsInBase(base, r);
            if (k == 2) {
                expectNoSink(r);  // the sink; but every request runs
                continue;
            }
            // The name's copy, the collected texts, the masked copy, the
            // line buffers: the trace is the same, bar the mask fallback.
            EXPECT_TRUE(sameBoxes(base.boxes, r.boxes));
            if (r.trace == maskedWhole) {
                ++maskFallbacks;
            } else {
                EXPECT_TRUE(sameText(base.trace, r.trace));
            }
        }
        EXPECT_EQ(1, maskFallbacks);  // the masked copy is the one allocation it takes
    }
    rtTestFailTextBuffers(0);
    printf("[ figures  ] %ld allocation points failed\n", (long)points);
}

// ---- every allocation from the n-th on failing ----

TEST_F(Faults, EveryAllocationFromTheNthOnFailing) {
    LONG points = 0;
    for (int noticeBuffer : {1, 0}) {
        SCOPED_TRACE(noticeBuffer ? "with the runtime's notice buffer" : "without the runtime's notice buffer");
        rtTestFailTextBuffers(noticeBuffer ? 0 : 1);
        const Run base = run(0);
        ASSERT_TRUE(nothingOutstanding());
        const std::string maskedWhole = replaced(base.trace, SessionScript::maskedParameters(), "********");
        bool maskedCopyMade = false;  // from some n on, the masked copy is made before the heap runs dry
        for (LONG k = 1; k <= base.allocations + 1; ++k) {
            SCOPED_TRACE("allocations from " + std::to_string(k) + " of " + std::to_string(base.allocations) +
                         " on failing");
            const Run r = run(k, false, true);
            ++points;
            EXPECT_TRUE(nothingOutstanding());
            EXPECT_EQ(std::string::npos, r.trace.find("s3cret"));
            ASSERT_EQ(base.outcomes.size(), r.outcomes.size());
            if (k == 1) {
                // No session can be made: every request is refused, none runs,
                // nothing is shown or written.
                for (const SessionScript::Outcome& o : r.outcomes)
                    EXPECT_TRUE((SessionScript::Outcome{999, -1, 0, kOutOfMemory} == o));
                EXPECT_TRUE(r.forwarded.empty());
                expectNoSink(r);
                continue;
            }
            expectRequestsAsInBase(base, r);
            if (k == 2) {
                expectNoSink(r);
                continue;
            }
            EXPECT_TRUE(sameBoxes(base.boxes, r.boxes));
            if (r.trace == base.trace) {
                maskedCopyMade = true;
            } else {
                // Before that n only the masked copy is missed, and the
                // parameters are all mask; after it nothing is missed.
                EXPECT_FALSE(maskedCopyMade);
                EXPECT_TRUE(sameText(maskedWhole, r.trace));
            }
        }
        EXPECT_TRUE(maskedCopyMade);
    }
    rtTestFailTextBuffers(0);
    printf("[ figures  ] %ld persistent allocation fault points\n", (long)points);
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
        LONG allocations = 0;
    };
    auto runBoth = [&](LONG from) {
        TwoRuns r;
        DeleteFileA(tracePath().c_str());
        const size_t forwardedBefore = forwarded().size();
        for (DbiCallBlock* b : both) newConnection(b);
        for (size_t i = 0; i < script_.steps(); ++i) {
            if (i == 1) jkTestFailFrom(from);  // the sessions are there by now
            for (DbiCallBlock* b : both) {
                script_.layOut(b, i);
                driver().dispatcher(b);
                r.outcomes.push_back({b->errorCode, b->driverReturnCode, b->resultValue, std::string(b->errorText)});
            }
        }
        r.allocations = jkTestAllocations();
        jkTestFailFrom(0);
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
    for (LONG k = 1; k <= base.allocations + 1; ++k) {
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
    auto twoSessions = [&](LONG from) {
        rtTestFailTextBuffersFrom(from);
        Run r = run(0);
        script_.layOut(second, 0);
        driver().dispatcher(second);
        shutdown(second);
        r.boxes.assign(boxes().end() - 2, boxes().end());
        r.trace = trace();
        r.allocations = rtTestTextBufferCalls();
        rtTestFailTextBuffersFrom(0);
        return r;
    };
    const Run base = twoSessions(0);
    ASSERT_EQ(2, base.allocations);
    ASSERT_TRUE(nothingOutstanding());
    const std::string firstLine = base.boxes[0].text.substr(0, base.boxes[0].text.find('\n'));
    int points = 0;
    for (LONG k = 1; k <= base.allocations + 1; ++k) {
        SCOPED_TRACE("text buffers from " + std::to_string(k) + " on failing");
        const Run r = twoSessions(k);
        ++points;
        EXPECT_TRUE(nothingOutstanding());
        EXPECT_EQ(0, second->errorCode);
        expectRequestsAsInBase(base, r);
        EXPECT_TRUE(sameText(base.trace, r.trace));
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((LONG)i + 1 >= k ? firstLine : base.boxes[i].text, r.boxes[i].text) << i;
            EXPECT_EQ(base.boxes[i].caption, r.boxes[i].caption);
        }
    }
    printf("[ figures  ] %d persistent text buffer fault points\n", points);
}

// ---- the trace file's system calls failing ----

int failPeriod = 1;    // 1: every call fails, 2: every other call
int failFromCall = 0;  // when set: every call from this one on fails, and failPeriod is not used
int faultCalls = 0;
int failures = 0;
bool failNow() {
    ++faultCalls;
    if (failFromCall > 0 ? faultCalls < failFromCall : faultCalls % failPeriod != 0) return false;
    ++failures;
    return true;
}

// The driver's imports of some functions redirected to the failing fakes,
// for as long as the object lives.
class FailingCalls {
public:
    explicit FailingCalls(const std::vector<std::string>& functions) {
        fileCallFails = failNow;
        for (const FileFake& f : kFileFakes)
            for (const std::string& name : functions)
                if (name == f.function)
                    saved_.push_back({f.function, patchImport("KERNEL32.dll", f.function, f.replacement)});
    }
    ~FailingCalls() {
        for (auto& s : saved_) patchImport("KERNEL32.dll", s.first, s.second);
    }
    bool complete(size_t asked) const {
        for (auto& s : saved_)
            if (s.second == nullptr) return false;
        return saved_.size() == asked;
    }

private:
    std::vector<std::pair<const char*, void*>> saved_;
};

enum TraceAfter { kSameTrace, kNoTrace, kSomeTrace };

struct CallFaultCase {
    std::vector<std::string> functions;
    int period;
    TraceAfter trace;
};

std::string describe(const CallFaultCase& c) {
    std::string text;
    for (const std::string& f : c.functions) text += f + " ";
    return text + (c.period == 1 ? "failing every time" : "failing every other time");
}

TEST_F(Faults, FailingFileCallsLeaveTheRequestsAndTheirResultsAlone) {
    const std::vector<std::string> allButOpen = {"SetFilePointer", "WriteFile", "CloseHandle", "LockFileEx",
                                                 "UnlockFileEx"};
    const CallFaultCase
        cases
            [] =
                {
                    {{"CreateFileA"}, 1, kNoTrace},
                    {{"SetFilePointer"}, 1, kNoTrace},  // nothing written where the end is unknown
                    {{"SetFilePointer"}, 2, kSomeTrace},
                    {{"WriteFile"}, 1, kNoTrace},
                    {{"WriteFile"}, 2, kSomeTrace},
                    {{"CloseHandle"}, 1, kSameTrace},
                    {{"LockFileEx"}, 1, kSameTrace},
                    {{"LockFileEx"}, 2, kSameTrace},
                    {{"UnlockFileEx"}, 1, kSameTrace},
                    {allButOpen, 1, kNoTrace},
                    {allButOpen, 2, kSomeTrace},
                };
    const Run base = run(0);
    ASSERT_TRUE(nothingOutstanding());
    int tried = 0;
    for (const CallFaultCase& c : cases) {
        SCOPED_TRACE(describe(c));
        failPeriod = c.period;
        faultCalls = failures = 0;
        Run r;
        {
            FailingCalls failing(c.functions);
            ASSERT_TRUE(failing.complete(c.functions.size()));
            r = run(0);
        }
        EXPECT_GT(failures, 0);
        tried += failures;
        EXPECT_TRUE(nothingOutstanding());
        expectRequestsAsInBase(base, r);
        if (c.trace == kSameTrace) {
            EXPECT_TRUE(sameText(base.trace, r.trace));
        } else if (c.trace == kNoTrace) {
            EXPECT_EQ("", r.trace);
        }
        // The file was closed: it can go.
        EXPECT_TRUE(DeleteFileA(tracePath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
    }
    printf("[ figures  ] %d failing file calls in %d cases\n", tried, (int)(sizeof cases / sizeof cases[0]));
}

// Every call from the n-th on failing, for each of the file calls alone and
// for all of them at once: the requests and their results are untouched,
// the file is closed in the end, and the trace is what was written before
// the fault (its whole when the failing call costs no text).
TEST_F(Faults, FileCallsFromTheNthOnFailing) {
    const std::vector<std::string> all = {"CreateFileA", "SetFilePointer", "WriteFile",
                                          "CloseHandle", "LockFileEx",     "UnlockFileEx"};
    struct PersistentCase {
        std::vector<std::string> functions;
        TraceAfter trace;  // kSomeTrace: what the file holds is the start of the whole trace
    };
    const PersistentCase cases[] = {
        {{"CreateFileA"}, kNoTrace},
        {{"SetFilePointer"}, kSomeTrace},
        {{"WriteFile"}, kSomeTrace},
        {{"CloseHandle"}, kSameTrace},
        {{"LockFileEx"}, kSameTrace},
        {{"UnlockFileEx"}, kSameTrace},
        {all, kSomeTrace},
    };
    const Run base = run(0);
    ASSERT_TRUE(nothingOutstanding());
    const size_t kMostPoints = 80;  // per case: every n up to there, evenly spread beyond
    int points = 0;
    for (const PersistentCase& c : cases) {
        SCOPED_TRACE(describe({c.functions, 1, c.trace}));
        int calls = 0;
        {
            failFromCall = 1 << 30;  // count only
            faultCalls = failures = 0;
            FailingCalls counting(c.functions);
            ASSERT_TRUE(counting.complete(c.functions.size()));
            run(0);
            calls = faultCalls;
        }
        ASSERT_GT(calls, 0);
        const int step = calls <= (int)kMostPoints ? 1 : calls / (int)kMostPoints;
        for (int from = 1; from <= calls; from += (from == 1 ? 1 : step)) {
            SCOPED_TRACE("from call " + std::to_string(from) + " of " + std::to_string(calls) + " on");
            failFromCall = from;
            faultCalls = failures = 0;
            Run r;
            {
                FailingCalls failing(c.functions);
                r = run(0);
            }
            ++points;
            EXPECT_GT(failures, 0);
            EXPECT_TRUE(nothingOutstanding());
            expectRequestsAsInBase(base, r);
            if (c.trace == kSameTrace)
                EXPECT_TRUE(sameText(base.trace, r.trace));
            else if (c.trace == kNoTrace)
                EXPECT_EQ("", r.trace);
            else
                EXPECT_TRUE(sameText(base.trace.substr(0, r.trace.size()), r.trace));
            EXPECT_TRUE(DeleteFileA(tracePath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
        }
    }
    failFromCall = 0;
    printf("[ figures  ] %d persistent file call fault points\n", points);
}

// ---- writes that take only part of a text ----

DWORD shortWriteLimit = 1;    // the most bytes one write takes
int shortWriteFailAfter = 0;  // when set: the writes after this many fail
int shortWrites = 0;
BOOL WINAPI shortWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    ++shortWrites;
    if (shortWriteFailAfter > 0 && shortWrites > shortWriteFailAfter) {
        *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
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
    const Run base = run(0);
    struct ShortCase {
        DWORD limit;
        int failAfter;
        bool stuck;
    };
    const ShortCase cases[] = {{1, 0, false}, {3, 0, false}, {64, 0, false}, {5, 40, false}, {0, 0, true}};
    for (const ShortCase& c : cases) {
        SCOPED_TRACE("writes of at most " + std::to_string(c.limit) + " bytes" +
                     (c.failAfter ? ", failing after " + std::to_string(c.failAfter) : "") +
                     (c.stuck ? ", taking nothing" : ""));
        shortWriteLimit = c.limit;
        shortWriteFailAfter = c.failAfter;
        shortWrites = 0;
        void* real = patchImport("KERNEL32.dll", "WriteFile",
                                 reinterpret_cast<void*>(c.stuck ? stuckWriteFile : shortWriteFile));
        ASSERT_NE(nullptr, real);
        const Run r = run(0);
        patchImport("KERNEL32.dll", "WriteFile", real);
        EXPECT_TRUE(nothingOutstanding());
        expectRequestsAsInBase(base, r);
        if (c.stuck) {
            EXPECT_EQ("", r.trace);
        } else if (c.failAfter) {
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
    Run r;
    {
        failPeriod = 1;
        faultCalls = failures = 0;
        FailingCalls failing({"SetFilePointer"});
        ASSERT_TRUE(failing.complete(1));
        DeleteFileA(tracePath().c_str());
        HANDLE h = CreateFileA(tracePath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(h, earlier.data(), (DWORD)earlier.size(), &n, nullptr);
        CloseHandle(h);
        newConnection(block_);
        for (size_t i = 0; i < script_.steps(); ++i) {
            script_.layOut(block_, i);
            driver().dispatcher(block_);
        }
    }
    EXPECT_GT(failures, 0);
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
    void* real = patchImport("KERNEL32.dll", "SetFilePointer", reinterpret_cast<void*>(documentedSetFilePointer));
    ASSERT_NE(nullptr, real);
    struct Restore {
        void* real;
        ~Restore() { patchImport("KERNEL32.dll", "SetFilePointer", real); }
    } restore{real};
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
