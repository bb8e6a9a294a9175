// Running a report: every file read (in parallel with --jobs), the models
// merged in the order of the files, the outputs written.
#pragma once
#include <iosfwd>
#include <string>

#include "tools/tracereport/read/parallel_reader.h"
#include "tools/tracereport/run/options.h"

namespace tracereport {

// Reads one file or standard input ("-") into a model, with jobs threads
// (parallel_reader.h); false when it cannot be opened or read (the model
// then counts it as unreadable, and reason, if given, says why in words).
// With apart, a file read exactly may have its connections placed by
// several threads; placed, if given, tells how its lines were placed.
bool readTrace(const std::string& path, Model& model, std::string* reason = nullptr, unsigned jobs = 1,
               bool apart = false, Placed* placed = nullptr);

// Exit codes of a comparison with --baseline: a baseline that cannot be
// used is an error of use, like a bad option; a regression found is a code
// of its own, for a build pipeline to fail on.
const int kBadBaseline = 2;
const int kRegression = 4;
// The filters (--connection, --dbms, --user, --since, --until) let no
// connection pass: the report is empty, which a mistyped value gives.
const int kNothingMatched = 5;

// The whole program after its options were read; returns the exit code.
int runReport(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tracereport
