// Paths between Windows and the host: Wine's own conversion of a Windows
// path to the host's (kernel32's wine_get_unix_file_name, looked up at run
// time), and the way back through drive Z:.
#include "testbed/support/unix_path.h"

#include <windows.h>

std::string unixPathOf(const std::string& windowsPath) {
    typedef char*(CDECL * Convert)(const WCHAR*);
    Convert convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return std::string();
    WCHAR wide[MAX_PATH * 2];
    if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH * 2) == 0) return std::string();
    char* unix = convert(wide);
    if (unix == nullptr) return std::string();
    std::string path = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

std::string windowsPathOf(const char* unixPath) {
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
