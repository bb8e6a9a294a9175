// Reading trace files in tests: what varies from run to run masked, and
// texts as lines.
#pragma once
#include <string>
#include <vector>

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
