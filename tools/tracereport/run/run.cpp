// The program's run: files read into models of their own, with --jobs
// threads (several files at once, and parts of each file), merged in the
// order given, then the text, JSON and page written.
#include "tools/tracereport/run/run.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "tools/tracereport/export/exports.h"
#include "tools/tracereport/base/file_identity.h"
#include "tools/tracereport/findings/findings_thread.h"
#include "tools/tracereport/read/parallel_reader.h"
#include "tools/tracereport/read/observer_log.h"
#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/run/state_run.h"
#include "tools/tracereport/base/texts.h"

namespace tracereport {

namespace {

// The filters, each with what a connection holds of it, to say which
// values the inputs have when the filters let no connection pass.
struct FilterValues {
    const char* option;
    std::string Filter::*value;
    const char* what;
    std::string (*of)(const ConnectionInfo&);
};
const FilterValues kFilterValues[] = {
    {"--connection", &Filter::connection, "tags", [](const ConnectionInfo& c) { return c.tag; }},
    {"--dbms", &Filter::dbms, "DBMS", [](const ConnectionInfo& c) { return c.engine(); }},
    {"--user", &Filter::user, "users", [](const ConnectionInfo& c) { return c.user; }},
    {"--since", &Filter::since, "session times", [](const ConnectionInfo& c) { return c.sessionKey; }},
    {"--until", &Filter::until, "session times", [](const ConnectionInfo& c) { return c.sessionKey; }},
};
const size_t kValuesShown = 5;

// When a filter is given and no connection passed: says so on err, with up
// to kValuesShown of each filtered value the inputs have; false otherwise.
bool saidNothingMatched(const Filter& filter, const Model& whole, std::ostream& err) {
    if (whole.connectionCount() != 0) return false;
    std::string given, have;
    for (const FilterValues& f : kFilterValues) {
        if ((filter.*f.value).empty()) continue;
        given += std::string(given.empty() ? "" : " ") + f.option + " " + filter.*f.value;
        if (have.find(f.what) != std::string::npos) continue;
        std::vector<std::string> values;
        for (const Connection& c : whole.connections()) {
            const std::string v = f.of(c.info);
            if (!v.empty() && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
        }
        std::string list;
        for (size_t k = 0; k < values.size() && k < kValuesShown; ++k) list += (k ? ", " : "") + values[k];
        if (values.size() > kValuesShown) list += ", ... (" + std::to_string(values.size()) + " in all)";
        have += std::string(have.empty() ? "" : "; ") + f.what + ": " + (list.empty() ? "none" : list);
    }
    if (given.empty()) return false;
    err << "tracereport: no connection passed " << given << " (the inputs have " << have << ")\n";
    return true;
}

}  // namespace

bool readTrace(const std::string& path, Model& model, std::string* reason, unsigned jobs, bool apart, Placed* placed) {
    const bool stdinput = path == "-";
    struct stat st;
    const bool folder = !stdinput && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    errno = 0;
    FILE* f = stdinput ? stdin : folder ? nullptr : fopen(path.c_str(), "rb");
    const int openError = folder ? EISDIR : errno;
    TraceReader reader(model, stdinput ? std::string("(standard input)") : path);
    if (f == nullptr) {
        if (reason != nullptr) *reason = reasonOf(openError);
        model.problem(Problem::unreadable, Place{(uint32_t)(model.files().size() - 1), 0}, path);
        return false;
    }
    if (jobs > 1) {
        ParallelReading how;
        how.jobs = jobs;
        how.chunkBytes = ParallelReading::chunkBytesFromEnvironment(how.chunkBytes);
        // (Standard input cannot be read again, should the placing apart be given up.)
        how.byConnection = apart && !stdinput;
        readInParallel(
            reader, [f](char* data, size_t size) { return fread(data, 1, size, f); }, how, placed);
    } else {
        std::vector<char> buffer(1 << 20);
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), f)) > 0) reader.feed(buffer.data(), n);
    }
    const int readError = errno;
    bool ok = !ferror(f);
    if (!stdinput) fclose(f);
    reader.finish();
    if (!ok) {
        if (reason != nullptr) *reason = reasonOf(readError);
        model.problem(Problem::unreadable, Place{(uint32_t)(model.files().size() - 1), 0}, path);
    }
    return ok;
}

// The traces to read: one given twice (the same file, by its identity, or
// standard input twice) is read once and said on err, else its figures
// would count twice.
std::vector<std::string> readOnce(const std::vector<std::string>& files, std::ostream& err) {
    std::vector<std::string> kept;
    std::vector<FileIdentity> identities;
    for (const std::string& f : files) {
        const FileIdentity id = identityOf(f);
        size_t k = 0;
        while (k < kept.size() && !(id == identities[k]) && !(f == "-" && kept[k] == "-")) ++k;
        if (k < kept.size()) {
            err << "tracereport: " << f << " is " << kept[k] << " given again (one file): read once\n";
            continue;
        }
        kept.push_back(f);
        identities.push_back(id);
    }
    return kept;
}

namespace {

// The run, with files placed apart where they can be (apart); again: set
// when a file could not be after all, and the run must be made again
// without (nothing was written but the exports, which it writes anew).
int runOnce(const Options& o, std::ostream& out, std::ostream& err, bool apart, bool& again);

}  // namespace

int runReport(const Options& given, std::ostream& out, std::ostream& err) {
    Options o = given;
    if (!o.merge) o.files = readOnce(given.files, err);
    // An export to standard output is written as the requests come: it
    // could not be made again.
    const bool apart = o.perfetto != "-" && o.otlp != "-";
    bool again = false;
    const int code = runOnce(o, out, err, apart, again);
    if (!again) return code;
    return runOnce(o, out, err, false, again);
}

namespace {

int runOnce(const Options& o, std::ostream& out, std::ostream& err, bool apart, bool& again) {
    again = false;
    // An output that is also an input would be emptied before it is read:
    // refused, before anything is read or written.
    const std::pair<const char*, const std::string*> named[] = {{"--html", &o.html},
                                                                {"--json", &o.json},
                                                                {"--state", &o.state},
                                                                {"--perfetto", &o.perfetto},
                                                                {"--otlp", &o.otlp}};
    const int kNamed = 5;
    FileIdentity written[kNamed];
    for (int k = 0; k < kNamed; ++k) {
        if (named[k].second->empty() || *named[k].second == "-") continue;  // "-": standard output
        written[k] = identityOf(*named[k].second);
        for (const std::string& input : o.files)
            if (written[k] == identityOf(input)) {
                err << "tracereport: " << named[k].first << " " << *named[k].second << " is the input "
                    << (input == "-" ? std::string("(standard input)") : input)
                    << (k < 2   ? "; refused, nothing written (give the page or the JSON a file of its own)\n"
                        : k > 2 ? "; refused, nothing written (give the export a file of its own)\n"
                                : "; refused, nothing written (give the state a file of its own)\n");
                return 2;
            }
    }
    // The exports and the page or the JSON: each a file of its own.
    for (int a = 3; a < kNamed; ++a)
        for (int b = 0; b < a; ++b) {
            if (b == 2 || named[a].second->empty() || named[b].second->empty() || *named[a].second == "-") continue;
            if (*named[a].second == *named[b].second || written[a] == written[b]) {
                err << "tracereport: " << named[b].first << " and " << named[a].first << " name one file ("
                    << *named[a].second << "); refused, nothing written\n";
                return 2;
            }
        }
    if (!o.html.empty() && o.html != "-" && (o.html == o.json || written[0] == written[1])) {
        err << "tracereport: --html and --json name one file (" << o.html << "); refused, nothing written\n";
        return 2;
    }
    for (int k = 0; k < 2; ++k)
        if (!o.state.empty() && !named[k].second->empty() &&
            (*named[k].second == o.state || written[k] == written[2])) {
            err << "tracereport: --state and " << named[k].first << " name one file (" << o.state
                << "); refused, nothing written\n";
            return 2;
        }
    const bool doubleByte = o.report.codePage == 932;
    Baseline baseline;
    if (!o.compare.baseline.empty()) {
        std::string error;
        if (!readBaseline(o.compare.baseline, baseline, error)) {
            err << "tracereport: " << error << "\n";
            return kBadBaseline;
        }
    }
    // The exports, the time series and the lanes are fed in the same pass
    // (not with --state or --merge: they would miss what is not read anew).
    ExportRequest er;
    er.perfetto = o.perfetto;
    er.otlp = o.otlp;
    er.options.codePage = o.report.codePage;
    er.options.queryText = o.otlpText;
    er.intervalSeconds = o.intervalSeconds;
    er.standardOutput = &out;
    Exports exports(er);
    // The detector, and its thread beside the reading, in memory of their
    // own: what that thread changes shares no cache line with the reading's.
    std::unique_ptr<FindingsDetector> detector(new FindingsDetector(o.findings));
    FindingsDetector& findings = *detector;
    std::unique_ptr<FindingsThread> findingsThread(new FindingsThread(findings));
    Observers fed;  // the exports and the findings, fed as one
    fed.add(&exports.observer());
    // Set only by the bench, which measures what the findings cost.
    if (getenv("TRACEREPORT_BENCH_NO_FINDINGS") == nullptr) fed.add(findingsThread.get());
    const bool observed = !o.merge && o.state.empty();
    if (observed) {
        std::string failed;
        if (!exports.open(failed)) {
            err << "tracereport: cannot write " << failed << "\n";
            return 1;
        }
    }
    int code = 0;
    Inputs inputs;
    if (!observed) {
        const int bad = o.merge ? loadMerged(o, inputs, err) : readWithState(o, inputs, err);
        if (bad != 0) return bad;
    } else {
        inputs.readable.assign(o.files.size(), 0);
        inputs.reasons.resize(o.files.size());
        // Files read at once keep their requests apart (all but the first),
        // handed on in the order given once all are read: the exports the
        // same whatever the threads did.
        std::vector<std::unique_ptr<ObserverLog>> logs(o.files.size());
        const bool keptApart = o.jobs > 1 && o.files.size() > 1;
        for (size_t i = 0; i < o.files.size(); ++i) {
            inputs.models.emplace_back(new Model(o.filter, o.slowMs, doubleByte));
            if (keptApart && i > 0) logs[i].reset(new ObserverLog());
            inputs.models[i]->setObserver(logs[i] ? (RequestObserver*)logs[i].get() : &fed, (uint32_t)i);
        }
        // Files at once, up to --jobs, each read with its share of the threads.
        const size_t atOnce = std::min<size_t>(o.files.size(), o.jobs);
        const unsigned each = atOnce == 0 ? 1 : (unsigned)(o.jobs / atOnce);
        std::vector<Placed> placed(o.files.size(), Placed::inOrder);
        forEachInParallel(o.files.size(), (unsigned)atOnce, [&](size_t i) {
            inputs.readable[i] = readTrace(o.files[i], *inputs.models[i], &inputs.reasons[i], each, apart, &placed[i]);
        });
        for (size_t i = 0; i < o.files.size(); ++i) {
            if (placed[i] == Placed::givenUp) {
                err << "tracereport: " << o.files[i]
                    << ": two processes wrote with one tag; read again, its lines placed in file order\n";
                again = true;
            } else if (placed[i] == Placed::pooled) {
                err << "tracereport: " << o.files[i]
                    << ": times of an older driver, matched across connections; its lines are placed in file order\n";
            }
        }
        if (again) {
            for (auto& log : logs) log.reset();
            return 0;
        }
        for (size_t i = 0; i < o.files.size(); ++i) {
            inputs.models[i]->setObserver(nullptr);
            if (logs[i] && !logs[i]->replay(fed)) {
                err << "tracereport: cannot keep the requests of " << o.files[i]
                    << " for the exports (no room for a temporary file)\n";
                code = 1;
            }
            logs[i].reset();
        }
        findingsThread->finish();
        std::string failed;
        if (!exports.finish(failed)) {
            err << "tracereport: cannot write " << failed << "\n";
            code = 1;
        }
    }
    for (size_t i = 0; i < inputs.readable.size(); ++i)
        if (!inputs.readable[i]) {
            err << "tracereport: cannot read " << o.files[i] << ": " << inputs.reasons[i] << "\n";
            code = 1;
        }
    std::vector<std::unique_ptr<Model>>& models = inputs.models;
    if (models.empty()) models.emplace_back(new Model(o.filter, o.slowMs, doubleByte));  // states of no file
    for (size_t i = 0; i < inputs.findings.size(); ++i) {
        std::string error;
        if (!inputs.findings[i].empty() && !findings.addSaved(inputs.findings[i], (uint32_t)i, error))
            err << "tracereport: the findings kept of " << o.files[std::min(i, o.files.size() - 1)]
                << " are left out: " << error << "\n";
    }
    Model& whole = *models[0];
    for (size_t i = 1; i < models.size(); ++i) {
        whole.merge(*models[i]);
        models[i].reset();
    }

    Summary summary(whole, o.report);
    summary.notes = inputs.notes;
    summary.findings = &findings;
    if (observed) summary.exports = &exports;
    summary.timesAsked = o.intervalSeconds != 0 || !o.perfetto.empty() || !o.otlp.empty();
    Comparison comparison;
    if (!o.compare.baseline.empty()) {
        comparison = compare(baseline, whole, o.report.codePage, o.compare.thresholds);
        comparison.findings = compareFindings(baseline.findings, findings.findings(), o.report.codePage);
        comparison.regressions += comparison.findings.regressions;
        summary.comparison = &comparison;
    }
    // An output named "-" has standard output to itself: the text report is not written.
    if (o.html != "-" && o.json != "-" && o.perfetto != "-" && o.otlp != "-") {
        std::ostringstream text;
        writeText(text, summary);
        out << shownAsText(text.str());
    }
    struct Output {
        const std::string& path;
        void (*write)(std::ostream&, const Summary&);
    };
    const Output outputs[] = {{o.json, writeJson}, {o.html, writeHtml}};
    for (const Output& w : outputs) {
        if (w.path.empty()) continue;
        errno = 0;
        std::ofstream file;
        if (w.path != "-") file.open(w.path, std::ios::binary);
        std::ostream& to = w.path == "-" ? out : file;
        if (to) w.write(to, summary);
        to.flush();
        if (!to) {
            err << "tracereport: cannot write " << (w.path == "-" ? "(standard output)" : w.path) << ": "
                << notWrittenWhy(w.path, errno) << "\n";
            code = 1;
        }
    }
    if (!o.state.empty()) {
        std::string error;
        if (!writeState(o.state, figureOptions(o), inputs.stateInputs, error)) {
            err << "tracereport: " << error << "\n";
            code = 1;
        }
    }
    if (code == 0 && whole.records() == 0) {
        err << "tracereport: no input held a trace record (" << (o.files.size() == 1 ? "is it" : "are they")
            << " a trace file of the driver?)\n";
        code = 3;
    }
    if (code == 0 && saidNothingMatched(o.filter, whole, err)) code = kNothingMatched;
    if (code == 0 && summary.comparison != nullptr && comparison.regressions != 0) code = kRegression;
    return code;
}

}  // namespace

}  // namespace tracereport
