// The reader's open state at an input's mark, kept in the state file's
// reader section so that the next run reads only what was appended: every
// stage's plain data (line count, banner stage, the tracker's banners and
// shutdowns that wait, the table of live connections with their open
// requests, the matcher's pool and waiting requests) and the model as it
// stood there, before the end of the file finished its open connections
// (its figures and its own state of each open connection). Restored, the
// reader and model go on as if they had never stopped: the figures are
// those of one run over the same bytes.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/tracereport/model/model.h"
#include "tools/tracereport/read/reader.h"
#include "tools/tracereport/state/state_file.h"

namespace tracereport {

// The version of the section's form this reader writes and reads.
const uint32_t kReaderStateVersion = 1;

// The section of reader (over model, one file) as it stands, at the offset
// of the bytes fed to it; false (nothing kept) unless that is a line start:
// a line begun and not ended is read whole on the next run.
bool saveReaderState(const TraceReader& reader, const Model& model, ReaderSection& out, uint64_t& offset);

// Puts reader and model (made for the file named path, fed nothing yet)
// back as the section keeps them at offset, the model made with options.
// False with why when the section is of another version or damaged (then
// reader and model are of no use).
bool restoreReaderState(const ReaderSection& section, const FigureOptions& options, uint64_t offset,
                        const std::string& path, TraceReader& reader, Model& model, std::string& why);

}  // namespace tracereport
