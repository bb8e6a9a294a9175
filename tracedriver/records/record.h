// What every record writer works with: the session's settings as they were
// read from the profile, the call block it reads, and the text collector it
// writes through. The writers are plain functions of these three.
#pragma once
#include <stdint.h>

#include "tracedriver/core/dbi.h"
#include "tracedriver/records/collector.h"

struct TraceSettings {
    int32_t level;         // bit 0: fetched values; bits 1, 2: more descriptions and column details
    int32_t showBindings;  // bound parameters, result-column descriptions and bind columns
    int32_t timing;        // elapsed milliseconds of each traced request
    int32_t showDbiNames;  // the interface name of every request
};

// A record writer: reads the block (it changes nothing of it but list
// cursors) and writes its text through out.
typedef void (*RecordWriter)(TextCollector& out, const DbiCallBlock& block, const TraceSettings& settings);
