// How the runtime stand-in finds the application's directory record: in the
// library behind the image of the module it is started with.
#pragma once

#include <windows.h>

#include <string>

#include "launcher/library/record.h"

struct ApplicationRecord {
    std::string entry;  // the library entry's name
    applib::DirectoryRecord record;
};

// Reads the module's file and the library behind its image with the same
// reader as apppack; fails with the reader's message.
bool readApplicationRecord(HINSTANCE module, ApplicationRecord* found, std::string* error);
