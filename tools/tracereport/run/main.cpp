// tracereport: reads trace files and reports which statements take the
// database time, which requests fail and on which connection.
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
    return tracereport::runReport(options, std::cout, std::cerr);
}
