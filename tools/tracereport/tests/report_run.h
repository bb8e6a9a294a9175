// The report run as the program runs it, for the tests: options parsed
// from a command line (exit 2 with the parser's message when they are bad),
// then the run, its standard output and error kept as texts.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "tools/tracereport/run/options.h"
#include "tools/tracereport/run/run.h"

namespace tracetest {

inline int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    tracereport::Options o;
    std::string error;
    if (!tracereport::parseOptions(args, o, error)) {
        err = error;
        return 2;
    }
    std::ostringstream o1, o2;
    const int code = tracereport::runReport(o, o1, o2);
    out = o1.str(), err = o2.str();
    return code;
}

// The text report without the lines that say how its inputs were read.
inline std::string withoutNotes(const std::string& text) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.compare(0, 7, "state: ") != 0 && line.compare(0, 7, "merged ") != 0) kept += line + "\n";
    return kept;
}

}  // namespace tracetest
