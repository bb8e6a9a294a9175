// The trace driver's module entry and its exports: the DLL entry keeps the
// module handle, TraceMainDispatcher runs every request of a traced
// connection through its session, and WEP does nothing.
#include <windows.h>

#include "mbstring/mbstring.h"
#include "tracedriver/core/dbi.h"
#include "tracedriver/core/session.h"
#include "tracedriver/core/view_guard.h"

namespace {

HINSTANCE moduleInstance = nullptr;

// The multi-byte flag is set while the module's statics are initialized,
// before the DLL entry and before any request.
struct MultiByteFlagInit {
    MultiByteFlagInit() { mbInitFlag(); }
} multiByteFlagInit;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    if (reason == DLL_PROCESS_DETACH) removeViewGuard();
    return TRUE;
}

extern "C" int32_t WINAPI TraceMainDispatcher(DbiCallBlock* block) {
    if (block->driverSlot == nullptr) {
        // Starting the session (the profile, the trace file, the real
        // driver's module) must not change what the caller's thread holds
        // as its last error.
        const DWORD callerError = GetLastError();
        TraceSession::createSession(moduleInstance, block, &block->driverSlot);
        SetLastError(callerError);
    }
    TraceSession* session = static_cast<TraceSession*>(block->driverSlot);
    if (session != nullptr) session->traceRequest();
    return 0;
}

extern "C" void WINAPI WEP(int32_t) {}
