// The request record is in the trace file before the real driver runs: the
// scripted driver reads the file from inside its entry and finds the whole
// record there, for every kind of request record, also when the heap has no
// memory to collect the texts in. So a trace still shows the request that
// brought a process down.
#include "tracedriver/tests/records_fixture.h"

namespace {

// Records for every kind of request, laid out by request code.
class Requests {
public:
    Requests()
        : statement_("UPDATE orders SET qty = qty + 1"),
          longStatement_("SELECT " + std::string(70000, 's') + " FROM t"),
          parameters_("UID=ann;PWD=s3cret"),
          parm_(DBI_TYPE_VCHAR, "who", who_, 3),
          parms_({parm_.get()}),
          table_("orders", "sales"),
          arguments_({&argument_}) {
        memset(&dialog_, 0, sizeof dialog_);
        dialog_.dbms = dbms_;
        dialog_.userId = who_;
        dialog_.dbParm = &parameters_[0];
        name_.name = column_;
        syntax_ = {};
        memset(&argument_, 0, sizeof argument_);
        argument_.valueType = DBI_TYPE_LONG;
        argument_.byReference = 1;
    }

    void layOut(DbiCallBlock* b, int32_t command, bool longText) {
        b->requestText = b->requestData = nullptr;
        b->userId = b->databaseName = b->dbParm = b->ownerName = b->columnName = b->tableName = nullptr;
        switch (command) {
            case DBI_CONNECT:
                b->userId = who_;
                b->databaseName = database_;
                b->dbParm = &parameters_[0];
                break;
            case DBI_TABLE_INFO:
            case DBI_COLUMNS_INFO:
            case DBI_COMPLETE_TABLE_INFO:
            case DBI_UNIQUE_KEY:
                b->requestText = table_.get()->tableName;
                b->ownerName = owner_;
                b->userId = who_;
                break;
            case DBI_COLUMN_INFO: b->requestData = &name_; break;
            case DBI_DIALOG_CONNECT: b->requestData = &dialog_; break;
            case DBI_CHECK_TABLE:
                b->requestText = &name_;
                b->requestData = table_.get();
                break;
            case DBI_READ_BLOB:
            case DBI_WRITE_BLOB:
                b->columnName = column_;
                b->tableName = owner_;
                b->requestText = &statement_[0];
                b->requestData = &blobLength_;
                break;
            case DBI_PREPARE_WITHPARM:
            case DBI_BIND_FOR_INPUT_PARMS:
                b->requestText = &statement_[0];
                b->requestData = parms_.get();
                break;
            case DBI_DEBUG_MESSAGE: b->requestData = message_; break;
            case DBI_RPC_EXECUTE:
                b->columnName = column_;
                b->requestData = arguments_.get();
                break;
            case DBI_OUTERJOIN_SYNTAX: b->requestText = &syntax_; break;
            default: b->requestText = longText ? &longStatement_[0] : &statement_[0]; break;
        }
    }

private:
    std::string statement_;
    std::string longStatement_;
    std::string parameters_;
    char who_[8] = "ann";
    char database_[8] = "sales";
    char owner_[8] = "sales";
    char column_[8] = "notes";
    char dbms_[16] = "TRACE SCRIPT";
    char message_[16] = "checkpoint";
    int32_t blobLength_ = 512;
    InputParm parm_;
    TestList parms_;
    TableOwner table_;
    DbiConnectParms dialog_;
    DbiNameRef name_;
    DbiSyntaxRef syntax_;
    DbiProcArg argument_;
    TestList arguments_;
};

struct BeforeCallCase {
    int32_t command;
    bool longText;  // a statement far beyond what the session first collects in
};

class BeforeCall : public RecordTest, public ::testing::WithParamInterface<BeforeCallCase> {
protected:
    // The trace from mark at the moment the real driver ran, and after.
    void traced(DbiCallBlock* b, int32_t command, size_t mark, std::string& atCall, std::string& after) {
        atCall.clear();
        onRequest([&](DbiCallBlock*) { atCall = traceFrom(mark); });
        call(b, command);
        onRequest(nullptr);
        after = traceFrom(mark);
    }
    Requests requests_;
};

TEST_P(BeforeCall, TheWholeRequestRecordIsInTheFileWhenTheDriverRuns) {
    RecordSettings settings;
    settings.level = 7;
    settings.timing = 1;
    settings.showDbiNames = 1;
    DbiCallBlock* b = openBlock(settings);
    const int32_t command = GetParam().command;
    std::string withMemory;
    for (bool heapEmpty : {false, true}) {
        SCOPED_TRACE(heapEmpty ? "no heap memory" : "heap memory");
        requests_.layOut(b, command, GetParam().longText);
        const size_t mark = traceSize();
        if (heapEmpty) planFaults(FaultMode::kFromThereOn, 1, "heap");
        const size_t forwardedBefore = forwarded().size();
        std::string atCall, after;
        traced(b, command, mark, atCall, after);
        clearFaults();
        ASSERT_EQ(forwardedBefore + 1, forwarded().size());
        // The record, its tag first, was all there; what came after the
        // call begins with the time the call took.
        ASSERT_EQ(0u, atCall.find(opener(b)));
        ASSERT_EQ(0u, after.find(atCall));
        EXPECT_EQ(" (0 MilliSeconds)", after.substr(atCall.size(), 17));
        if (!heapEmpty) {
            withMemory = atCall;
        } else {
            // The same bytes, written piece by piece; only the parameters
            // are all mask without memory for their masked copy.
            std::string expected = withMemory;
            const std::string masked = "UID=ann;PWD=********";
            if (expected.find(masked) != std::string::npos)
                expected.replace(expected.find(masked), masked.size(), "********");
            EXPECT_EQ(expected, atCall);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RequestRecords, BeforeCall,
    ::testing::Values(BeforeCallCase{DBI_COMPILE, false}, BeforeCallCase{DBI_CONNECT, false},
                      BeforeCallCase{DBI_TABLE_INFO, false}, BeforeCallCase{DBI_COLUMNS_INFO, false},
                      BeforeCallCase{DBI_PREPARE, false}, BeforeCallCase{DBI_PREPARE, true},
                      BeforeCallCase{DBI_UNIQUE_KEY, false}, BeforeCallCase{DBI_COLUMN_INFO, false},
                      BeforeCallCase{DBI_DIALOG_CONNECT, false}, BeforeCallCase{DBI_COMPLETE_TABLE_INFO, false},
                      BeforeCallCase{DBI_PROC_PREPARE, false}, BeforeCallCase{DBI_PARSE, false},
                      BeforeCallCase{DBI_RUNTIME_EXECUTE, true}, BeforeCallCase{DBI_CHECK_TABLE, false},
                      BeforeCallCase{DBI_READ_BLOB, false}, BeforeCallCase{DBI_WRITE_BLOB, false},
                      BeforeCallCase{DBI_PREPARE_WITHPARM, false}, BeforeCallCase{DBI_DEBUG_MESSAGE, false},
                      BeforeCallCase{DBI_PREPARE_FOR_INPUT_PARMS, false},
                      BeforeCallCase{DBI_BIND_FOR_INPUT_PARMS, false}, BeforeCallCase{DBI_RPC_EXECUTE, false},
                      // The default record, with and without a result record to follow.
                      BeforeCallCase{DBI_COMMIT, false}, BeforeCallCase{DBI_GET_AFFECTED_ROWS, false},
                      BeforeCallCase{DBI_OUTERJOIN_SYNTAX, false}),
    [](const ::testing::TestParamInfo<BeforeCallCase>& info) {
        return "Code" + std::to_string(info.param.command) + (info.param.longText ? "Long" : "");
    });

// The request that starts a session: its banner and its record.
TEST_F(BeforeCall, TheFirstRequestOfASessionFindsBannerAndRecord) {
    DbiCallBlock* b = newBlock();
    requests_.layOut(b, DBI_CONNECT, false);
    std::string atCall, after;
    traced(b, DBI_CONNECT, 0, atCall, after);
    EXPECT_EQ(0u, atCall.find(banner() + opener(b) + "CONNECT TO TRACE SCRIPT:"));
    EXPECT_NE(std::string::npos, atCall.find("DBPARM=UID=ann;PWD=********"));
    ASSERT_EQ(0u, after.find(atCall));
    EXPECT_EQ(" (0 MilliSeconds)", after.substr(atCall.size()));
}

}  // namespace
