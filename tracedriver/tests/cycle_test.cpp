// The per-request cycle: request record, interface name, the timed call of
// the real driver, the error record and the result records, in that order.
#include <string.h>

#include <string>

#include "tracedriver/tests/harness.h"

namespace {

class Cycle : public DriverTest {
protected:
    // A block with its session started (by a quiet request) and the trace
    // offset behind what that request wrote.
    DbiCallBlock* started() {
        DbiCallBlock* b = newBlock();
        call(b, DBI_CURSOR_CONNECT);
        mark_ = traceSize();
        return b;
    }
    std::string written() const { return traceFrom(mark_); }
    size_t mark_ = 0;
};

TEST_F(Cycle, CommitWithTimingAndNames) {
    setProfile("ShowDBINames", 1);
    DbiCallBlock* b = started();
    setTicks({100, 115});
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT" + ":" + "(" + "DBI_COMMIT" + ")" + " (15 MilliSeconds)", written());
}

TEST_F(Cycle, TheTimeBracketsOnlyTheCallAndTheRecordIsWrittenBeforeIt) {
    DbiCallBlock* b = started();
    std::string seen;
    int readsDuringCall = -1;
    onRequest([&](DbiCallBlock*) {
        seen = written();
        readsDuringCall = tickReads();
    });
    int before = tickReads();
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT:", seen);
    EXPECT_EQ(before + 1, readsDuringCall);
    EXPECT_EQ(before + 2, tickReads());
}

TEST_F(Cycle, AWrappedTickCounterGivesTheRealElapsedTime) {
    DbiCallBlock* b = started();
    setTicks({0xFFFFFFF0u, 5});
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (21 MilliSeconds)", written());
}

TEST_F(Cycle, WithoutTimingNoTickIsRead) {
    setProfile("TIMING", 0);
    DbiCallBlock* b = started();
    int reads = tickReads();
    call(b, DBI_COMMIT);
    EXPECT_EQ(reads, tickReads());
    EXPECT_EQ(opener(b) + "COMMIT:", written());
}

TEST_F(Cycle, TheErrorRecordCarriesCodeReturnCodeAndMessage) {
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) {
        block->errorCode = -1;
        block->driverReturnCode = 942;
        strcpy(block->errorText, "ORA-00942: table or view does not exist");
    });
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + opener(b) + "\r\n Error -1 " + "(rc 942)" + " : " +
                  "ORA-00942: table or view does not exist",
              written());
}

TEST_F(Cycle, AnErrorWithoutReturnCodeOrMessageEndsAfterTheCode) {
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) { block->errorCode = 5; });
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + opener(b) + "\r\n Error 5 ", written());
}

TEST_F(Cycle, AMessageWithoutItsNulIsWrittenWithinTheField) {
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) {
        block->errorCode = 1;
        memset(block->errorText, 'M', sizeof block->errorText);
    });
    call(b, DBI_COMMIT);
    EXPECT_EQ(opener(b) + "COMMIT: (0 MilliSeconds)" + opener(b) + "\r\n Error 1 " + " : " + std::string(255, 'M'),
              written());
}

TEST_F(Cycle, ARequestWithoutDescriptionWritesNothingAndIsNotTimed) {
    DbiCallBlock* b = started();
    int reads = tickReads();
    call(b, 10);  // DBI_INDEX_INFO has a name but no description
    EXPECT_EQ("", written());
    EXPECT_EQ(reads, tickReads());
    EXPECT_EQ(10, forwarded().back());
}

// With names on, an undescribed request shows only its name, right behind
// whatever was written last; a code without a name shows "()".
struct NameCase {
    int32_t code;
    const char* shown;
};
class UndescribedNames : public Cycle, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UndescribedNames, ShowOnlyTheName) {
    setProfile("ShowDBINames", 1);
    DbiCallBlock* b = started();
    int reads = tickReads();
    call(b, GetParam().code);
    EXPECT_EQ(GetParam().shown, written());
    EXPECT_EQ(reads, tickReads());
    EXPECT_EQ(GetParam().code, forwarded().back());
}

INSTANTIATE_TEST_SUITE_P(Codes, UndescribedNames,
                         ::testing::Values(NameCase{10, "(DBI_INDEX_INFO)"}, NameCase{18, "()"}, NameCase{0, "()"},
                                           NameCase{-1, "()"}, NameCase{272, "()"}, NameCase{265, "()"},
                                           NameCase{81, "(DBI_SUPPORT_CLUSTERED_IDX )"},
                                           NameCase{271, "(DBI_ADJ_LOCAL_DB)"}));

TEST_F(Cycle, LevelDependentRequestsAreRecordedOnlyAtTheirLevel) {
    for (int level = 0; level < 8; ++level) {
        setProfile("LEVEL", level);
        DbiCallBlock* b = started();
        call(b, 49);  // DBI_DATE_STRING: level bit 4
        std::string dateString = written();
        size_t mark = traceSize();
        call(b, 53);  // DBI_GET_SELECT_ITEMS: level bit 2, and its columns line
        std::string items = traceFrom(mark);
        EXPECT_EQ((level & 4) ? opener(b) + "DATE_STRING: (0 MilliSeconds)" : "", dateString) << level;
        EXPECT_EQ(((level & 2) ? opener(b) + "GET NUMBER OF COLUMNS SELECTED: (0 MilliSeconds)" : "") + opener(b) +
                      "^ 0 Columns ",
                  items)
            << level;
    }
}

TEST_F(Cycle, ResultRecordsThatRunAfterAFailedRequest) {
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) {
        block->errorCode = 7;
        block->resultValue = 12;
    });
    call(b, DBI_GET_AFFECTED_ROWS);
    EXPECT_EQ(opener(b) + "GET AFFECTED ROWS: (0 MilliSeconds)" + opener(b) + "\r\n Error 7 " + opener(b) +
                  "^ 12 Rows Affected ",
              written());
}

// A driver that fails a request has no reason to write resultValue or the
// bind array: they still hold what an earlier request left there, here a
// number and an array that is not one. The records that would read through
// them write only what needs no pointer; what runs without tracing runs
// traced too.
TEST_F(Cycle, AfterAFailureNothingIsReadThroughWhatTheDriverLeft) {
    DbiCallBlock* b = started();
    DbiSyntaxRef ref = {};
    b->requestText = &ref;
    b->resultValue = 1;  // a row count an earlier request left
    b->bindArray = reinterpret_cast<DbiBindColumn*>(16);
    b->bindCount = 3;
    onRequest([](DbiCallBlock* block) {
        block->errorCode = -1;
        strcpy(block->errorText, "no");
    });
    call(b, DBI_READ_BLOB);
    call(b, DBI_OUTERJOIN_SYNTAX);
    b->requestText = nullptr;
    call(b, DBI_GET_SELECT_INFO);
    const std::string error = opener(b) + "\r\n Error -1  : no";
    EXPECT_EQ(opener(b) + "BLOB READ: COLUMN= TABLE= CLAUSE= (0 MilliSeconds)" + error + opener(b) +
                  "OUTERJOIN_SYNTAX: (0 MilliSeconds)" + error + opener(b) + " SYNTAX=" + opener(b) +
                  "DESCRIBE SELECT: (0 MilliSeconds)" + error + opener(b) + "3 Bind Columns",
              written());
    EXPECT_EQ(0, b->errorCode + 1);  // the driver's outcome reached the caller
}

// The last error is the caller's when the real driver starts, also on the
// request that starts the session, and the real driver's when the request
// returns, whatever the trace wrote in between.
TEST_F(Cycle, TheLastErrorIsTheCallersForTheDriverAndTheDriversForTheCaller) {
    DWORD seenByDriver = 0;
    onRequest([&](DbiCallBlock* block) {
        seenByDriver = GetLastError();
        SetLastError(block->command == DBI_CONNECT ? 2989 : 31);
    });
    DbiCallBlock* b = newBlock();
    for (int32_t command : {DBI_CONNECT, DBI_COMMIT, DBI_GET_AFFECTED_ROWS, DBI_SHUTDOWN_INTERFACE}) {
        SetLastError(1000 + (DWORD)command);
        call(b, command);
        EXPECT_EQ(1000 + (DWORD)command, seenByDriver) << command;
        EXPECT_EQ(command == DBI_CONNECT ? 2989u : 31u, GetLastError()) << command;
    }
}

TEST_F(Cycle, RowsAffectedAndColumnsLines) {
    DbiCallBlock* b = started();
    LONG outstanding = jkTestOutstanding();
    onRequest([](DbiCallBlock* block) { block->resultValue = block->command == DBI_GET_AFFECTED_ROWS ? -3 : 4; });
    call(b, DBI_GET_AFFECTED_ROWS);
    call(b, DBI_GET_SELECT_ITEMS);
    EXPECT_EQ(opener(b) + "GET AFFECTED ROWS: (0 MilliSeconds)" + opener(b) + "^ -3 Rows Affected " + opener(b) +
                  "GET NUMBER OF COLUMNS SELECTED: (0 MilliSeconds)" + opener(b) + "^ 4 Columns ",
              written());
    EXPECT_EQ(outstanding, jkTestOutstanding());  // the line buffers went back
}

TEST_F(Cycle, CountLinesWithoutHeapMemoryAreStillWritten) {
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) { block->resultValue = 9; });
    planFaults(FaultMode::kFromThereOn, 1, "heap");
    call(b, DBI_GET_AFFECTED_ROWS);
    clearFaults();
    EXPECT_EQ(opener(b) + "GET AFFECTED ROWS: (0 MilliSeconds)" + opener(b) + "^ 9 Rows Affected ", written());
}

TEST_F(Cycle, UniqueKeyResultAlsoAfterAFailure) {
    DbiCallBlock* b = started();
    for (int32_t found : {0, 1}) {
        size_t mark = traceSize();
        onRequest([found](DbiCallBlock* block) {
            block->errorCode = 3;
            block->resultValue = found;
        });
        call(b, DBI_UNIQUE_KEY);
        std::string text = traceFrom(mark);
        std::string end =
            opener(b) + "\r\n Error 3 " + opener(b) + (found ? "YES, unique key found" : "NO, unique key not found");
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(end, text.substr(text.size() - end.size()));
    }
}

TEST_F(Cycle, OuterJoinSyntaxFromTheRecordOrTheResult) {
    DbiCallBlock* b = started();
    DbiSyntaxRef ref = {};
    char own[] = "LEFT OUTER JOIN";
    static char result[] = "(+)";
    b->requestText = &ref;
    onRequest([](DbiCallBlock* block) { block->resultValue = (int32_t)(uintptr_t)result; });
    ref.syntax = own;
    call(b, DBI_OUTERJOIN_SYNTAX);
    ref.syntax = nullptr;
    call(b, DBI_OUTERJOIN_SYNTAX);
    onRequest([](DbiCallBlock* block) { block->resultValue = 0; });
    call(b, DBI_OUTERJOIN_SYNTAX);
    b->requestText = nullptr;
    call(b, DBI_OUTERJOIN_SYNTAX);
    std::string record = opener(b) + "OUTERJOIN_SYNTAX: (0 MilliSeconds)";
    EXPECT_EQ(record + opener(b) + " SYNTAX=LEFT OUTER JOIN" + record + opener(b) + " SYNTAX=(+)" + record + opener(b) +
                  " SYNTAX=" + record,
              written());
}

TEST_F(Cycle, BlobReadLengthOnlyWhenTheResultPointsToIt) {
    DbiCallBlock* b = started();
    static int32_t length = 77;
    call(b, DBI_READ_BLOB);
    size_t mark = traceSize();
    onRequest([](DbiCallBlock* block) { block->resultValue = (int32_t)(uintptr_t)&length; });
    call(b, DBI_READ_BLOB);
    std::string first = written().substr(0, mark - mark_);
    EXPECT_EQ(" (0 MilliSeconds)", first.substr(first.size() - 17));
    std::string second = traceFrom(mark);
    EXPECT_EQ(" (0 MilliSeconds) LENGTH=77", second.substr(second.size() - 27));
}

// A failed request answers no address: resultValue still holds the number
// an earlier request left there, and nothing is read through it.
TEST_F(Cycle, AfterAFailureNothingIsReadThroughResultValue) {
    DbiCallBlock* b = started();
    DbiSyntaxRef ref = {};
    onRequest([](DbiCallBlock* block) { block->errorCode = -1; });
    const std::string error = opener(b) + "\r\n Error -1 ";
    b->resultValue = 3;  // a row count
    call(b, DBI_READ_BLOB);
    EXPECT_EQ(error, written().substr(written().size() - error.size()));
    b->requestText = &ref;
    b->resultValue = 7;
    size_t mark = traceSize();
    call(b, DBI_OUTERJOIN_SYNTAX);
    EXPECT_EQ(opener(b) + "OUTERJOIN_SYNTAX: (0 MilliSeconds)" + error + opener(b) + " SYNTAX=", traceFrom(mark));
}

// The caller finds in GetLastError() what the real driver left there, or
// its own value when the driver left it alone; the trace's file calls leave
// nothing behind, the session's start and end included.
TEST_F(Cycle, TheThreadsLastErrorIsTheRealDriversOrTheCallers) {
    DbiCallBlock* b = newBlock();
    SetLastError(1234);
    call(b, DBI_PREPARE);  // the start: profile, trace file, the driver's module
    const DWORD afterStart = GetLastError();
    EXPECT_EQ(1234u, afterStart);
    DWORD seen = 0;
    onRequest([&](DbiCallBlock*) {
        seen = GetLastError();
        SetLastError(ERROR_NO_DATA);
    });
    SetLastError(4321);
    call(b, DBI_COMMIT);
    const DWORD afterCommit = GetLastError();
    EXPECT_EQ(4321u, seen);
    EXPECT_EQ(DWORD(ERROR_NO_DATA), afterCommit);
    onRequest(nullptr);
    SetLastError(555);
    call(b, DBI_SHUTDOWN_INTERFACE);
    const DWORD afterShutdown = GetLastError();
    EXPECT_EQ(555u, afterShutdown);
}

TEST_F(Cycle, DebugMessages) {
    DbiCallBlock* b = started();
    call(b, DBI_DEBUG_MESSAGE);
    char message[] = "checkpoint reached";
    b->requestData = message;
    call(b, DBI_DEBUG_MESSAGE);
    EXPECT_EQ(" (0 MilliSeconds)" + opener(b) + "checkpoint reached (0 MilliSeconds)", written());
}

TEST_F(Cycle, BindValuesWithoutShowBindingsAreTimedButNotRecorded) {
    setProfile("ShowBindings", 0);
    DbiCallBlock* b = started();
    call(b, DBI_BIND_FOR_INPUT_PARMS);
    EXPECT_EQ(" (0 MilliSeconds)", written());
}

TEST_F(Cycle, FetchWithoutValueLevelWritesOnlyTheRecordTimeAndError) {
    setProfile("LEVEL", 2);
    DbiCallBlock* b = started();
    onRequest([](DbiCallBlock* block) { block->errorCode = 100; });
    call(b, DBI_FETCHNEXT);
    EXPECT_EQ(opener(b) + "FETCH NEXT: (0 MilliSeconds)" + opener(b) + "\r\n Error 100 ", written());
}

TEST_F(Cycle, ShutdownEndsTheSessionAfterForwarding) {
    DbiCallBlock* b = started();
    bool sessionDuringCall = false;
    onRequest([&](DbiCallBlock* block) { sessionDuringCall = block->driverSlot != nullptr; });
    call(b, DBI_SHUTDOWN_INTERFACE);
    EXPECT_TRUE(sessionDuringCall);
    EXPECT_EQ(nullptr, b->driverSlot);
    EXPECT_EQ(opener(b) + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)", written());
    EXPECT_EQ(0, jkTestOutstanding());
    EXPECT_TRUE(DeleteFileA(tracePath().c_str()));
}

TEST_F(Cycle, TheDispatcherAlwaysReturnsZeroAndTheDriversResultIsNotPassedOn) {
    DbiCallBlock* b = started();
    scriptSetHandler([](DbiCallBlock*, void*) -> int32_t { return 1234; }, nullptr);
    EXPECT_EQ(0, call(b, DBI_COMMIT));
    EXPECT_EQ(0, b->errorCode);
}

}  // namespace
