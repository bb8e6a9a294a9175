// A model through the state file and back, for the tests: the reports of
// the model loaded from its state must be those of the model itself.
#pragma once
#include <sstream>
#include <string>

#include "tools/tracereport/output/report.h"
#include "tools/tracereport/state/state_file.h"

namespace tracetest {

// The JSON report of a model (every figure, --top large enough for all).
inline std::string reportJson(const tracereport::Model& m, int codePage = 1252) {
    tracereport::ReportOptions o;
    o.top = 100000;
    o.codePage = codePage;
    tracereport::Summary s(m, o);
    std::ostringstream out;
    tracereport::writeJson(out, s);
    return out.str();
}

// The state text of a model read as one input with these options.
inline std::string stateOf(const tracereport::Model& m, const tracereport::FigureOptions& options) {
    tracereport::InputRecord r;
    r.path = m.files().empty() ? "t.log" : m.files()[0];
    return tracereport::stateJson(options, {tracereport::inputJson(r, m)});
}

// The state's text of m, loaded again; empty on success, else why it failed
// (the state refused, or its figures' text or report differs).
inline std::string roundTrip(const tracereport::Model& m,
                             const tracereport::FigureOptions& options = tracereport::FigureOptions()) {
    const std::string text = stateOf(m, options);
    tracereport::State state;
    std::string error;
    if (!tracereport::readStateText(text, state, error)) return "refused: " + error;
    if (state.inputs.size() != 1) return "not one input";
    const tracereport::Model& loaded = *state.inputs[0].figures;
    if (stateOf(loaded, options) != text) return "its state differs once loaded";
    if (reportJson(loaded, options.codePage) != reportJson(m, options.codePage)) return "its JSON report differs";
    return "";
}

}  // namespace tracetest
