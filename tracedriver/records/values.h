// Records of lists and values: the arguments of a remote procedure call, the
// values bound to input parameters, and after the call the descriptions of
// the result columns, the bind columns and the values of a fetched row.
#pragma once
#include "tracedriver/records/record.h"

// Before the call.
void writeProcedureCallRecord(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeInputValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
// After the call.
void writeColumnDescriptions(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
// The bind columns of buffers the caller binds (its own array, read whatever
// the outcome), and of the select's columns as the driver answers them (its
// array, read only after a request that succeeded: a failed one leaves
// whatever an earlier request left there; the count line is written always).
void writeBindColumns(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeSelectInfoColumns(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeBoundValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
void writeFetchedValues(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
