// Helpers of apppack's tests.
#include "tools/tests/tool.h"

// The relative path is appended with no separator between, so programFolder() has to end in one.
std::string rawImagePath() { return programFolder() + "..\\lib\\appstub.exe"; }

std::string quote(const std::string& path) { return "\"" + path + "\""; }

// Builds the command line with "apppack " first, because its first word stands for the program's
// name. The exit code means something only when the run finished within the 30 seconds, so
// packInto tests finished before it.
ProcessRun runTool(const std::string& arguments) {
    ProcessOptions options;
    options.timeoutMs = 30000;
    return runProcess(programFolder() + "apppack.exe", "apppack " + arguments, options);
}

std::string packInto(const std::string& folder, const std::string& name, const TestApplication& app,
                     uint32_t timeStamp) {
    std::string description = folder + name + ".txt";
    std::string output = folder + name + ".exe";
    writeText(description, app.description());
    ProcessRun run = runTool("pack --time " + std::to_string(timeStamp) + " " + quote(rawImagePath()) + " " +
                             quote(description) + " " + quote(output));
    // An empty path is the only sign of failure, so callers test for it before they open the
    // output.
    if (!run.finished || run.exitCode != 0) return std::string();
    return output;
}

std::string withoutComments(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the last character: in "#a\nb" the second line
        // starts at 3, end becomes 3, "b" is taken and at = 4 ends the loop.
        if (end == std::string::npos) end = text.size() - 1;
        std::string line = text.substr(at, end + 1 - at);
        // Only the first character counts: an indented # stays, and so does a blank line, which
        // still holds its newline.
        if (!line.empty() && line[0] != '#') out += line;
        at = end + 1;
    }
    return out;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian. Each byte is widened before its shift, since a byte of 0x80 or more shifted
    // by 24 would not fit an int. The caller guarantees at + 3 is inside the vector.
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void put32(std::vector<uint8_t>* b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(value >> (8 * i));
}
void put16(std::vector<uint8_t>* b, size_t at, uint32_t value) {
    (*b)[at] = uint8_t(value);
    (*b)[at + 1] = uint8_t(value >> 8);
}

// The field at 0x3C holds the offset of the four-byte PE signature, which is skipped: 0x80 there
// gives 0x84.
size_t fileHeaderAt(const std::vector<uint8_t>& image) { return get32(image, 0x3C) + 4; }

size_t lastSectionAt(const std::vector<uint8_t>& image) {
    size_t header = fileHeaderAt(image);
    size_t sections = image[header + 2] | (image[header + 3] << 8);
    size_t optionalSize = image[header + 16] | (image[header + 17] << 8);
    // The section table follows the 20-byte file header and the optional header, whose size varies
    // and is therefore read from the file.
    size_t table = header + 20 + optionalSize;
    size_t last = table;
    for (size_t i = 0; i < sections; ++i) {
        size_t s = table + 40 * i;
        // Compares raw size plus raw offset, so the order of the table does not matter. On a tie
        // the earlier section stays.
        if (get32(image, s + 16) + get32(image, s + 20) > get32(image, last + 16) + get32(image, last + 20)) last = s;
    }
    return last;
}
