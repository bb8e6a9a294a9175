// The state of a report kept between runs (--state) and carried between
// machines (--merge): for each input, where it was read to (its mark), its
// figures complete (every field the outputs and Model::merge use), and a
// section of its own for the reader's open state at the mark; with the
// options that change figures. A JSON document, versioned:
//
//   {"format": "tracereport-state", "version": 1,
//    "options": {"connection", "dbms", "user", "since", "until", "slowMs", "codePage"},
//    "inputs": [{"path", "mark": {...} or null, "figures": {...},
//                "reader": {"version", "data"} or null}]}
//
// Texts are the traces' bytes: ASCII as it is, every other byte as \u00XX.
// A state that is damaged, cut short, of another program or of a newer
// version is refused with a message that says so.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/tracereport/state/input_mark.h"
#include "tools/tracereport/model/model.h"

namespace tracereport {

const char kStateFormat[] = "tracereport-state";
const int kStateVersion = 1;
// A state file is read as a stream, one input at a time, and only when it
// is a regular file of at most this size.
const uint64_t kStateMaxBytes = 4ull << 30;

// The options that change a report's figures: a state is only used by a
// run with the same ones.
struct FigureOptions {
    Filter filter;
    uint64_t slowMs = UINT64_MAX;
    int codePage = 1252;
};
bool operator==(const FigureOptions& a, const FigureOptions& b);
// As options on a command line: "--slow 100 --user ann", "(none)" without.
std::string describe(const FigureOptions& o);

// The reader's open state at an input's mark (connections and requests
// still open there), for reading on from the mark: kept as opaque bytes
// with a version of its own, so that its form can change without the
// state's. Version 0: none kept.
struct ReaderSection {
    uint32_t version = 0;
    std::string data;
};

// What a state keeps of one input besides its figures.
struct InputRecord {
    std::string path;     // as the command line named it
    bool marked = false;  // false: read anew on the next run (it could not be read)
    InputMark mark;
    ReaderSection reader;
    // The input's findings and the findings' detector at its mark, as JSON
    // texts of findings/ (empty: none kept).
    std::string findings, findingsAtMark;
};

struct LoadedInput {
    InputRecord record;
    std::unique_ptr<Model> figures;
};

struct State {
    FigureOptions options;
    std::vector<LoadedInput> inputs;
};

// A model's figures alone as JSON text (as "figures" holds them), and back
// into a model made with these options: for a reader that keeps the model
// at the mark in its ReaderSection.
std::string figuresJson(const Model& m);
bool readFiguresText(const std::string& text, const FigureOptions& options, Model& m, std::string& error);

// The name of the file of a one-file model (a file kept by a state, given
// under another name now): the name its report shows.
void renameInput(Model& m, const std::string& name);

// One input of a state as JSON text (an element of "inputs").
std::string inputJson(const InputRecord& record, const Model& figures);
// The whole state from its inputs' JSON texts.
std::string stateJson(const FigureOptions& options, const std::vector<std::string>& inputs);

// Reads a state from its text; false with what is wrong and where.
bool readStateText(const std::string& text, State& state, std::string& error);
// Reads a state file; false with a message that names the file.
bool readState(const std::string& path, State& state, std::string& error);
// Writes a state file whole or not at all (a file beside it, then renamed),
// its inputs' texts one after another (the text stateJson makes).
bool writeState(const std::string& path, const FigureOptions& options, const std::vector<std::string>& inputs,
                std::string& error);

}  // namespace tracereport
