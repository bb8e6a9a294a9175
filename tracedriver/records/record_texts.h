// The fixed texts of a trace record, in one place: the driver writes its
// records with them and the trace report recognises the records by them.
// Plain constants, no platform header: both build from this file.
#pragma once
#include <stdint.h>

namespace recordtext {

// Every record line begins with the line break and the tag of its
// connection; a tag of more than 8 hex digits is the writer's process id
// and the block's address.
constexpr char kLineBreak[] = "\r\n";
constexpr char kOpenerFormat[] = "\r\n(%x): ";
constexpr char kLongOpenerFormat[] = "\r\n(%x%08x): ";

// The banner of a session: a rule, the date and time line, a rule; a
// failed start writes its message, which begins "DBMS ", behind the lower
// rule.
constexpr char kRule[] = "/*---------------------------------------------------*/";
constexpr char kBannerTimeFormat[] = "/*                 %s  %5.5s";
constexpr int kBannerWidth = 53;  // before the closing "*/"
constexpr char kBannerEnd[] = "*/";
constexpr char kFailureLead[] = "DBMS ";

// The description of a request and the colon behind it open its record.
constexpr char kDescriptionEnd[] = ":";
constexpr char kConnectTo[] = "CONNECT TO ";
constexpr char kDialogConnect[] = "DIALOG CONNECT";
constexpr char kDialogConnectTo[] = " TO ";
constexpr char kUniqueKeyLead[] = " ";  // before the unique key check's description

// The time of a request, continuing its line: " (N MilliSeconds)".
constexpr char kTimingFormat[] = " (%lu MilliSeconds)";
constexpr char kTimingOpen[] = " (";
constexpr char kTimingClose[] = " MilliSeconds)";
// A blob's length, continuing its line.
constexpr char kLengthFormat[] = " LENGTH=%ld";
constexpr char kLengthLabel[] = " LENGTH=";

// The error record: an empty line of the tag, then on a line without one
// " Error N ", "(rc N)" when the driver gave a return code, and " : " with
// the message.
constexpr char kErrorFormat[] = "\r\n Error %ld ";
constexpr char kErrorLead[] = " Error ";
constexpr char kReturnCodeFormat[] = "(rc %ld)";
constexpr char kReturnCodeLead[] = "(rc ";
constexpr char kMessageSeparator[] = " : ";

// Count lines of results.
constexpr char kRowsAffectedFormat[] = "^ %ld Rows Affected ";
constexpr char kColumnsFormat[] = "^ %ld Columns ";
constexpr char kCountLead[] = "^ ";
constexpr char kRowsAffected[] = " Rows Affected";
constexpr char kColumns[] = " Columns";
constexpr char kBindColumnsFormat[] = "%d Bind Columns";
constexpr char kBindColumns[] = " Bind Columns";

// The lines of a trace with time stamps: "^ AT <ISO time> <N> MicroSeconds"
// behind a request, "^ PROCESS <pid> <program>" behind a connect.
constexpr char kStampLead[] = "^ AT ";
constexpr char kProcessLead[] = "^ PROCESS ";
constexpr char kUniqueKeyFound[] = "YES, unique key found";
constexpr char kUniqueKeyNotFound[] = "NO, unique key not found";
constexpr char kSyntaxLabel[] = " SYNTAX=";
// A record line of a connection: the driver dropped this many bytes of its
// trace text (the trace file was locked by another writer for too long).
constexpr char kTextLostFormat[] = "^ TRACE TEXT LOST: %lu BYTES";
constexpr char kTextLostLead[] = "^ TRACE TEXT LOST: ";

// Items of a connect record, each on a line of its own.
constexpr char kUserItem[] = "USERID=";
constexpr char kLogIdItem[] = "LOGID=";
constexpr char kDatabaseItem[] = "DATABASE=";
constexpr char kDataItem[] = "DATA=";  // the dialog connect's database
constexpr char kServerItem[] = "SERVER=";
constexpr char kLockItem[] = "LOCK=";
constexpr char kParametersItem[] = "DBPARM=";

// Value lines: an input value "TYPE Length=N ID=...", a bind column
// "TYPE Length=N", a column description "name=...,objid=N,...,len=N,...",
// a procedure argument " TYPE ..." or " ARRAY TYPE ...", a fetched row's
// values behind a tab.
constexpr char kValueLengthLabel[] = " Length=";
constexpr char kValueIdLabel[] = " ID=";
constexpr char kColumnName[] = "name=";
constexpr char kColumnObjectId[] = ",objid=";
constexpr char kColumnLength[] = ",len=";
constexpr char kColumnScale[] = ",scale=";  // the last of a column description's items
constexpr char kArgumentLead[] = " TYPE ";
constexpr char kArrayArgumentLead[] = " ARRAY TYPE ";
constexpr char kRowLead[] = "\t";

// Names of the runtime's value type codes, indexed by the code; codes 5 and
// 22 are both the signed 32-bit LONG.
constexpr char kUnnamedType[] = "????";
constexpr const char* kTypeNames[] = {
    kUnnamedType,  // 0
    "CHAR",        // 1
    "VCHAR",       // 2
    "FLOAT",       // 3
    "DECIMAL",     // 4
    "LONG",        // 5
    "INT",         // 6
    "DATE",        // 7
    "TIME",        // 8
    "DATETIME",    // 9
    kUnnamedType,  // 10
    "TINYINT",     // 11
    kUnnamedType,  // 12
    kUnnamedType,  // 13
    "LONGSTRING",  // 14
    "BLOB",        // 15
    "BIT",         // 16
    "MONEY",       // 17
    kUnnamedType,  // 18
    "UINT",        // 19
    "ULONG",       // 20
    "FLOAT4",      // 21
    "LONG",        // 22
};
constexpr int32_t kTypeCount = (int32_t)(sizeof kTypeNames / sizeof kTypeNames[0]);

}  // namespace recordtext
