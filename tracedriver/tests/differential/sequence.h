// The request sequence of the differential test: seeded, side-independent
// descriptions of requests as an application sends them to the ODBC driver
// (every request the driver answers and some it does not, with valid and
// invalid arguments), in flows that reach the driver's states (a select
// described, executed and fetched to its end, fetched into bound buffers,
// values bound to parameters) and single requests out of any order. The
// test lays out each description twice, once on each connection.
#pragma once
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "testbed/support/rng.h"

// A text field of the caller's: null, or a NUL-terminated text.
struct Text {
    bool null = true;
    std::string text;
};
inline Text textOf(const std::string& s) { return Text{false, s}; }

// One input value (DbiInputParm) or procedure argument (DbiProcArg).
struct ValueSpec {
    std::string id;
    int32_t type = 0;
    int32_t nullFlag = 0;
    int32_t length = 0;
    bool hasValue = true;
    std::string bytes;  // the value's form
    int16_t byReference = 0;
};

// One of the caller's bind entries of BIND SELECT BUFFER.
struct BindSpec {
    int32_t type = 0;
    int32_t length = 0;
    bool hasValue = true;
    bool hasIndicator = true;
};

// The block's fields a request carries as input; the others are what the
// caller's mode leaves there.
enum InputField : unsigned {
    kInRequestText = 1,
    kInRequestData = 2,
    kInColumnName = 4,
    kInTableName = 8,
    kInOwnerName = 16,
    kInBinds = 32,
    kInDbParm = 64,
};

enum class TextKind { Plain, NameRef, SyntaxRef };
enum class DataKind { Plain, Values, Arguments, Blob, ConnectParms, NameRef, TableOwner };

// What the DBMS parameters of a connect are: the connection's own connect
// string, or one of kBadParameters.
const int kOwnConnectString = -1;
extern const char* const kBadParameters[];
extern const int kBadParameterCount;

struct RequestSpec {
    int32_t command = 0;
    unsigned inputs = 0;

    TextKind textKind = TextKind::Plain;
    Text requestText;         // the text, or the name / syntax of the record
    bool textRecord = false;  // NameRef / SyntaxRef: the record is there

    DataKind dataKind = DataKind::Plain;
    Text dataText;                  // Plain and NameRef
    bool dataRecord = false;        // the record (list, blob, parms, ref, table) is there
    std::vector<ValueSpec> values;  // Values and Arguments
    std::string blob;               // Blob: the bytes behind the int32 length
    int32_t blobLength = 0;
    int dbParm = kOwnConnectString;  // ConnectParms and DBI_CONNECT
    bool dbParmNull = false;
    int dbmsKind = 0;          // ConnectParms: 0 null, 1 empty, 2 the connection's own DBMS value
    Text parmsTexts[5];        // ConnectParms: serverName, logId, database, userId, lock
    std::string tableName258;  // TableOwner: the inline table name (up to 258 bytes)
    std::string ownerInline;   // TableOwner: the inline owner

    Text columnName, tableName, ownerName;

    bool bindArrayNull = false;
    int32_t bindCount = 0;
    std::vector<BindSpec> binds;  // as many entries as the array has
};

// The request's code and arguments on one line, for reports.
std::string describe(const RequestSpec& r);
// The name of a request code ("READ BLOB" for 120), or "code N".
std::string requestName(int32_t command);

// The codes the ODBC driver answers, and those it does not that the test sends.
extern const int32_t kAnsweredCodes[];
extern const int kAnsweredCodeCount;

class Sequence {
public:
    explicit Sequence(uint64_t seed);

    // The first requests of a round: connect, then the schema and its rows.
    std::vector<RequestSpec> prologue();
    // The next request; connected tells whether the connection is open now.
    RequestSpec next(bool connected);
    // The last request of a round.
    static RequestSpec shutdown();
    Rng& rng() { return rng_; }

private:
    Text someText(size_t maxLength);
    Text maybeText(size_t maxLength, uint32_t nullPercent = 10);
    std::string name();
    ValueSpec value(int number, int32_t type);
    std::vector<ValueSpec> values(size_t count, bool arguments);
    std::vector<BindSpec> binds(int32_t count);
    RequestSpec connect();
    RequestSpec dialogConnect();
    RequestSpec prepare(int32_t code, const std::string& text);
    RequestSpec plain(int32_t code);
    RequestSpec catalog(int32_t code);
    RequestSpec checkTable();
    RequestSpec blobRead();
    RequestSpec blobWrite();
    RequestSpec procedureCall();
    RequestSpec bindSelectBuffer(int columns);
    RequestSpec unanswered();
    RequestSpec any();
    void planSelect();
    void planBoundSelect();
    void planParameters();
    void planStatement();

    Rng rng_;
    std::deque<RequestSpec> plan_;
};
