// Pieces of the trace driver's text that tests build their expectations
// from: the block tag that every record line carries, the line opener, and
// the banner a session begins with; the trace with what varies from run to
// run masked; texts as lines.
#pragma once

#include <string>
#include <vector>

#include "tracedriver/core/dbi.h"

// "(%x): " with the block's address in lower-case hexadecimal.
std::string blockTag(const DbiCallBlock* block);
// "\r\n" and the block tag: how every record line begins.
std::string lineOpener(const DbiCallBlock* block);
// The banner of a session started at dateTime, "MM/DD/YYYY  hh:mm".
std::string traceBanner(const std::string& dateTime);

// The trace with what differs from run to run masked: the block tag at the
// start of a line becomes "(BLOCK): ", the elapsed time " (# MilliSeconds)",
// the banner's date and time "MM/DD/YYYY  hh:mm" (the same width), and a
// text that varies between runs, when given (the database's path, say), the
// label.
std::string masked(const std::string& trace, const std::string& varying = std::string(),
                   const char* label = "DATABASE_PATH");

// The text's lines, split at line feeds (a carriage return stays).
std::vector<std::string> linesOf(const std::string& text);
bool hasLine(const std::vector<std::string>& lines, const std::string& line);
