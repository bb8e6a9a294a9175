// Pieces of the trace driver's text that tests build their expectations
// from: the block tag that every record line carries, the line opener, and
// the banner a session begins with.
#pragma once

#include <string>

#include "tracedriver/core/dbi.h"

// "(%x): " with the block's address in lower-case hexadecimal.
std::string blockTag(const DbiCallBlock* block);
// "\r\n" and the block tag: how every record line begins.
std::string lineOpener(const DbiCallBlock* block);
// The banner of a session started at dateTime, "MM/DD/YYYY  hh:mm".
std::string traceBanner(const std::string& dateTime);
