// Starting a session: the banner, the real DBMS name taken from the DBMS
// value, the binding of the real driver, and the failed start reported in
// the block and in the trace.
#include <string>

#include "tracedriver/tests/harness.h"

namespace {

const std::string kNotSupported = " is not supported in your current installation.";

class Startup : public DriverTest {};

TEST_F(Startup, RunsInTheCodePageAsked) {
    const char* asked = getenv("WINE_CODEPAGE");
    EXPECT_EQ(asked != nullptr ? (UINT)atoi(asked) : 1252u, GetACP());
}

TEST_F(Startup, BannerOpensTheSessionAndStaysOpenAtItsLastLine) {
    DbiCallBlock* b = newBlock();
    setProfile("TIMING", 0);
    call(b, DBI_COMMIT);
    EXPECT_EQ(banner() + opener(b) + "COMMIT:", trace());
}

// Every banner line is 55 characters before its break, whatever the runtime
// says the date and time are.
struct BannerCase {
    const char* date;
    const char* time;
    const char* line;
};

class BannerLines : public DriverTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerLines, AreFiftyFiveCharactersWide) {
    rtTestSetDateTime(GetParam().date, GetParam().time);
    DbiCallBlock* b = newBlock("TRACE");  // fails right after the banner
    call(b, DBI_COMMIT);
    const std::string rule = "/*" + std::string(51, '-') + "*/";
    EXPECT_EQ("\r\n" + rule + "\r\n" + GetParam().line + "\r\n" + rule + "DBMS " + kNotSupported, trace());
    EXPECT_EQ(55u, strlen(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, BannerLines,
    ::testing::Values(BannerCase{"12/20/2026", "05:06:07", "/*                 12/20/2026  05:06                 */"},
                      BannerCase{"1/2", "9:5", "/*                 1/2    9:5                        */"},
                      BannerCase{"", "", "/*                                                   */"},
                      BannerCase{"Sunday, 20.12.2026", "17:45:59.125",
                                 "/*                 Sunday, 20.12.2026  17:45         */"},
                      BannerCase{"1234567890123456789", "123456789012345678",
                                 "/*                 1234567890123456789  12345        */"}));

// The real DBMS name is everything after the first run of blanks.
struct NameCase {
    const char* dbms;
    const char* realName;  // what the runtime is asked for; null: nothing
};

class DbmsNames : public DriverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DbmsNames, AreTakenAfterTheFirstRunOfBlanks) {
    const NameCase& c = GetParam();
    rtTestMapDriver("SCRIPT extra  words", "dbiscript.dll");
    DbiCallBlock* b = newBlock(c.dbms);
    call(b, DBI_COMMIT);
    if (c.realName == nullptr) {
        EXPECT_EQ(0, rtTestModuleNameCalls());
        EXPECT_EQ(999, b->errorCode);
        EXPECT_EQ("DBMS " + kNotSupported, std::string(b->errorText));
        EXPECT_EQ(nullptr, b->driverSlot);
    } else {
        EXPECT_EQ(1, rtTestModuleNameCalls());
        EXPECT_STREQ(c.realName, rtTestLastModuleDbms());
        EXPECT_EQ(0, b->errorCode);
        EXPECT_NE(nullptr, b->driverSlot);
        EXPECT_EQ(std::vector<int32_t>{DBI_COMMIT}, forwarded());
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DbmsNames,
                         ::testing::Values(NameCase{"TRACE SCRIPT", "SCRIPT"}, NameCase{"TRACE    SCRIPT", "SCRIPT"},
                                           NameCase{"x SCRIPT", "SCRIPT"}, NameCase{"ANY-WORD SCRIPT", "SCRIPT"},
                                           NameCase{" SCRIPT", "SCRIPT"},
                                           NameCase{"TRACE SCRIPT extra  words", "SCRIPT extra  words"},
                                           NameCase{"TRACE", nullptr}, NameCase{"TRACE   ", nullptr},
                                           NameCase{"", nullptr}, NameCase{"TRACE\tSCRIPT", nullptr}));

TEST_F(Startup, TheRuntimeNamesTheModuleWithTheBlocksContextValues) {
    DbiCallBlock* b = newBlock();
    b->runtimeHandle = 0x12345678;
    b->moduleNameContext = 0x9ABCDEF0;
    call(b, DBI_COMMIT);
    EXPECT_EQ(0x12345678u, rtTestLastModuleHandleArg());
    EXPECT_EQ(0x9ABCDEF0u, rtTestLastModuleContextArg());
}

TEST_F(Startup, AFailedStartIsReportedInTheBlockAndTheTraceAndTriedAgain) {
    DbiCallBlock* b = newBlock("TRACE NOSUCH");
    EXPECT_EQ(0, call(b, DBI_CONNECT));
    EXPECT_EQ(999, b->errorCode);
    EXPECT_EQ(-1, b->driverReturnCode);
    EXPECT_EQ("DBMS NOSUCH" + kNotSupported, std::string(b->errorText));
    EXPECT_EQ(nullptr, b->driverSlot);
    EXPECT_TRUE(forwarded().empty());
    EXPECT_EQ(banner() + "DBMS NOSUCH" + kNotSupported, trace());
    EXPECT_EQ(0, jkTestOutstanding());

    // The next request starts over: settings, boxes, banner, binding.
    size_t mark = traceSize();
    int reads = profileReads();
    size_t shown = boxes().size();
    call(b, DBI_CONNECT);
    EXPECT_EQ(reads + 6, profileReads());  // the four settings, TimeStamps and the sink's FileLock
    EXPECT_EQ(shown + 1, boxes().size());
    EXPECT_EQ(banner() + "DBMS NOSUCH" + kNotSupported, traceFrom(mark));
    EXPECT_EQ(0, jkTestOutstanding());
}

TEST_F(Startup, AModuleWithoutAnEntryIsABindingFailure) {
    rtTestNoDriverEntry(1);
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    EXPECT_EQ(999, b->errorCode);
    EXPECT_EQ(-1, b->driverReturnCode);
    EXPECT_EQ("DBMS SCRIPT" + kNotSupported, std::string(b->errorText));
    EXPECT_EQ(nullptr, b->driverSlot);
    EXPECT_EQ(0, scriptCalls());
    EXPECT_EQ(banner() + "DBMS SCRIPT" + kNotSupported, trace());
    EXPECT_EQ(0, jkTestOutstanding());
}

TEST_F(Startup, ANameThatMapsToNoModuleIsABindingFailure) {
    rtTestMapDriver("SCRIPT", nullptr);  // the runtime writes an empty module name
    DbiCallBlock* b = newBlock();
    call(b, DBI_COMMIT);
    EXPECT_EQ(999, b->errorCode);
    EXPECT_EQ("DBMS SCRIPT" + kNotSupported, std::string(b->errorText));
    EXPECT_EQ(nullptr, b->driverSlot);
}

TEST_F(Startup, ANameThatLooksLikeAPathLoadsNothing) {
    for (const char* dbms : {"TRACE ..\\bin\\dbiscript", "TRACE C:dbiscript", "TRACE sub/dbiscript"}) {
        DbiCallBlock* b = newBlock(dbms);
        call(b, DBI_COMMIT);
        EXPECT_EQ(999, b->errorCode) << dbms;
        EXPECT_EQ(0, scriptCalls()) << dbms;
    }
}

TEST_F(Startup, DialogConnectTakesTheDbmsOfItsConnectRecord) {
    DbiConnectParms parms = {};
    char dbms[] = "TRACE SCRIPT";
    parms.dbms = dbms;
    DbiCallBlock* b = newBlock("TRACE NOSUCH");
    b->requestData = &parms;
    call(b, DBI_DIALOG_CONNECT);
    EXPECT_EQ(0, b->errorCode);
    EXPECT_STREQ("SCRIPT", rtTestLastModuleDbms());
    EXPECT_EQ(std::vector<int32_t>{DBI_DIALOG_CONNECT}, forwarded());
}

TEST_F(Startup, DialogConnectWithoutItsDbmsTakesTheInlineValue) {
    DbiConnectParms parms = {};
    char empty[] = "";
    for (char* dbms : {(char*)nullptr, empty}) {
        parms.dbms = dbms;
        DbiCallBlock* b = newBlock("TRACE SCRIPT");
        b->requestData = &parms;
        call(b, DBI_DIALOG_CONNECT);
        EXPECT_EQ(0, b->errorCode);
        EXPECT_STREQ("SCRIPT", rtTestLastModuleDbms());
    }
    // Without its connect record at all, too.
    DbiCallBlock* b = newBlock("TRACE SCRIPT");
    call(b, DBI_DIALOG_CONNECT);
    EXPECT_EQ(0, b->errorCode);
    EXPECT_STREQ("SCRIPT", rtTestLastModuleDbms());
}

TEST_F(Startup, TheInlineValueIsNotReadForOtherRequestsThroughTheConnectRecord) {
    DbiConnectParms parms = {};
    char dbms[] = "TRACE NOSUCH";
    parms.dbms = dbms;
    DbiCallBlock* b = newBlock("TRACE SCRIPT");
    b->requestData = &parms;
    call(b, DBI_CONNECT);
    EXPECT_STREQ("SCRIPT", rtTestLastModuleDbms());
}

TEST_F(Startup, ALongDbmsNameIsCutSoThatTheMessageFitsErrorText) {
    std::string longName(400, 'N');
    std::string value = "TRACE " + longName;
    DbiConnectParms parms = {};
    parms.dbms = &value[0];
    DbiCallBlock* b = newBlock("TRACE NOSUCH");
    memset(b->errorText, 'x', sizeof b->errorText);
    b->requestData = &parms;
    b->command = DBI_DIALOG_CONNECT;
    uint8_t after[sizeof(TestBlock) - sizeof b->errorText];
    memcpy(after, reinterpret_cast<uint8_t*>(b) + sizeof b->errorText, sizeof after);
    call(b, DBI_DIALOG_CONNECT);
    std::string message(b->errorText);
    EXPECT_EQ(254u, message.size());
    EXPECT_EQ("DBMS " + longName.substr(0, 254 - 5 - kNotSupported.size()) + kNotSupported, message);
    // Nothing behind errorText changed but the failure fields.
    b->errorCode = 0;
    b->driverReturnCode = 0;
    EXPECT_EQ(0, memcmp(after, reinterpret_cast<uint8_t*>(b) + sizeof b->errorText, sizeof after));
    EXPECT_EQ(banner() + message, trace());
}

TEST_F(Startup, ALongNameIsNeverCutInsideADoubleByteCharacter) {
    if (GetACP() != 932) GTEST_SKIP() << "double-byte code page only";
    // 'N' then double-byte characters: the cut falls between lead and trail.
    std::string longName = "N";
    while (longName.size() < 400) longName += "\x83\x5C";
    std::string value = "TRACE " + longName;
    DbiConnectParms parms = {};
    parms.dbms = &value[0];
    DbiCallBlock* b = newBlock("TRACE NOSUCH");
    b->requestData = &parms;
    call(b, DBI_DIALOG_CONNECT);
    std::string message(b->errorText);
    size_t room = 254 - 5 - kNotSupported.size();  // odd, so a whole character cannot fill it
    std::string kept = longName.substr(0, room - ((room - 1) % 2));
    EXPECT_EQ("DBMS " + kept + kNotSupported, message);
    EXPECT_EQ(253u, message.size());
}

TEST_F(Startup, ABlankBehindALeadByteIsNoSeparatorInADoubleByteCodePage) {
    // The blank search follows the code page: in 932 the byte after a lead
    // byte belongs to its character, in 1252 0x83 is a character of its own.
    DbiCallBlock* b = newBlock("TRACE\x83 SCRIPT");
    call(b, DBI_COMMIT);
    if (GetACP() == 932) {
        EXPECT_EQ(999, b->errorCode);
        EXPECT_EQ(0, rtTestModuleNameCalls());
    } else {
        EXPECT_EQ(0, b->errorCode);
        EXPECT_STREQ("SCRIPT", rtTestLastModuleDbms());
    }
}

// An inline DBMS value that fills its whole field, without a NUL: the name
// ends where the field ends, and nothing of the fields behind it is taken,
// neither for the runtime nor for the failure message.
TEST_F(Startup, AnInlineDbmsValueWithoutItsNulIsReadOnlyWithinItsField) {
    const std::string name(sizeof(DbiCallBlock::dbmsName) - 6, 'N');
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "a driver for the name" : "no driver for the name");
        if (mapped) rtTestMapDriver(name.c_str(), "dbiscript.dll");
        DeleteFileA(tracePath().c_str());
        DbiCallBlock* b = newBlock();
        memcpy(b->dbmsName, ("TRACE " + name).data(), sizeof b->dbmsName);
        b->logId = reinterpret_cast<char*>(0x5A595857);  // "WXYZ" right behind the field
        b->serverName = reinterpret_cast<char*>(0x00565554);
        call(b, DBI_COMMIT);
        EXPECT_EQ(name, rtTestLastModuleDbms());
        if (mapped) {
            EXPECT_EQ(0, b->errorCode);
            EXPECT_EQ(std::vector<int32_t>{DBI_COMMIT}, forwarded());
            shutdown(b);
        } else {
            const std::string message = "DBMS " + name + kNotSupported;
            EXPECT_EQ(999, b->errorCode);
            EXPECT_EQ(message, std::string(b->errorText));
            EXPECT_EQ(banner() + message, trace());
        }
    }
}

}  // namespace
