// A report compared with a baseline (an earlier run): per statement, request
// kind and DBMS the figures before and after with their ratios, the
// statements ranked by the time they added, what is new and what is gone,
// the error kinds that are new and the error rates that changed; and which
// changes are larger than the noise: the regressions.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/compare/baseline.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

// What counts as larger than the noise (the options --regress-ratio,
// --min-calls and --min-ms).
struct Thresholds {
    double ratio = 1.5;     // mean time (or error rate) after at least this times before
    uint64_t minCalls = 5;  // calls on both sides to compare a statement
    uint64_t minMs = 100;   // time a statement added, at least
};

// What the command line asks to compare with.
struct CompareOptions {
    std::string baseline;  // path of the earlier JSON report; empty: no comparison
    Thresholds thresholds;
};

// Reads the value of --regress-ratio: a decimal number above 1 ("1.5").
bool readRatio(const std::string& text, double& ratio);

// Figures of one statement in one run: those of the statements' table
// that a comparison shows (inComparison); no calls: not in that run.
using StatementFigures = StatementLine;

enum class Change { slower, faster, same, fewCalls, added, gone, unlisted };
// As the outputs name it: "slower", "faster", "same", "too few calls",
// "new", "gone", "not in the baseline's list".
const char* changeName(Change c);

struct StatementChange {
    std::string id, fingerprint;  // fingerprint as UTF-8
    StatementFigures before, after;
    int64_t addedMs = 0;  // total after minus total before
    int64_t addedUs = 0;  // the same in µs: by the stamps where both runs had them, else of addedMs
    double ratio =
        1.0;  // mean after / mean before (by the stamps likewise); infinite when before is 0 and after is not
    Change change = Change::same;
    bool regression = false;
};

struct TotalsChange {
    std::string name;
    uint64_t requestsBefore = 0, requestsAfter = 0, msBefore = 0, msAfter = 0, errorsBefore = 0, errorsAfter = 0;
    uint64_t usBefore = 0, usAfter = 0;  // where both runs had time stamps
    int64_t addedMs() const { return (int64_t)msAfter - (int64_t)msBefore; }
    int64_t addedUs() const { return (int64_t)usAfter - (int64_t)usBefore; }
};

enum class ErrorChange { added, more, fewer, gone, same };
// "new", "more often", "less often", "gone", "same".
const char* errorChangeName(ErrorChange c);

struct ErrorKindChange {
    int64_t code = 0, rc = 0;
    std::string message, kind;  // UTF-8
    uint64_t before = 0, after = 0;
    double rateBefore = 0, rateAfter = 0;  // per request of its run
    ErrorChange change = ErrorChange::same;
    bool regression = false;
};

struct Comparison {
    std::string baseline;  // its path
    Thresholds thresholds;
    bool stamped = false;  // both runs had time stamps: statements are compared by them
    TotalsChange totals;   // of the whole runs
    uint64_t baselineStatements = 0, baselineListed = 0;
    bool baselineComplete() const { return baselineListed >= baselineStatements; }
    // Regressions first, then by the time they added (addedUs), most first.
    std::vector<StatementChange> statements;
    std::vector<TotalsChange> kinds, dbms;  // by the time they added
    std::vector<ErrorKindChange> errors;    // regressions first, then new, more, fewer, gone, same
    uint64_t regressions = 0;               // statements, error kinds and findings
    FindingsComparison findings;
    uint64_t count(Change c) const;
};

// The figures of the model (texts in codePage) set against the baseline's.
Comparison compare(const Baseline& before, const Model& after, int codePage, const Thresholds& t);

}  // namespace tracereport
