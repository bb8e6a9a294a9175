// Request records written before a request is forwarded: connection values,
// catalog names, statement texts and blob arguments. An item is a label and
// a value, both left out when the value is null or empty. Texts from the
// call block go to the trace as they stand, whatever their length; only the
// DBMS parameters are masked first, so that no password reaches the file.
#include <string.h>

#include "tracedriver/core/session.h"
#include "tracedriver/records/items.h"
#include "tracedriver/records/mask.h"

namespace {

// DBMS parameters with every password value masked. Without memory for the
// masked copy, the whole value is written as the mask: never in the clear.
void writeParameters(TraceSession& s, const char* parameters) {
    if (!hasPasswordKey(parameters)) {
        s.writeText(parameters);
        return;
    }
    char* masked = maskPasswords(parameters);
    if (masked == nullptr) {
        s.writeText(kMaskedValue);
        return;
    }
    s.writeText(masked);
    jkFree(masked);
}

// One connection value on a line of its own.
template <class Record>
struct ConnectItem {
    const char* label;
    char* Record::*field;
    bool parameters;  // DBMS parameters: passwords are masked
};

template <class Record, size_t N>
void writeConnectItems(TraceSession& s, const Record& record, const ConnectItem<Record> (&items)[N]) {
    for (const ConnectItem<Record>& item : items) {
        const char* value = record.*item.field;
        if (!hasText(value)) continue;
        s.writeLineOpener();
        s.writeText(item.label);
        if (item.parameters)
            writeParameters(s, value);
        else
            s.writeText(value);
    }
}

const ConnectItem<DbiCallBlock> kConnectItems[] = {
    {"USERID=", &DbiCallBlock::userId, false},   {"DATABASE=", &DbiCallBlock::databaseName, false},
    {"LOGID=", &DbiCallBlock::logId, false},     {"LOCK=", &DbiCallBlock::lockValue, false},
    {"DBPARM=", &DbiCallBlock::dbParm, true},    {"SERVER=", &DbiCallBlock::serverName, false},
};

const ConnectItem<DbiConnectParms> kDialogConnectItems[] = {
    {"USERID=", &DbiConnectParms::userId, false},   {"LOGID=", &DbiConnectParms::logId, false},
    {"SERVER=", &DbiConnectParms::serverName, false}, {"DATA=", &DbiConnectParms::database, false},
    {"LOCK=", &DbiConnectParms::lock, false},       {"DBPARM=", &DbiConnectParms::dbParm, true},
};

// The opener, the description of the request and the colon; false, with
// nothing written, when the request has no description at this level.
bool writeDescriptionLine(TraceSession& s, const char* lead = "") {
    const char* description = s.commandDescription();
    if (description[0] == 0) return false;
    s.writeLineOpener();
    s.writeText(lead);
    s.writeText(description);
    s.writeText(":");
    return true;
}

}  // namespace

void TraceSession::writeConnectRecord() {
    writeLineOpener();
    writeText("CONNECT TO ");
    writeInlineText(*this, callBlock->dbmsName);
    writeText(":");
    writeConnectItems(*this, *callBlock, kConnectItems);
}

void TraceSession::writeDialogConnectRecord() {
    const DbiConnectParms* parms = static_cast<const DbiConnectParms*>(callBlock->requestData);
    if (parms == nullptr) return;
    writeLineOpener();
    writeText("DIALOG CONNECT");
    writeItem(*this, " TO ", parms->dbms);
    writeText(":");
    writeConnectItems(*this, *parms, kDialogConnectItems);
}

void TraceSession::writeColumnInfoRecord() {
    if (!writeDescriptionLine(*this)) return;
    const DbiNameRef* ref = static_cast<const DbiNameRef*>(callBlock->requestData);
    if (ref == nullptr) return;
    writeText(" name=");
    writeText(ref->name);
}

void TraceSession::writeTableRecord() {
    if (!writeDescriptionLine(*this)) return;
    writeItem(*this, " TABLE=", static_cast<const char*>(callBlock->requestText));
    writeItem(*this, " OWNER=", callBlock->ownerName);
}

void TraceSession::writeStatementRecord() {
    writeLineOpener();
    writeText(commandDescription());
    writeText(":");
    writeLineOpener();
    writeText(static_cast<const char*>(callBlock->requestText));
    if (callBlock->command == DBI_PREPARE_WITHPARM && showBindings != 0) writeInputValues();
}

void TraceSession::writeUniqueKeyRecord() {
    if (!writeDescriptionLine(*this, " ")) return;
    writeItem(*this, " TABLE=", static_cast<const char*>(callBlock->requestText));
    writeItem(*this, " OWNER=", callBlock->ownerName);
    writeItem(*this, " USER=", callBlock->userId);
}

void TraceSession::writeCheckTableRecord() {
    const DbiTableOwner* table = static_cast<const DbiTableOwner*>(callBlock->requestData);
    const DbiNameRef* column = static_cast<const DbiNameRef*>(callBlock->requestText);
    if (commandDescription()[0] == 0 || table == nullptr || column == nullptr) return;
    writeDescriptionLine(*this);
    if (table->tableName[0] != 0) {
        writeText(" TABLE=");
        writeInlineText(*this, table->tableName);
    }
    writeItem(*this, " OWNER=", table->ownerName);
    writeItem(*this, " COLUMN=", column->name);
}

void TraceSession::writeBlobRecord() {
    if (!writeDescriptionLine(*this)) return;
    writeText(" COLUMN=");
    writeText(callBlock->columnName);
    writeText(" TABLE=");
    writeText(callBlock->tableName);
    writeText(" CLAUSE=");
    writeText(static_cast<const char*>(callBlock->requestText));
    const int32_t* length = static_cast<const int32_t*>(callBlock->requestData);
    if (callBlock->command != DBI_WRITE_BLOB || length == nullptr) return;
    char piece[24];
    wsprintfA(piece, " LENGTH=%ld", (long)*length);
    writeText(piece);
}
