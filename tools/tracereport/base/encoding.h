// Trace texts are bytes in the ANSI code page of the machine that wrote
// them (1252 or 932); the JSON and the page are UTF-8. This turns one into
// the other, each byte that is not a character of the code page into U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace tracereport {

std::string toUtf8(std::string_view bytes, int codePage);

}  // namespace tracereport
