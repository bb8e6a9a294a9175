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

// A time that the driver wrote on a line of its own, because another writer
// wrote between a request and its time: "\r\n(tag):  (N MilliSeconds)".
// foldTimeLines drops the line opener of each such line, so that the time
// follows whatever text stands before it: a text of the size and with the
// counts of what the writers would have written without those openers.
std::string foldTimeLines(const std::string& trace);
// How many such lines the trace holds.
size_t timeLines(const std::string& trace);
// The lines of one connection, in order, each as the connection would have
// written it alone: its tag's lines (from the tag on, without the line
// break), a line of only its time joined to the line before it.
std::vector<std::string> connectionLines(const std::string& trace, const std::string& tag);

// The text's lines, split at line feeds (a carriage return stays).
std::vector<std::string> linesOf(const std::string& text);
bool hasLine(const std::vector<std::string>& lines, const std::string& line);
