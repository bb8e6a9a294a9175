// Placeholders for the record writers until they are written.
#include "tracedriver/core/session.h"
#include "tracedriver/records/commands.h"

// Defines the command text lookups and the session's record writers with fixed bodies: both
// lookups ignore their codes and return a string literal, so the result is never null and must not
// be freed, while the writers return without touching session state.
const char* commandName(int32_t) { return ""; }
const char* commandDescription(int32_t, int32_t) { return ""; }
void TraceSession::writeConnectRecord() {}
void TraceSession::writeDialogConnectRecord() {}
void TraceSession::writeColumnInfoRecord() {}
void TraceSession::writeTableRecord() {}
void TraceSession::writeStatementRecord() {}
void TraceSession::writeUniqueKeyRecord() {}
void TraceSession::writeCheckTableRecord() {}
void TraceSession::writeBlobRecord() {}
void TraceSession::writeProcedureCallRecord() {}
// The argument is not dereferenced, so a null pointer has no effect here.
void TraceSession::writeArgumentLine(const DbiProcArg*) {}
void TraceSession::writeInputValues() {}
void TraceSession::writeColumnDescriptions() {}
void TraceSession::writeBindColumns() {}
void TraceSession::writeBoundValues() {}
void TraceSession::writeFetchedValues() {}
// Neither pointer is read, whatever the first number is.
void TraceSession::writeValueText(int32_t, const void*, const int32_t*) {}
