// The inputs of a run as models, one for each, in the order given: read
// from trace files, taken from a state kept by an earlier run (--state) and
// what was appended since read on, or loaded from states made elsewhere
// (--merge). run.cpp merges them and writes the report.
#pragma once
#include <stdint.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tools/tracereport/state/input_mark.h"
#include "tools/tracereport/run/options.h"
#include "tools/tracereport/state/state_file.h"

namespace tracereport {

class TraceReader;

struct Inputs {
    std::vector<std::unique_ptr<Model>> models;  // one for each input
    std::vector<char> readable;                  // 0: could not be read, reasons[i] says why
    std::vector<std::string> reasons;
    std::vector<std::string> notes;        // for the text's header
    std::vector<std::string> stateInputs;  // with --state: each input as the new state keeps it
    std::vector<std::string> findings;     // with --state, --merge: each input's findings (findings/ JSON)
};

// Runs work(i) for i in [0, n) on up to jobs threads.
void forEachInParallel(size_t n, unsigned jobs, const std::function<void(size_t)>& work);

// Feeds the bytes of path from position `from` to its end to reader, then
// finishes it, and makes the input's new mark. `from` is 0, or the offset of
// an earlier mark (a line start) when reader and its model go on from the
// state the earlier reading had there. The bytes after the last line feed
// are fed last: atMark (if given) is called when reader has had every byte
// up to the new mark's offset and none beyond, the moment at which the
// reader's open state belongs to the mark. False when path cannot be opened
// or read (reason says why; nothing was fed) or positioned at `from`.
bool readTraceFrom(const std::string& path, uint64_t from, const InputMark* earlier, TraceReader& reader,
                   InputMark& mark, std::string& reason, const std::function<void()>& atMark = nullptr);

// The options of a run that change figures, as a state keeps them.
FigureOptions figureOptions(const Options& o);

// --merge: every state's inputs, in the order of the states. Returns 0, or
// 2 with the message on err when a state cannot be used.
int loadMerged(const Options& o, Inputs& inputs, std::ostream& err);

// --state: the state's figures of inputs that did not change, the rest read
// (anew, or on from the mark where the state can go on), and each input's
// part of the new state. Returns 0, or 2 with the message on err when the
// state cannot be used.
int readWithState(const Options& o, Inputs& inputs, std::ostream& err);

}  // namespace tracereport
