// Fuzz target of the state file's reader: any bytes are refused with a
// message or taken; a state taken is one that the outputs and the merge can
// use (its models merged and reported in all three forms) and that is
// written again as it was read (the same text once more).
#include <stdint.h>

#include <sstream>
#include <string>

#include "testbed/support/host/fuzz_check.h"
#include "tools/tracereport/report.h"
#include "tools/tracereport/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    tracereport::State state;
    std::string error;
    if (!tracereport::readStateText(text, state, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::vector<std::string> inputs;
    for (const tracereport::LoadedInput& input : state.inputs)
        inputs.push_back(tracereport::inputJson(input.record, *input.figures));
    const std::string again = tracereport::stateJson(state.options, inputs);
    tracereport::State reread;
    FUZZ_CHECK(tracereport::readStateText(again, reread, error));
    std::vector<std::string> inputsAgain;
    for (const tracereport::LoadedInput& input : reread.inputs)
        inputsAgain.push_back(tracereport::inputJson(input.record, *input.figures));
    FUZZ_CHECK(tracereport::stateJson(reread.options, inputsAgain) == again);

    const tracereport::FigureOptions& o = state.options;
    tracereport::Model whole(o.filter, o.slowMs, o.codePage == 932);
    for (const tracereport::LoadedInput& input : state.inputs) whole.merge(*input.figures);
    tracereport::ReportOptions options;
    options.codePage = o.codePage;
    tracereport::Summary summary(whole, options);
    std::ostringstream out, json, page;
    tracereport::writeText(out, summary);
    tracereport::writeJson(json, summary);
    tracereport::writeHtml(page, summary);
    FUZZ_CHECK(!out.str().empty() && !json.str().empty() && !page.str().empty());
    return 0;
}
