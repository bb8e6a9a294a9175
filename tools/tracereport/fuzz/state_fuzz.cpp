// Fuzz target of the state file's reader: any bytes are refused with a
// message or taken; a state taken is one that the outputs and the merge can
// use (its models merged and reported in all three forms) and that is
// written again as it was read (the same text once more). Each input's
// reader section, sealed anew (its hash made for the bytes as they are, so
// that what the fuzzer changes reaches the checks behind the hash), is
// refused with why or restored into a reader that reads on and finishes.
#include <stdint.h>

#include <sstream>
#include <string>

#include "testbed/support/host/fuzz_check.h"
#include "tools/tracereport/state/reader_state.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/state/state_file.h"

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

    for (const tracereport::LoadedInput& input : state.inputs) {
        tracereport::ReaderSection section = input.record.reader;
        if (section.data.size() > 17) {
            uint64_t h = 14695981039346656037ull;
            for (size_t i = 17; i < section.data.size(); ++i)
                h = (h ^ (unsigned char)section.data[i]) * 1099511628211ull;
            static const char kHex[] = "0123456789abcdef";
            for (int i = 15; i >= 0; --i, h >>= 4) section.data[(size_t)i] = kHex[h & 15];
        }
        tracereport::Model m;
        tracereport::TraceReader reader(m, "t.log");
        std::string why;
        if (!tracereport::restoreReaderState(section, o, input.record.mark.offset, "t.log", reader, m, why)) {
            FUZZ_CHECK(!why.empty());
            continue;
        }
        const char more[] = "\r\n(71cb30): COMMIT: (1 MilliSeconds)\r\n(71cb30): FETCH NEXT:";
        reader.feed(more, sizeof more - 1);
        reader.finish();
        std::ostringstream text;
        tracereport::writeText(text, tracereport::Summary(m, options));
        FUZZ_CHECK(!text.str().empty());
    }
    return 0;
}
