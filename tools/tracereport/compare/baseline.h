// The run a report is compared with: the figures of an earlier JSON report
// ("format": "tracereport/1"), read back. Anything else (another or older
// form, a damaged or cut file, a text report) is refused with a message that
// says what is wrong with it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/compare/findings_compare.h"
#include "tools/tracereport/model/figures.h"

namespace tracereport {

// Totals of a request kind, of the connections of one DBMS, or of a run.
struct BaselineTotals {
    std::string name;
    uint64_t requests = 0, ms = 0, errors = 0;
    uint64_t us = 0;  // where its run had time stamps (else 0)
};

// The figures as the report showed them, texts as UTF-8: of a statement
// those of the statements' table that a baseline keeps (its id from its
// fingerprint, its mean from its calls and time), of an error kind its
// code, rc, message, kind and count.
struct Baseline {
    std::string path;
    BaselineTotals totals;
    bool stamped = false;         // its run had time stamps: its statements' µs figures are theirs
    uint64_t statementCount = 0;  // distinct statements the run had; the list may hold fewer (--top)
    std::vector<StatementLine> statements;
    std::vector<BaselineTotals> kinds, dbms;  // dbms: summed over the listed connections
    std::vector<ErrorGroup> errors;
    BaselineFindings findings;
};

// A baseline is read only from a regular file of at most this size (a
// report of 20,000 statements with their 4 KiB texts is well within it).
const uint64_t kBaselineMaxBytes = 256ull << 20;

// Reads a baseline from the JSON text of a report; false with the reason.
bool readBaselineText(const std::string& text, Baseline& baseline, std::string& error);
// Reads a baseline file; false with a message that names the file.
bool readBaseline(const std::string& path, Baseline& baseline, std::string& error);

}  // namespace tracereport
