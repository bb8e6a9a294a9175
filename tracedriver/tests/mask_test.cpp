// Passwords in the DBMS parameters of the connection records: the value of
// every PWD or PASSWORD key is written as ********, with everything else of
// the item as it was; parameters without a password are written unchanged;
// the block's own text is never touched; without memory for the masked copy
// the whole value is masked rather than written in the clear.
#include "tracedriver/tests/records_fixture.h"

namespace {

struct MaskCase {
    const char* parameters;
    const char* written;
};

const MaskCase kMaskCases[] = {
    // Keys at the start, after ; , blank and quotes, also inside quoted text.
    {"ConnectString='DSN=Sales;UID=ann;PWD=s3cret',Timeout=5",
     "ConnectString='DSN=Sales;UID=ann;PWD=********',Timeout=5"},
    {"password=x y;Port=1", "password=********;Port=1"},
    {"PWD=s3cret", "PWD=********"},
    {"UID=ann PWD=s3cret", "UID=ann PWD=********"},
    {"Timeout=5,Password=s3cret,Async=1", "Timeout=5,Password=********,Async=1"},
    {"ConnectString=\"DSN=Sales;PWD=s3cret\";Timeout=5", "ConnectString=\"DSN=Sales;PWD=********\";Timeout=5"},
    {"'PWD=s3cret'", "'PWD=********'"},
    {"Pwd=a;pAsSwOrD=b;pwd=c", "Pwd=********;pAsSwOrD=********;pwd=********"},
    // Values in quotes or braces keep them; a doubled closer belongs to the value.
    {"PWD='a;b'", "PWD='********'"},
    {"PWD=\"a,b\";Port=1", "PWD=\"********\";Port=1"},
    {"PWD='it''s';Port=1", "PWD='********';Port=1"},
    {"ConnectString='DSN=x;PWD={a;b}};c};UID=y'", "ConnectString='DSN=x;PWD={********};UID=y'"},
    {"PWD='never closed;Port=1", "PWD='********"},
    // Empty values.
    {"PWD=", "PWD=********"},
    {"PWD=;Port=1", "PWD=********;Port=1"},
    {"ConnectString='UID=ann;PWD='", "ConnectString='UID=ann;PWD=********'"},
    {"ConnectString='UID=ann;PWD=',Timeout=5", "ConnectString='UID=ann;PWD=********',Timeout=5"},
    {"ConnectString='UID=ann;PWD='x;y';Timeout=5", "ConnectString='UID=ann;PWD='********';Timeout=5"},
    {"PWD=''", "PWD='********'"},
    // Names that only contain or resemble a key are not keys.
    {"XPWD=abc;MYPASSWORD=def;PWDX=1;PWD;PASSWORDS=2", "XPWD=abc;MYPASSWORD=def;PWDX=1;PWD;PASSWORDS=2"},
    {"UID=PWD;Server=PASSWORD", "UID=PWD;Server=PASSWORD"},
    {"DisableBind=1,StaticBind=0", "DisableBind=1,StaticBind=0"},
    // A byte that could lead a double-byte character does not hide a key.
    {"Name=\x83;PWD=s3cret", "Name=\x83;PWD=********"},
    // Inside a quoted parameter a doubled quote is one quote of the value:
    // the password runs on to the next ; or the closing quote.
    {"ConnectString='DRIVER={SQLite3};UID=ann;PWD=pa''ss w0rd'",
     "ConnectString='DRIVER={SQLite3};UID=ann;PWD=********'"},
    {"ConnectString='DSN=x;PWD=a''b;UID=y',Timeout=5", "ConnectString='DSN=x;PWD=********;UID=y',Timeout=5"},
    {"ConnectString=\"DSN=x;PWD=a\"\"b\"\"c\"", "ConnectString=\"DSN=x;PWD=********\""},
    {"ConnectString = 'PWD='''';UID=y'", "ConnectString = 'PWD=********;UID=y'"},
    // A connect string's reader ends a value at ; alone, and leaves the
    // blanks around a key off.
    {"ConnectString='DSN=x;PWD=a,b;UID=y'", "ConnectString='DSN=x;PWD=********;UID=y'"},
    {"ConnectString='DSN=x; Pwd = s3cret ;UID=y'", "ConnectString='DSN=x; Pwd =********;UID=y'"},
    // Braced values: }} and the parameter's doubled quote belong to them; the
    // parameter's closing quote ends them.
    {"ConnectString='PWD={it''s;x}}y};UID=ann'", "ConnectString='PWD={********};UID=ann'"},
    {"ConnectString='PWD={a}}';UID=ann',Timeout=5", "ConnectString='PWD={********';UID=ann',Timeout=5"},
    {"ConnectString='PWD={abc',Timeout=5", "ConnectString='PWD={********',Timeout=5"},
    // The reader takes a quote at the start of a password for part of it: a
    // value in quotes is masked with its quotes, also past a ;.
    {"ConnectString=\"DSN=Sales;PWD='a;b';UID=ann\"", "ConnectString=\"DSN=Sales;PWD=********;UID=ann\""},
    {"ConnectString=\"PWD='ab'cd;UID=ann\"", "ConnectString=\"PWD=********;UID=ann\""},
    {"ConnectString='UID=ann;PWD=''x;y'''", "ConnectString='UID=ann;PWD=********'"},
    // An unquoted connect string is read as one too: its first key follows
    // the parameter's =.
    {"ConnectString=PWD=s3cret;UID=ann,Timeout=5", "ConnectString=PWD=********;UID=ann,Timeout=5"},
    // Only a quote right behind a parameter's = opens its quoted value; one
    // inside an unquoted value quotes nothing.
    {"ConnectString=X=a'b;PWD=c'd,Timeout=5", "ConnectString=X=a'b;PWD=********,Timeout=5"},
    {"Name=O'Brien,ConnectString='PWD=x,y'", "Name=O'Brien,ConnectString='PWD=********'"},
    {"Name=O'Brien,ConnectString='PWD=x;y'", "Name=O'Brien,ConnectString='PWD=********;y'"},
    // A } that may be the trail byte of a double-byte character: the value
    // ends at the later of its possible ends.
    {"PWD={a\x83}}b};UID=ann", "PWD={********};UID=ann"},
    {"ConnectString='PWD={a\x83}}b};UID=ann'", "ConnectString='PWD={********};UID=ann'"},
};

class Masking : public RecordTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(Masking, ConnectRecordWritesPasswordValuesMasked) {
    DbiCallBlock* b = openBlock();
    std::string parameters = GetParam().parameters;
    b->dbParm = &parameters[0];
    LONG outstanding = jkTestOutstanding();
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "DBPARM=" + GetParam().written,
              record(b, DBI_CONNECT));
    EXPECT_EQ(GetParam().parameters, std::string(b->dbParm));
    EXPECT_EQ(outstanding, jkTestOutstanding());
    EXPECT_EQ(0, jkTestBadReleases());
}

TEST_P(Masking, DialogConnectRecordWritesPasswordValuesMasked) {
    DbiCallBlock* b = openBlock();
    std::string parameters = GetParam().parameters;
    DbiConnectParms parms = {};
    parms.dbParm = &parameters[0];
    b->requestData = &parms;
    EXPECT_EQ(opener(b) + "DIALOG CONNECT:" + opener(b) + "DBPARM=" + GetParam().written,
              record(b, DBI_DIALOG_CONNECT));
    EXPECT_EQ(GetParam().parameters, std::string(parms.dbParm));
}

INSTANTIATE_TEST_SUITE_P(Cases, Masking, ::testing::ValuesIn(kMaskCases));

TEST_F(RecordTest, OnlyTheParametersAreMasked) {
    DbiCallBlock* b = openBlock();
    char user[] = "PWD=ann", parm[] = "PWD=x";
    b->userId = user;
    b->dbParm = parm;
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "USERID=PWD=ann" + opener(b) + "DBPARM=PWD=********",
              record(b, DBI_CONNECT));
}

TEST_F(RecordTest, LongParametersAreMaskedWhole) {
    DbiCallBlock* b = openBlock();
    LONG outstanding = jkTestOutstanding();
    const std::string head(6000, 'a'), tail(3000, 'z');
    std::string parameters = "X=" + head + ";PWD=" + std::string(2000, 's') + ";Y=" + tail + ";password=q";
    b->dbParm = &parameters[0];
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "DBPARM=X=" + head + ";PWD=********;Y=" + tail +
                  ";password=********",
              record(b, DBI_CONNECT));
    EXPECT_EQ(outstanding, jkTestOutstanding());
}

TEST_F(RecordTest, WithoutMemoryTheWholeValueIsMasked) {
    DbiCallBlock* b = openBlock();
    char parm[] = "ConnectString='DSN=Sales;PWD=s3cret',Timeout=5";
    b->dbParm = parm;
    LONG outstanding = jkTestOutstanding();
    planFaults(FaultMode::kFromThereOn, 1, "heap");
    std::string traced = record(b, DBI_CONNECT);
    clearFaults();
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "DBPARM=********", traced);
    EXPECT_EQ(std::string::npos, traced.find("s3cret"));
    EXPECT_EQ(outstanding, jkTestOutstanding());
    EXPECT_STREQ("ConnectString='DSN=Sales;PWD=s3cret',Timeout=5", b->dbParm);
}

TEST_F(RecordTest, WithoutMemoryParametersWithoutPasswordAreWrittenAsTheyAre) {
    DbiCallBlock* b = openBlock();
    char parm[] = "Timeout=5,Async=1";
    b->dbParm = parm;
    planFaults(FaultMode::kFromThereOn, 1, "heap");
    std::string traced = record(b, DBI_CONNECT);
    clearFaults();
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "DBPARM=Timeout=5,Async=1", traced);
}

// In a double-byte code page a brace that is the trail byte of a character
// does not close a braced value.
TEST_F(RecordTest, ABracedValueDoesNotEndInsideADoubleByteCharacter) {
    if (GetACP() != 932) GTEST_SKIP() << "needs code page 932";
    DbiCallBlock* b = openBlock();
    char parm[] = "PWD={ab\x83}cd};UID=ann";  // 0x83 0x7D is one character
    b->dbParm = parm;
    EXPECT_EQ(opener(b) + "CONNECT TO TRACE SCRIPT:" + opener(b) + "DBPARM=PWD={********};UID=ann",
              record(b, DBI_CONNECT));
}

}  // namespace
