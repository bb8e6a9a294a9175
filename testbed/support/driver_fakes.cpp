// The trace driver loaded with its system calls answered by the test.
#include "testbed/support/driver_fakes.h"

#include "testbed/support/iat_patch.h"

namespace {

// Loads the trace driver into the test's process and swaps entries of its import address table for
// functions the test supplies. loadTraceDriver fills its result only after the entry point was
// found and the requested redirects succeeded, so a caller checks module for null before using the
// dispatcher. The profile fakes build a TraceSettings and let settingOf look the key up in it. The
// recorded boxes and the asked time stamp value are process-wide and have no lock.
struct Redirect {
    const char* dll;
    const char* function;
    void* fake;
};

}  // namespace

bool installFakes(HMODULE driver, const DriverFakes& fakes) {
    const Redirect redirects[] = {
        {"USER32.dll", "MessageBoxA", reinterpret_cast<void*>(fakes.messageBox)},
        {"KERNEL32.dll", "GetTickCount", reinterpret_cast<void*>(fakes.tickCount)},
        {"KERNEL32.dll", "GetProfileIntA", reinterpret_cast<void*>(fakes.profileInt)},
    };
    // A null fake is skipped before patchImport is called, and the first redirect that fails ends
    // the loop with the earlier ones still in place.
    for (const Redirect& r : redirects)
        if (r.fake != nullptr && patchImport(driver, r.dll, r.function, r.fake) == nullptr) return false;
    return true;
}

TraceDriver loadTraceDriver(const DriverFakes& fakes) {
    TraceDriver driver;
    HMODULE module = LoadLibraryA("QVTRC90.dll");
    if (module == nullptr) return driver;
    DriverEntry dispatcher =
        reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, "TraceMainDispatcher")));
    if (dispatcher == nullptr || !installFakes(module, fakes)) return driver;
    driver.module = module;
    driver.dispatcher = dispatcher;
    return driver;
}

int WINAPI noBox(HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

// The list is built on the first call and grows with each recorded box until the test clears it
// through this reference.
std::vector<BoxCall>& recordedBoxes() {
    static std::vector<BoxCall> boxes;
    return boxes;
}

int WINAPI recordBox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    recordedBoxes().push_back({text != nullptr ? text : "(null)", caption != nullptr ? caption : "(null)", style});
    return IDOK;
}

DWORD WINAPI fixedTicks() { return 1000; }

int fileLockForced() {
    char value[8];
    // The call returns the length without the NUL, so only a one-character value passes: "1" gives
    // 1, "10" gives n = 2 and so 0, and an unset variable gives n = 0.
    DWORD n = GetEnvironmentVariableA("QVTRACE_FILE_LOCK", value, sizeof value);
    return n == 1 && value[0] == '1' ? 1 : 0;
}

UINT settingOf(const TraceSettings& settings, LPCSTR section, LPCSTR key, INT byDefault) {
    if (section == nullptr || key == nullptr || _stricmp(section, "QVTRACE") != 0) return (UINT)byDefault;
    const struct {
        const char* key;
        int value;
    } keys[] = {
        {"LEVEL", settings.level},           {"ShowBindings", settings.showBindings},
        {"TIMING", settings.timing},         {"ShowDBINames", settings.showDbiNames},
        {"TimeStamps", settings.timeStamps}, {"FileLock", settings.fileLock},
    };
    for (const auto& k : keys)
        if (_stricmp(key, k.key) == 0) return (UINT)k.value;
    return (UINT)byDefault;
}

UINT WINAPI defaultSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    return settingOf(TraceSettings(), section, key, byDefault);
}

namespace {
int stampsAsked = 0;
}

void askTimeStamps(int value) { stampsAsked = value; }

UINT WINAPI askedStampSettings(LPCSTR section, LPCSTR key, INT byDefault) {
    TraceSettings settings;
    // The other fields keep their initializers, which run for each call, so fileLock reads the
    // environment again each time.
    settings.timeStamps = stampsAsked;
    return settingOf(settings, section, key, byDefault);
}
