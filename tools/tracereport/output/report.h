// The three outputs of a report (text on standard output, JSON, a page),
// and what they share: the statements ranked by total time, the kinds by
// time, places as file:line, and the distribution of request times.
#pragma once
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/tracereport/compare/compare.h"
#include "tools/tracereport/model/figures.h"
#include "tools/tracereport/findings/findings.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

class Exports;

struct ReportOptions {
    size_t top = 20;         // statements in the profile
    bool anonymize = false;  // literals of example statements replaced
    int codePage = 1252;     // of the traces' texts
};

// What every output shows, in the order it shows it.
struct Summary {
    explicit Summary(const Model& m, const ReportOptions& o);
    const Model& model;
    const ReportOptions& options;
    std::vector<const StatementStats*> statements;         // by total time, at most top
    std::vector<StatementLine> lines;                      // the same as shown: with the figures derived once
    std::vector<std::pair<std::string, KindStats>> kinds;  // by total time
    std::vector<KindLine> kindLines;                       // the same as shown
    bool stamped = false;                   // requests had time stamps: times are shown, ranked and shared by them
    std::vector<const ErrorGroup*> errors;  // by count
    struct Bucket {
        uint64_t from, to, requests;
    };
    std::vector<Bucket> distribution;       // request times in powers of two
    std::vector<Bucket> distributionUs;     // the same in µs, when requests had time stamps (else empty)
    std::vector<std::string> guessedFiles;  // files with times matched by guess, in the order given
    bool allZero = false;                   // statements seen, every one of them 0 ms: ranked by calls

    // Lines under the text's header on how the inputs were read (with
    // --state: each file read anew and why; with --merge: the states).
    std::vector<std::string> notes;

    // With a baseline: the runs compared.
    const Comparison* comparison = nullptr;
    // The time series and lanes of the run (null with --state, --merge);
    // timesAsked: --interval or an export was asked for.
    const Exports* exports = nullptr;
    bool timesAsked = false;
    // The findings of the run's requests, and of those the states kept.
    const FindingsDetector* findings = nullptr;
    // The outputs show the requests over time: where a request had a time
    // stamp, or where they were asked for (the times then may be estimated).
    bool showsTimes() const;

    // A connection's figures are exact: every time from a line of its own
    // tag, and the tag one process's.
    static bool exact(const Connection& c) { return c.guessedTimes == 0 && !c.shared; }
    // The tags seen shared by two processes, as one text ("71cb30, c3").
    std::string sharedTags() const;

    // The banners' span as the header says it ("from 2026-12-20 07:00 to
    // 2026-12-20 07:05"; empty without banners): where stamps give the
    // sessions' offsets, placed by them and shown at the first one's.
    std::string banners;
    bool bannerOffsetKnown = false;
    int32_t bannerOffset = 0;
    // A connection's session as the outputs show it: its banner's key, or
    // where its offset differs from the one the header shows, its time there.
    std::string sessionTime(const ConnectionInfo& c) const;

    // Each file as places name it: its name; with files of several machines
    // its machine before it ("hostA:app.log"); files whose names are alike
    // by the shortest end of their full paths that tells them apart.
    std::vector<std::string> sources;
    // The outputs show the source of connections where the report has
    // more than one.
    bool severalSources() const { return sources.size() > 1; }
    std::string source(uint32_t file) const { return file < sources.size() ? sources[file] : std::string("?"); }

    // A place as "file:line", the file as sources names it.
    std::string place(const Place& p) const;
    std::string example(const StatementStats& s) const;
    double share(uint64_t ms) const { return model.ms() == 0 ? 0.0 : (double)ms / (double)model.ms(); }
    // The share of the database time, by the stamps where there were some.
    double shareOf(uint64_t ms, uint64_t us) const;
    // Which of the columns' figures come from the time stamps and which
    // from the ticks, said under a table's title ("" without stamps).
    template <class V>
    std::string stampsNote(const Columns<V>& columns) const;

private:
    std::string stampsNote(const std::vector<const char*>& stampedHeaders) const;
};

template <class V>
std::string Summary::stampsNote(const Columns<V>& columns) const {
    std::vector<const char*> headers;
    for (const Column<V>& c : columns)
        if (c.when == When::stamps) headers.push_back(c.header);
    return stampsNote(headers);
}

void writeText(std::ostream& out, const Summary& s);
void writeJson(std::ostream& out, const Summary& s);
void writeHtml(std::ostream& out, const Summary& s);

}  // namespace tracereport
