// Request records written before a request is forwarded: connection values,
// catalog names, statement texts and blob arguments. An item is a label and
// a value, both left out when the value is null or empty. Texts from the
// call block go to the trace as they stand, whatever their length; only the
// DBMS parameters are masked first, so that no password reaches the file.
#include "tracedriver/records/requests.h"

#include "tracedriver/records/commands.h"
#include "tracedriver/records/items.h"
#include "tracedriver/records/mask.h"
#include "tracedriver/records/record_texts.h"
#include "tracedriver/records/values.h"

namespace {

// DBMS parameters with every password value masked. Without memory for the
// masked copy, the whole value is written as the mask: never in the clear.
void writeParameters(TextCollector& out, const char* parameters) {
    if (!hasPasswordKey(parameters)) {
        out.writeText(parameters);
        return;
    }
    char* masked = maskPasswords(parameters);
    if (masked == nullptr) {
        out.writeText(kMaskedValue);
        return;
    }
    out.writeText(masked);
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
void writeConnectItems(TextCollector& out, const Record& record, const ConnectItem<Record> (&items)[N]) {
    for (const ConnectItem<Record>& item : items) {
        const char* value = record.*item.field;
        if (!hasText(value)) continue;
        out.writeLineOpener();
        out.writeText(item.label);
        if (item.parameters)
            writeParameters(out, value);
        else
            out.writeText(value);
    }
}

const ConnectItem<DbiCallBlock> kConnectItems[] = {
    {recordtext::kUserItem, &DbiCallBlock::userId, false},
    {recordtext::kDatabaseItem, &DbiCallBlock::databaseName, false},
    {recordtext::kLogIdItem, &DbiCallBlock::logId, false},
    {recordtext::kLockItem, &DbiCallBlock::lockValue, false},
    {recordtext::kParametersItem, &DbiCallBlock::dbParm, true},
    {recordtext::kServerItem, &DbiCallBlock::serverName, false},
};

const ConnectItem<DbiConnectParms> kDialogConnectItems[] = {
    {recordtext::kUserItem, &DbiConnectParms::userId, false},
    {recordtext::kLogIdItem, &DbiConnectParms::logId, false},
    {recordtext::kServerItem, &DbiConnectParms::serverName, false},
    {recordtext::kDataItem, &DbiConnectParms::database, false},
    {recordtext::kLockItem, &DbiConnectParms::lock, false},
    {recordtext::kParametersItem, &DbiConnectParms::dbParm, true},
};

// The opener, the description of the request and the colon; false, with
// nothing written, when the request has no description at this level.
bool writeDescriptionLine(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings,
                          const char* lead = "") {
    const char* description = commandDescription(settings.level, block.command);
    if (description[0] == 0) return false;
    out.writeLineOpener();
    out.writeText(lead);
    out.writeText(description);
    out.writeText(recordtext::kDescriptionEnd);
    return true;
}

}  // namespace

void writeConnectRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    out.writeLineOpener();
    out.writeText(recordtext::kConnectTo);
    writeInlineText(out, block.dbmsName);
    out.writeText(":");
    writeConnectItems(out, block, kConnectItems);
}

void writeDialogConnectRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings&) {
    const DbiConnectParms* parms = static_cast<const DbiConnectParms*>(block.requestData);
    if (parms == nullptr) return;
    out.writeLineOpener();
    out.writeText(recordtext::kDialogConnect);
    writeItem(out, recordtext::kDialogConnectTo, parms->dbms);
    out.writeText(":");
    writeConnectItems(out, *parms, kDialogConnectItems);
}

void writeColumnInfoRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    if (!writeDescriptionLine(out, block, settings)) return;
    const DbiNameRef* ref = static_cast<const DbiNameRef*>(block.requestData);
    if (ref == nullptr) return;
    out.writeText(" name=");
    out.writeText(ref->name);
}

void writeTableRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    if (!writeDescriptionLine(out, block, settings)) return;
    writeItem(out, " TABLE=", static_cast<const char*>(block.requestText));
    writeItem(out, " OWNER=", block.ownerName);
}

void writeStatementRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    out.writeLineOpener();
    out.writeText(commandDescription(settings.level, block.command));
    out.writeText(":");
    out.writeLineOpener();
    out.writeText(static_cast<const char*>(block.requestText));
    if (block.command == DBI_PREPARE_WITHPARM && settings.showBindings != 0) writeInputValues(out, block, settings);
}

void writeUniqueKeyRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    if (!writeDescriptionLine(out, block, settings, recordtext::kUniqueKeyLead)) return;
    writeItem(out, " TABLE=", static_cast<const char*>(block.requestText));
    writeItem(out, " OWNER=", block.ownerName);
    writeItem(out, " USER=", block.userId);
}

void writeCheckTableRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    const DbiTableOwner* table = static_cast<const DbiTableOwner*>(block.requestData);
    const DbiNameRef* column = static_cast<const DbiNameRef*>(block.requestText);
    if (commandDescription(settings.level, block.command)[0] == 0 || table == nullptr || column == nullptr) return;
    writeDescriptionLine(out, block, settings);
    if (table->tableName[0] != 0) {
        out.writeText(" TABLE=");
        writeInlineText(out, table->tableName);
    }
    writeItem(out, " OWNER=", table->ownerName);
    writeItem(out, " COLUMN=", column->name);
}

void writeBlobRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings) {
    if (!writeDescriptionLine(out, block, settings)) return;
    out.writeText(" COLUMN=");
    out.writeText(block.columnName);
    out.writeText(" TABLE=");
    out.writeText(block.tableName);
    out.writeText(" CLAUSE=");
    out.writeText(static_cast<const char*>(block.requestText));
    const int32_t* length = static_cast<const int32_t*>(block.requestData);
    if (block.command != DBI_WRITE_BLOB || length == nullptr) return;
    char piece[24];
    wsprintfA(piece, recordtext::kLengthFormat, (long)*length);
    out.writeText(piece);
}
