// Running a report: every file read (in parallel with --jobs), the models
// merged in the order of the files, the outputs written.
#pragma once
#include <iosfwd>
#include <string>

#include "tools/tracereport/options.h"

namespace tracereport {

// Reads one file or standard input ("-") into a model; false when it cannot
// be opened or read (the model then counts it as unreadable, and reason, if
// given, says why in words).
bool readTrace(const std::string& path, Model& model, std::string* reason = nullptr);

// The whole program after its options were read; returns the exit code.
int runReport(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tracereport
