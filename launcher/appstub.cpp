// The launcher's entry: cuts the command-line tail and starts the
// application on the runtime, whose result becomes the exit code. The
// application library behind this image is for the runtime; nothing here
// reads it.
#include <windows.h>

#include "launcher/runtime.h"
#include "launcher/tail.h"
#include "mbstring/mbstring.h"

namespace {

// The multi-byte flag is set while the module's statics are initialized,
// before WinMain.
struct MultiByteFlagInit {
    MultiByteFlagInit() { mbInitFlag(); }
} multiByteFlagInit;

const int32_t kRunFixed1000 = 1000;
const int32_t kRunFixed0 = 0;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int showCommand) {
    const char* tail = cutTail(GetCommandLineA());
    return RunApplication(instance, previous, tail, showCommand, kRunFixed1000, kRunFixed0);
}
