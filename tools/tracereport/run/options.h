// The command line of tracereport: what to read, what to write, which
// connections to count.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tracereport/compare/compare.h"
#include "tools/tracereport/findings/findings.h"
#include "tools/tracereport/model/model.h"
#include "tools/tracereport/output/report.h"

namespace tracereport {

struct Options {
    std::vector<std::string> files;  // "-" is standard input; with merge, the states
    std::string state;               // --state: figures kept here, only what was appended read on the next run
    bool merge = false;              // --merge: the files are states, combined into one report
    std::string html, json;
    // --perfetto, --otlp: the requests exported to these files; --otlp-text:
    // spans named by their statement's text; --interval: of the time series.
    std::string perfetto, otlp;
    bool otlpText = false;
    uint64_t intervalSeconds = 0;
    ReportOptions report;
    CompareOptions compare;
    Filter filter;
    uint64_t slowMs = UINT64_MAX;
    unsigned jobs = 1;
    // --find KIND=COUNT[/MS], as given, and the thresholds they make.
    std::vector<std::string> findSettings;
    FindingThresholds findings;
    bool help = false;
};

// Reads the arguments (without the program name); on a bad one returns
// false with a message that says what is wrong.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace tracereport
