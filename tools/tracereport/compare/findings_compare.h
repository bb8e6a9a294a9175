// The findings of a run set against those of its baseline: each finding
// known by its kind and its statements' ids (not its connection, so that
// the same pattern found in another run's connection is the same finding),
// what is new, what is gone and what stayed; a new finding is a regression.
// A baseline written before reports listed their findings is not compared.
#pragma once
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/tracereport/base/json_value.h"
#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/findings/findings.h"

namespace tracereport {

// One finding's key and figures, summed over the connections that had it.
struct FindingFigures {
    std::string kind;                     // its name ("loop")
    std::vector<std::string> statements;  // statement ids, in the finding's order
    uint64_t findings = 0;                // the connections that had it
    uint64_t count = 0, ms = 0;
};

// The findings of a baseline; listed false: its report has no "findings"
// (one written before reports listed them), so none are compared.
struct BaselineFindings {
    bool listed = false;
    std::vector<FindingFigures> list;
};

// Reads the "findings" of a baseline's JSON, when it has them; false with
// where the fault is ("findings[2].kind: ...").
bool readBaselineFindings(const JsonValue& root, BaselineFindings& out, std::string& error);

enum class FindingChange { added, gone, same };
// "new", "gone", "still there".
const char* findingChangeName(FindingChange c);

struct FindingComparison {
    FindingFigures before, after;  // before.findings == 0: not in the baseline; after.findings == 0: gone
    FindingChange change = FindingChange::same;
    bool regression = false;
    const FindingFigures& either() const { return after.findings != 0 ? after : before; }
};

struct FindingsComparison {
    bool compared = false;                // false: the baseline lists no findings (an older report)
    std::vector<FindingComparison> list;  // regressions first, then gone, then the rest; by kind and ids
    uint64_t regressions = 0;
    uint64_t count(FindingChange c) const;
};

// The run's findings (fingerprints in codePage) against the baseline's.
FindingsComparison compareFindings(const BaselineFindings& before, const std::vector<Finding>& after, int codePage);

// The comparison's findings in the text (lines of its section), the page
// (a table of id "comparison-findings") and the JSON (its member "findings").
void writeFindingsComparisonText(std::ostream& out, const FindingsComparison& c);
void writeFindingsComparisonHtml(std::ostream& out, const FindingsComparison& c);
void writeFindingsComparisonJson(JsonWriter& j, const FindingsComparison& c);

}  // namespace tracereport
