// A representative traced session, laid out step by step on one call block:
// connect, a prepare with bound values, describe, fetches of every value
// type, bind columns and bound values, rows affected, the columns line, a
// long statement, a procedure call, a failed commit and the shutdown. The
// scripted driver's answers belong to the script too, so that a run can be
// repeated exactly (same block, same texts) and its outcome compared.
#pragma once

#include <string>
#include <vector>

#include "tracedriver/tests/records_fixture.h"

// Builds every record of the session once in the constructor and then lends the records to a call
// block one step at a time. A run goes through the steps from 0 to steps() - 1: layOut() fills the
// block's request fields and its command, and answer(), which goes by that command, supplies the
// driver's side. The block receives pointers into this object, so the object must outlive each use
// of the block.
class SessionScript {
public:
    // What the application sees of one request once the call returned.
    struct Outcome {
        int32_t errorCode;
        int32_t driverReturnCode;
        int32_t resultValue;
        std::string errorText;
        bool operator==(const Outcome& o) const {
            return errorCode == o.errorCode && driverReturnCode == o.driverReturnCode && resultValue == o.resultValue &&
                   errorText == o.errorText;
        }
    };

    // The DBMS parameters as given, masked, and as the mask alone.
    static const char* parameters() { return "ConnectString='DSN=Sales;UID=ann;PWD=s3cret',Timeout=5"; }
    // The mask has eight asterisks where the password has six characters, so this text is two
    // characters longer than parameters().
    static const char* maskedParameters() { return "ConnectString='DSN=Sales;UID=ann;PWD=********',Timeout=5"; }

    SessionScript();
    // The records hold addresses of this object's own members, such as charValue_, so a copy's
    // records would still point into the original.
    SessionScript(const SessionScript&) = delete;
    SessionScript& operator=(const SessionScript&) = delete;

    size_t steps() const { return commands_.size(); }
    // The step is not checked: it must be below steps(), which is 12 here.
    int32_t command(size_t step) const { return commands_[step]; }
    // Clears the block's request fields and lays out those of the step; the
    // error fields and resultValue keep what the previous step left there,
    // as the runtime leaves them (the driver clears its error fields itself).
    void layOut(DbiCallBlock* block, size_t step);
    // The scripted driver's answer to a request of the script.
    void answer(DbiCallBlock* block);

private:
    std::vector<int32_t> commands_;

    // Texts and values the records point to.
    char userId_[8] = "ann";
    char database_[8] = "sales";
    char logId_[8] = "ann";
    char lock_[8] = "RC";
    std::string parameters_;
    char server_[8] = "db1";
    std::string statement_;
    std::string longStatement_;
    char vcharValue_[8] = "ann";
    double floatValue_ = 2.5;
    std::string decimalValue_;
    std::unique_ptr<TestList> parmList_;

    // Sized once in the constructor. Growing it later could move the records and leave the
    // pointers in columnList_ dangling.
    std::vector<DbiColumnDesc> columns_;
    std::unique_ptr<TestList> columnList_;
    char charValue_[8] = "abc";
    int32_t longValue_ = -7;
    // Above the largest signed 32-bit value: formatted as signed it would come out as -294967296,
    // so a mix-up of the types shows.
    uint32_t ulongValue_ = 4000000000u;
    int16_t intValue_ = -12;
    // Above 32767 for the same reason: read as a signed 16-bit value it would be -536.
    uint16_t uintValue_ = 65000;
    DbiDateTime dateValue_ = {};
    int32_t nullIndicator_ = DBI_INDICATOR_NULL;
    int32_t badIndicator_ = DBI_INDICATOR_BAD_CONVERSION;
    int32_t presentIndicator_ = 0;

    std::vector<DbiBindColumn> bindColumns_;
    std::vector<DbiProcArg> arguments_;
    std::unique_ptr<TestList> argumentList_;
    char procedure_[16] = "sp_orders";
    std::vector<InputParm> ownedParms_;
};

inline SessionScript::SessionScript()
    : commands_{DBI_CONNECT,     DBI_PREPARE_WITHPARM,  DBI_DESCRIBE,         DBI_FETCHNEXT, DBI_GET_SELECT_INFO,
                DBI_RTFETCHNEXT, DBI_GET_AFFECTED_ROWS, DBI_GET_SELECT_ITEMS, DBI_PREPARE,   DBI_RPC_EXECUTE,
                DBI_COMMIT,      DBI_SHUTDOWN_INTERFACE},
      parameters_(parameters()),
      statement_("SELECT name, qty FROM orders WHERE owner = :who AND qty > :min"),
      longStatement_("SELECT " + std::string(6000, 'c') + " FROM wide"),
      decimalValue_(DBI_DECIMAL_SIZE, '\0') {
    rtTestMakeDecimal(&decimalValue_[0], 1234, 2);
    // Room for all five, so no element is moved while the others are added. The pointers from
    // get() are collected only after the last one is in.
    ownedParms_.reserve(5);
    // The size 3 counts the characters of "ann" without the terminating NUL.
    ownedParms_.emplace_back(DBI_TYPE_VCHAR, "who", vcharValue_, 3);
    ownedParms_.emplace_back(DBI_TYPE_FLOAT, "min", &floatValue_, 8);
    ownedParms_.emplace_back(DBI_TYPE_DECIMAL, "price", &decimalValue_[0], 16);
    // A parameter without a value: null pointer and size 0.
    ownedParms_.emplace_back(DBI_TYPE_VCHAR, "none", nullptr, 0, -1);
    ownedParms_.emplace_back(DBI_TYPE_VCHAR, std::string(300, 'i'), vcharValue_, 3);  // beyond the fixed line
    std::vector<void*> parmItems;
    for (InputParm& p : ownedParms_) parmItems.push_back(p.get());
    parmList_.reset(new TestList(parmItems));

    dateValue_ = march15();
    struct ColumnValue {
        const char* name;
        int32_t type;
        void* value;
        int32_t* indicator;
    };
    // Several rows share one variable: c_long, c_long2, c_null and c_bad all point to longValue_,
    // so the last two differ from c_long only by their indicator. A null indicator pointer is a
    // case of its own beside an indicator holding 0, and the last row has no name at all.
    const ColumnValue values[] = {
        {"c_char", DBI_TYPE_CHAR, charValue_, &presentIndicator_},
        {"c_vchar", DBI_TYPE_VCHAR, charValue_, nullptr},
        {"c_long_string", DBI_TYPE_LONGSTRING, charValue_, nullptr},
        {"c_decimal", DBI_TYPE_DECIMAL, &decimalValue_[0], nullptr},
        {"c_long", DBI_TYPE_LONG, &longValue_, nullptr},
        {"c_long2", DBI_TYPE_LONG2, &longValue_, nullptr},
        {"c_ulong", DBI_TYPE_ULONG, &ulongValue_, nullptr},
        {"c_int", DBI_TYPE_INT, &intValue_, nullptr},
        {"c_uint", DBI_TYPE_UINT, &uintValue_, nullptr},
        {"c_date", DBI_TYPE_DATE, &dateValue_, nullptr},
        {"c_time", DBI_TYPE_TIME, &dateValue_, nullptr},
        {"c_datetime", DBI_TYPE_DATETIME, &dateValue_, nullptr},
        {"c_float", DBI_TYPE_FLOAT, &floatValue_, nullptr},
        {"c_blob", DBI_TYPE_BLOB, charValue_, nullptr},
        {"c_null", DBI_TYPE_LONG, &longValue_, &nullIndicator_},
        {"c_bad", DBI_TYPE_LONG, &longValue_, &badIndicator_},
        {nullptr, DBI_TYPE_VCHAR, charValue_, nullptr},
    };
    // Both vectors get their final size, 17, before any address is taken in the loop below.
    columns_.resize(sizeof values / sizeof values[0]);
    bindColumns_.resize(columns_.size());
    std::vector<void*> columnItems;
    for (size_t i = 0; i < columns_.size(); ++i) {
        DbiColumnDesc& c = columns_[i];
        memset(&c, 0, sizeof c);
        c.name = const_cast<char*>(values[i].name);
        c.objectId = (int32_t)i;
        c.dsnType = const_cast<char*>("varchar2");
        // Lengths and type numbers follow the index, so each column can be told apart: c_char gets
        // 10 and 100, the unnamed last one 26 and 116.
        c.length = 10 + (int32_t)i;
        c.dbmsType = 100 + (uint32_t)i;
        c.valueType = values[i].type;
        c.columnType = 3;
        c.scale = 2;
        c.precision = 12;
        c.value = values[i].value;
        c.indicator = values[i].indicator;
        columnItems.push_back(&c);
        DbiBindColumn& b = bindColumns_[i];
        memset(&b, 0, sizeof b);
        // The same address as in the column record, so both kinds of fetch deliver the same
        // values.
        b.value = values[i].value;
        b.indicator = values[i].indicator;
        b.length = c.length;
        b.valueType = values[i].type;
    }
    columnList_.reset(new TestList(columnItems));

    arguments_.resize(3);
    for (size_t i = 0; i < arguments_.size(); ++i) {
        memset(&arguments_[i], 0, sizeof arguments_[i]);
        // The three arguments come out as a LONG by value, a VCHAR array by reference and a single
        // DATETIME by reference.
        arguments_[i].valueType = (int32_t)(i == 0 ? DBI_TYPE_LONG : i == 1 ? DBI_TYPE_VCHAR : DBI_TYPE_DATETIME);
        arguments_[i].isArray = (int16_t)(i == 1);
        arguments_[i].byReference = (int16_t)(i != 0);
    }
    argumentList_.reset(new TestList({&arguments_[0], &arguments_[1], &arguments_[2]}));
}

inline void SessionScript::layOut(DbiCallBlock* b, size_t step) {
    // Without this clearing a pointer from an earlier step would stay: the prepare after the
    // connect would still carry the user and server names.
    b->logId = b->serverName = b->databaseName = b->userId = b->lockValue = b->dbParm = nullptr;
    b->requestText = b->requestData = nullptr;
    b->columnName = b->tableName = b->ownerName = nullptr;
    b->selectColumns = nullptr;
    b->bindCount = 0;
    b->bindArray = nullptr;
    switch (commands_[step]) {
        case DBI_CONNECT:
            b->userId = userId_;
            b->databaseName = database_;
            b->logId = logId_;
            b->lockValue = lock_;
            b->dbParm = &parameters_[0];
            b->serverName = server_;
            break;
        case DBI_PREPARE_WITHPARM:
            // The block gets the string's own buffer, not a copy, so the text must keep its size
            // while the block is in use.
            b->requestText = &statement_[0];
            b->requestData = parmList_->get();
            break;
        case DBI_DESCRIBE:
        // Describe and fetch hand over the same list, values included.
        case DBI_FETCHNEXT: b->selectColumns = columnList_->get(); break;
        case DBI_GET_SELECT_INFO:
        case DBI_RTFETCHNEXT:
            b->bindCount = (int32_t)bindColumns_.size();
            b->bindArray = bindColumns_.data();
            break;
        case DBI_PREPARE: b->requestText = &longStatement_[0]; break;
        case DBI_RPC_EXECUTE:
            b->columnName = procedure_;
            b->requestData = argumentList_->get();
            break;
        default: break;
    }
    b->command = commands_[step];
}

inline void SessionScript::answer(DbiCallBlock* b) {
    switch (b->command) {
        case DBI_GET_AFFECTED_ROWS: b->resultValue = 42; break;
        // Follows the table in the constructor: 17 columns now, and a row added there changes this
        // answer too.
        case DBI_GET_SELECT_ITEMS: b->resultValue = (int32_t)columns_.size(); break;
        case DBI_COMMIT:
            // The only step that is answered with an error; the other requests leave the error
            // fields untouched here.
            b->errorCode = -1;
            b->driverReturnCode = 942;
            strcpy(b->errorText, "E942: table or view does not exist");
            break;
        default: break;
    }
}
