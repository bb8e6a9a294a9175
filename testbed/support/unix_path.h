// Paths between Windows and the host under Wine: the host path of a Windows
// path, for programs on the host side (ODBC drivers, the database engines)
// that are handed a file name; and the Windows path of a host path.
#pragma once
#include <string>

// Empty when not running under Wine or the path has no host form.
std::string unixPathOf(const std::string& windowsPath);

// The path through Wine's drive Z:, which maps the host's root.
std::string windowsPathOf(const char* unixPath);
