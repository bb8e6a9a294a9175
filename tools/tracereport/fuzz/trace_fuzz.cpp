// Fuzz target of the trace reader: the first byte chooses the code page
// (odd: 932, even: 1252) and how the rest, the trace file, is cut into the
// pieces the reader is fed; the rest is the file. Whatever the pieces, the
// reader finds the same: the file read whole and read in pieces give the
// same figures, times matched by guess and shared tags. The report of what
// it read is then written in all three forms, and its figures go through
// the state file and back unchanged.
#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "testbed/support/host/fuzz_check.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/output/report.h"
#include "tools/tracereport/state/state_file.h"

namespace {

using tracereport::Model;

// Reads the file into the model in pieces of the given sizes, in turn
// (0: all of it at once).
void read(Model& model, const char* data, size_t size, const size_t* pieces, size_t count) {
    tracereport::TraceReader reader(model, "fuzz.trace");
    for (size_t at = 0, i = 0; at < size; ++i) {
        size_t n = count == 0 ? size : pieces[i % count];
        if (n > size - at) n = size - at;
        reader.feed(data + at, n);
        at += n;
    }
    reader.finish();
}

bool sameFigures(const Model& a, const Model& b) {
    for (int k = 0; k < tracereport::kProblemKinds; ++k)
        if (a.problemCounts()[k] != b.problemCounts()[k]) return false;
    return a.bytes() == b.bytes() && a.lines() == b.lines() && a.sessionCount() == b.sessionCount() &&
           a.connectionCount() == b.connectionCount() && a.requests() == b.requests() && a.ms() == b.ms() &&
           a.errors() == b.errors() && a.endOfRows() == b.endOfRows() &&
           a.statements().size() == b.statements().size() &&
           a.attribution().guessedTimes == b.attribution().guessedTimes &&
           a.attribution().sharedTags == b.attribution().sharedTags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const bool doubleByte = (bytes[0] & 1) != 0;
    // Pieces of 1 to 16 bytes, or of one of a few sizes around the reader's
    // line limits, so that lines are cut everywhere.
    const size_t small[] = {1u + (bytes[0] >> 4), 3, 7};
    const size_t large[] = {tracereport::TraceReader::kTail - 1, tracereport::TraceReader::kHead + 1, 1};
    const size_t* pieces = (bytes[0] & 2) != 0 ? large : small;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    --size;

    Model whole(tracereport::Filter(), 100, doubleByte);
    read(whole, data, size, nullptr, 0);
    Model cut(tracereport::Filter(), 100, doubleByte);
    read(cut, data, size, pieces, 3);
    FUZZ_CHECK(whole.bytes() == size);
    FUZZ_CHECK(sameFigures(whole, cut));

    tracereport::ReportOptions options;
    options.codePage = doubleByte ? 932 : 1252;
    tracereport::Summary summary(whole, options);
    std::ostringstream text, json, page;
    tracereport::writeText(text, summary);
    tracereport::writeJson(json, summary);
    tracereport::writeHtml(page, summary);
    FUZZ_CHECK(!text.str().empty() && !json.str().empty() && !page.str().empty());

    tracereport::FigureOptions figures;
    figures.slowMs = 100;
    figures.codePage = options.codePage;
    Model loaded;
    std::string error;
    const std::string kept = tracereport::figuresJson(whole);
    FUZZ_CHECK(tracereport::readFiguresText(kept, figures, loaded, error));
    FUZZ_CHECK(tracereport::figuresJson(loaded) == kept);
    std::ostringstream loadedJson;
    tracereport::writeJson(loadedJson, tracereport::Summary(loaded, options));
    FUZZ_CHECK(loadedJson.str() == json.str());
    return 0;
}
