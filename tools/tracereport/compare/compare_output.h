// The comparison with a baseline as each output shows it; the text, JSON
// and page of a report call these when the report was compared.
#pragma once
#include <ostream>

#include "tools/tracereport/base/json_writer.h"
#include "tools/tracereport/compare/compare.h"

namespace tracereport {

// The section at the top of the text report.
void writeComparisonText(std::ostream& out, const Comparison& c);
// The member "comparison" of the JSON report's object, written through its writer.
void writeComparisonJson(JsonWriter& j, const Comparison& c);
// The two runs side by side, regressions first, near the top of the page.
void writeComparisonHtml(std::ostream& out, const Comparison& c);

}  // namespace tracereport
