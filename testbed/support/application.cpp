// Building test applications of a given record size.
#include "testbed/support/application.h"

#include <stdio.h>

namespace {

// Builds a test application's description text and directory record from the same fields, and
// makes applications whose record has a chosen length. applicationOfSize measures a small starting
// record through record() and then adds object names until the target is met, so its arithmetic
// relies on one NUL per name and two bytes per count. textsAcrossBoundaries walks the same layout
// by offsets alone, so a change to record() has to be repeated there.
void appendText(std::vector<uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

// Low byte first: 258 is written as 02 01. A count above 65535 does not fit the two bytes.
void appendCount(std::vector<uint8_t>* out, size_t count) {
    out->push_back(uint8_t(count & 0xFF));
    out->push_back(uint8_t(count >> 8));
}

}  // namespace

std::string TestApplication::description() const {
    std::string text = "# a test application\n";
    if (!entry.empty()) text += "entry = " + entry + "\n";
    text += "application = " + application + "\n";
    for (const std::string& name : libraries) text += "library = " + name + "\n";
    for (const std::string& name : objects) text += "object = " + name + "\n";
    return text;
}

std::vector<uint8_t> TestApplication::record() const {
    std::vector<uint8_t> out;
    out.push_back(1);
    appendText(&out, application);
    appendCount(&out, libraries.size());
    for (const std::string& name : libraries) appendText(&out, name);
    appendCount(&out, objects.size());
    for (const std::string& name : objects) appendText(&out, name);
    return out;
}

TestApplication applicationOfSize(size_t recordSize, const std::string& entry) {
    TestApplication app;
    app.entry = entry;
    app.application = "orders.apl";
    app.libraries = {"orders.qvd", "shared.qvd", "reports.qvd"};
    app.objects = {"orders.apl", "g_orders.grp"};
    const char* kinds[] = {"win", "men", "fun", "udo", "grp"};
    size_t size = app.record().size();
    // The starting record takes 74 bytes, and the subtraction is unsigned, so recordSize must not
    // be smaller. Stopping at 40 bytes or fewer leaves room for the closing name.
    for (int i = 0; recordSize - size > 40; ++i) {
        char name[40];
        snprintf(name, sizeof name, "object_%03d_%.*s.%s", i, i % 7, "abcdefg", kinds[i % 5]);
        app.objects.push_back(name);
        size += app.objects.back().size() + 1;
    }
    size_t last = recordSize - size;  // bytes for one more name and its NUL
    // The 5 bytes taken off are ".win" and the NUL: a recordSize of 80 leaves 6, which gives
    // "z.win".
    app.objects.push_back(std::string(last - 5, 'z') + ".win");
    return app;
}

std::vector<size_t> textsAcrossBoundaries(const TestApplication& app, size_t blockBytes) {
    std::vector<size_t> found;
    size_t at = 1;
    auto text = [&](const std::string& name) {
        size_t end = at + name.size() + 1;
        // Compares the blocks of the first and last byte. With blocks of 512, a text at 510 whose
        // NUL is at 513 crosses; one whose NUL is at 511 does not.
        if (at / blockBytes != (end - 1) / blockBytes) found.push_back(at);
        at = end;
    };
    text(app.application);
    at += 2;
    for (const std::string& name : app.libraries) text(name);
    at += 2;
    for (const std::string& name : app.objects) text(name);
    return found;
}
