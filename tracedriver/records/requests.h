// Request records written before a request is forwarded: connection values,
// catalog names, statement texts and blob arguments.
#pragma once
#include "tracedriver/records/record.h"

void writeConnectRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeDialogConnectRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeColumnInfoRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeTableRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
// Ends with the input values for DBI_PREPARE_WITHPARM when bindings are shown.
void writeStatementRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeUniqueKeyRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeCheckTableRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeBlobRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
