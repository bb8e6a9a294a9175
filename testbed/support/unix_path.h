// The host path of a Windows path under Wine, for programs on the host side
// (ODBC drivers, the database engines) that are handed a file name.
#pragma once
#include <string>

// Empty when not running under Wine or the path has no host form.
std::string unixPathOf(const std::string& windowsPath);
