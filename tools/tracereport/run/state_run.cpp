// Runs with --state and --merge: inputs matched with what a state kept of
// them, checked against their marks, read anew where they changed; states
// of other machines loaded in the order given. Each input stays a model of
// its own until run.cpp merges them, so that the report is that of one run
// over the same bytes.
#include "tools/tracereport/run/state_run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/state/reader_state.h"

namespace tracereport {
namespace {

// The bytes after the last line feed are held back, up to this many, so
// that the reader can stop at the mark's line start.
const size_t kHeld = 1 << 20;

// Whether two records are one reading of one file: its identity, and the
// same mark (sizes, offset, hashes of the bytes read).
bool sameReading(const InputRecord& a, const InputRecord& b) {
    const InputMark &x = a.mark, &y = b.mark;
    return a.marked && b.marked && x.identity == y.identity && x.size == y.size && x.offset == y.offset &&
           x.headBytes == y.headBytes && x.headHash == y.headHash && x.tailBytes == y.tailBytes &&
           x.tailHash == y.tailHash;
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads one input into a model of its own, with its record for the state
// (the reader's state at the new mark kept in it); unreadable as readTrace
// counts it. With kept (the input's record of the last run, the file grown
// since), from the kept mark on where its reader section can be restored:
// else from the start, and onWhy says why.
void readInput(const Options& o, const std::string& path, std::unique_ptr<Model>& model, InputRecord& record,
               char& readable, std::string& reason, const InputRecord* kept = nullptr, std::string* onWhy = nullptr) {
    model.reset(new Model(o.filter, o.slowMs, o.report.codePage == 932));
    TraceReader reader(*model, path);
    FindingsDetector findings(o.findings);  // goes on from the mark with the reader
    uint64_t from = 0;
    if (kept != nullptr) {
        std::string why;
        if (!restoreReaderState(kept->reader, figureOptions(o), kept->mark.offset, path, reader, *model, why)) {
            if (onWhy != nullptr) *onWhy = "the reader state kept at its mark is " + why;
            return readInput(o, path, model, record, readable, reason);
        }
        if (kept->findingsAtMark.empty() || !findings.restore(kept->findingsAtMark, 1, why)) {
            if (onWhy != nullptr)
                *onWhy = kept->findingsAtMark.empty() ? "the state keeps no findings at its mark"
                                                      : "the findings kept at its mark are " + why;
            return readInput(o, path, model, record, readable, reason);
        }
        from = kept->mark.offset;
    }
    model->setObserver(&findings);
    std::string findingsAtMark;
    record = InputRecord();
    record.path = path;
    uint64_t keptAt = UINT64_MAX;  // where the reader's section was kept
    record.marked = readTraceFrom(
        path, from, kept != nullptr ? &kept->mark : nullptr, reader, record.mark, reason,
        [&] { saveReaderState(reader, *model, record.reader, keptAt), findingsAtMark = findings.save(); });
    model->setObserver(nullptr);
    if (!record.marked && kept != nullptr) {
        // The file went away meanwhile: then said as a file read anew says it.
        if (onWhy != nullptr) *onWhy = "reading on failed (" + reason + ")";
        return readInput(o, path, model, record, readable, reason);
    }
    readable = record.marked;
    if (!record.marked || keptAt != record.mark.offset) record.reader = ReaderSection(), findingsAtMark.clear();
    findings.finish();
    if (record.marked) record.findings = findings.save(), record.findingsAtMark = findingsAtMark;
    if (!record.marked) model->problem(Problem::unreadable, Place{(uint32_t)(model->files().size() - 1), 0}, path);
}

}  // namespace

void forEachInParallel(size_t n, unsigned jobs, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next(0);
    auto loop = [&] {
        for (size_t i = next++; i < n; i = next++) work(i);
    };
    jobs = (unsigned)std::min<size_t>(jobs, n);
    if (jobs <= 1) return loop();
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(loop);
    for (std::thread& t : threads) t.join();
}

bool readTraceFrom(const std::string& path, uint64_t from, const InputMark* earlier, TraceReader& reader,
                   InputMark& mark, std::string& reason, const std::function<void()>& atMark) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reason = reasonOf(EISDIR);
        return false;
    }
    const FileIdentity identity = identityOf(path);
    errno = 0;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = reasonOf(errno);
        return false;
    }
    if (from != 0 && !seekTo(f, from)) {
        reason = "cannot go to byte " + std::to_string(from);
        fclose(f);
        return false;
    }
    MarkMaker maker(from, earlier);
    if (from != 0) {
        const uint64_t back = std::min(from, InputMark::kTail);
        std::string before((size_t)back, '\0');
        if (!seekTo(f, from - back) || fread(&before[0], 1, before.size(), f) != before.size()) {
            reason = "cannot read the bytes before byte " + std::to_string(from);
            fclose(f);
            return false;
        }
        maker.before(before.data(), before.size());
    }
    const size_t size = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[size]);  // not cleared first: small files are read often
    std::string held;                                // the bytes after the last line feed, not yet fed
    bool beyond = false;  // bytes after the last line feed were fed: the reader is past the mark
    size_t n;
    errno = 0;
    while ((n = fread(buffer.get(), 1, size, f)) > 0) {
        maker.add(buffer.get(), n);
        size_t feed = n;
        while (feed > 0 && buffer[feed - 1] != '\n') --feed;
        if (feed > 0) {
            if (!held.empty()) reader.feed(held.data(), held.size());
            reader.feed(buffer.get(), feed);
            held.assign(buffer.get() + feed, n - feed);
            beyond = false;
        } else {
            held.append(buffer.get(), n);
        }
        if (held.size() > kHeld) {
            reader.feed(held.data(), held.size());
            held.clear();
            beyond = true;
        }
    }
    const int readError = errno;
    const bool ok = !ferror(f);
    fclose(f);
    if (ok && !beyond && atMark) atMark();
    if (!held.empty()) reader.feed(held.data(), held.size());
    reader.finish();
    mark = maker.finish(identity);
    if (!ok) reason = reasonOf(readError);
    return ok;
}

FigureOptions figureOptions(const Options& o) {
    FigureOptions f;
    f.filter = o.filter;
    f.slowMs = o.slowMs;
    f.codePage = o.report.codePage;
    return f;
}

int loadMerged(const Options& o, Inputs& inputs, std::ostream& err) {
    const FigureOptions wanted = figureOptions(o);
    std::string line = "merged " + plural(o.files.size(), "state", "states") + ":";
    // Each input's record and its state, to refuse one input counted twice.
    std::vector<std::pair<size_t, InputRecord>> held;
    for (size_t k = 0; k < o.files.size(); ++k) {
        for (size_t j = 0; j < k; ++j)
            if (o.files[j] == o.files[k] || identityOf(o.files[j]) == identityOf(o.files[k])) {
                err << "tracereport: the state " << o.files[k] << " is given twice (also as " << o.files[j]
                    << "): its figures would count twice; give each state once\n";
                return 2;
            }
        State state;
        std::string error;
        if (!readState(o.files[k], state, error)) {
            err << "tracereport: " << error << "\n";
            return 2;
        }
        if (!(state.options == wanted)) {
            err << "tracereport: the state " << o.files[k] << " was made with the options " << describe(state.options)
                << ", this run has " << describe(wanted) << "; give the options the states were made with\n";
            return 2;
        }
        line += (k ? ", " : " ") + o.files[k] + " (" + plural(state.inputs.size(), "file", "files") + ")";
        for (LoadedInput& input : state.inputs) {
            for (const auto& h : held)
                if (sameReading(h.second, input.record)) {
                    err << "tracereport: the states " << o.files[h.first] << " and " << o.files[k]
                        << " both hold the input " << input.record.path << " read to the same mark (byte "
                        << input.record.mark.size << "): is one a copy of the other? Its figures would count "
                        << "twice; give one of them\n";
                    return 2;
                }
            held.emplace_back(k, input.record);
            std::string why;
            if (!input.record.findings.empty() && !FindingsDetector::usable(input.record.findings, o.findings, why)) {
                err << "tracereport: the findings of " << input.record.path << " in the state " << o.files[k]
                    << " cannot be used: " << why << "; give the --find options the state was made with\n";
                return 2;
            }
            inputs.models.push_back(std::move(input.figures));
            inputs.readable.push_back(1);
            inputs.reasons.emplace_back();
            inputs.findings.push_back(input.record.findings);
        }
    }
    inputs.notes.push_back(line);
    return 0;
}

int readWithState(const Options& o, Inputs& inputs, std::ostream& err) {
    const FigureOptions wanted = figureOptions(o);
    State state;
    FILE* existing = fopen(o.state.c_str(), "rb");
    const bool first = existing == nullptr && errno == ENOENT;
    if (existing != nullptr) fclose(existing);
    std::string error;
    if (!first && !readState(o.state, state, error)) {
        err << "tracereport: " << error << " (give another --state file, or remove this one to begin anew)\n";
        return 2;
    }
    if (!first && !(state.options == wanted)) {
        err << "tracereport: the state " << o.state << " was made with the options " << describe(state.options)
            << ", this run has " << describe(wanted) << "; give the same options, or another --state file for these\n";
        return 2;
    }

    const size_t n = o.files.size();
    inputs.models.resize(n);
    inputs.readable.assign(n, 1);
    inputs.reasons.resize(n);
    inputs.stateInputs.resize(n);
    std::vector<InputRecord> records(n);
    std::vector<char> used(state.inputs.size(), 0);
    std::vector<size_t> toRead;
    std::vector<std::string> said(n);                   // for each input read anew, or kept under another name, why
    std::vector<const InputRecord*> grown(n, nullptr);  // inputs read on from their mark, as the state kept them
    size_t unchanged = 0;
    auto keep = [&](size_t i, LoadedInput& kept) {
        ++unchanged;
        inputs.models[i] = std::move(kept.figures);
        records[i] = kept.record;
        records[i].path = o.files[i];
        inputs.stateInputs[i] = inputJson(records[i], *inputs.models[i]);
    };
    // By name first: the same file as last time, grown or not, or changed.
    std::vector<char> named(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const std::string& path = o.files[i];
        size_t j = 0;
        while (j < state.inputs.size() && (used[j] || state.inputs[j].record.path != path)) ++j;
        if (j == state.inputs.size()) continue;
        named[i] = 1;
        used[j] = 1;
        LoadedInput& kept = state.inputs[j];
        if (!kept.record.marked) {
            said[i] = "state: " + path + ": not read last time: read anew";
            toRead.push_back(i);
            continue;
        }
        if (!kept.record.mark.covers()) {
            said[i] = "state: " + path +
                      ": its mark does not hash the bytes a run hashes (the first 64 KiB, the 4 KiB before its "
                      "offset): read anew from its start";
            toRead.push_back(i);
            continue;
        }
        const InputChange change = checkMark(path, kept.record.mark);
        std::string why;
        if (change == InputChange::same && !FindingsDetector::usable(kept.record.findings, o.findings, why)) {
            said[i] = "state: " + path + ": unchanged, but its findings cannot be used (" + why + "): read anew";
            toRead.push_back(i);
            continue;
        }
        if (change == InputChange::same) {
            keep(i, kept);
            continue;
        }
        // The file that was under this name may be given under another one
        // (rotated: app.log is app.log.1 now).
        if (change == InputChange::rotated) used[j] = 0;
        // A grown file is read on from its mark with the reader's state kept
        // there (ReaderSection); one whose section cannot be used, from its start.
        said[i] = "state: " + path + ": " + changeName(change);
        if (change == InputChange::grown) {
            said[i] += " past byte " + std::to_string(kept.record.mark.size);
            if (kept.record.reader.version != 0) {
                grown[i] = &kept.record;
                toRead.push_back(i);
                continue;
            }
            said[i] += ": read anew from its start (the state keeps no reader state at its mark)";
        } else {
            said[i] += ": read anew from its start";
        }
        toRead.push_back(i);
    }
    // Then a name the state does not hold, by the file's identity: a file
    // renamed since, its figures kept when it is unchanged.
    for (size_t i = 0; i < n; ++i) {
        if (named[i]) continue;
        const std::string& path = o.files[i];
        const FileIdentity identity = identityOf(path);
        size_t j = 0;
        while (j < state.inputs.size() &&
               (used[j] || !state.inputs[j].record.marked || !state.inputs[j].record.mark.covers() ||
                !(state.inputs[j].record.mark.identity == identity)))
            ++j;
        std::string why;
        if (j < state.inputs.size() && checkMark(path, state.inputs[j].record.mark) == InputChange::same &&
            FindingsDetector::usable(state.inputs[j].record.findings, o.findings, why)) {
            used[j] = 1;
            said[i] =
                "state: " + path + ": unchanged since it was read as " + state.inputs[j].record.path + ": not read";
            renameInput(*state.inputs[j].figures, path);
            keep(i, state.inputs[j]);
            continue;
        }
        if (!first) said[i] = "state: " + path + ": not in the state: read";
        toRead.push_back(i);
    }

    forEachInParallel(toRead.size(), o.jobs, [&](size_t k) {
        const size_t i = toRead[k];
        std::string why;
        readInput(o, o.files[i], inputs.models[i], records[i], inputs.readable[i], inputs.reasons[i], grown[i], &why);
        if (grown[i] != nullptr)
            said[i] += why.empty() ? ": read on from byte " + std::to_string(grown[i]->mark.offset)
                                   : ": " + why + ": read anew from its start";
        inputs.stateInputs[i] = inputJson(records[i], *inputs.models[i]);
    });

    for (const InputRecord& r : records) inputs.findings.push_back(r.findings);
    size_t leftOut = 0;
    for (char u : used) leftOut += !u;
    std::string line = "state: " + o.state;
    if (first)
        line += " is new: every file read";
    else
        line += ": " + plural(unchanged, "file", "files") + " unchanged (not read), " + std::to_string(toRead.size()) +
                " read";
    if (leftOut != 0) line += "; " + plural(leftOut, "file", "files") + " of the state not given: left out of it";
    inputs.notes.push_back(line);
    for (const std::string& why : said)
        if (!why.empty()) inputs.notes.push_back(why);
    return 0;
}

}  // namespace tracereport
