// tracereport: reads trace files and reports which statements take the
// database time, which requests fail and on which connection.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

#include <iostream>
#include <string>
#include <vector>

#include "tools/tracereport/run/options.h"
#include "tools/tracereport/run/run.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    tracereport::Options options;
    std::string error;
    if (!tracereport::parseOptions(args, options, error)) {
        std::cerr << "tracereport: " << error << "\n" << tracereport::kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << tracereport::kUsage;
        return 0;
    }
#ifdef _WIN32
    // An output named "-" is written to standard output byte for byte, as to its file.
    for (const std::string* output : {&options.json, &options.html, &options.perfetto, &options.otlp})
        if (*output == "-") _setmode(_fileno(stdout), _O_BINARY);
#endif
    return tracereport::runReport(options, std::cout, std::cerr);
}
