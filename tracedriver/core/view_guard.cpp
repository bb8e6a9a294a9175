// The guard of companion views: one vectored exception handler for the
// module, installed with the first view, and a fixed table of the watched
// views that the handler reads without a lock (each entry is set before it
// is published and cleared before its view goes).
#include "tracedriver/core/view_guard.h"

#include <windows.h>

namespace {

const int32_t kViews = 256;

struct WatchedView {
    volatile LONG used;  // 1 while published
    volatile LONG broken;
    uintptr_t start;
    uint32_t size;
};

WatchedView views[kViews];
volatile LONG installed = 0;
void* handler = nullptr;

LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if ((r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) ||
        r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = (uintptr_t)r->ExceptionInformation[1];
    for (WatchedView& v : views) {
        if (v.used != 1 || address < v.start || address - v.start >= v.size) continue;
        if (v.broken == 0) {
            // The file under the view is gone: the same addresses, private
            // and zero-filled, so that the touch that faulted goes on.
            void* at = reinterpret_cast<void*>(v.start);
            UnmapViewOfFile(at);
            if (VirtualAlloc(at, v.size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != at)
                return EXCEPTION_CONTINUE_SEARCH;
            InterlockedExchange(&v.broken, 1);
        }
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool ViewGuard::watch(void* view, uint32_t size) {
    release();
    if (InterlockedCompareExchange(&installed, 1, 0) == 0) {
        handler = AddVectoredExceptionHandler(1, onFault);
        if (handler == nullptr) {
            installed = 0;
            return false;
        }
    }
    for (int32_t i = 0; i < kViews; ++i) {
        WatchedView& v = views[i];
        if (v.used != 0 || InterlockedCompareExchange(&v.used, 2, 0) != 0) continue;
        v.start = (uintptr_t)view;
        v.size = size;
        v.broken = 0;
        InterlockedExchange(&v.used, 1);
        slot_ = i;
        return true;
    }
    return false;
}

bool ViewGuard::broken() const { return slot_ >= 0 && views[slot_].broken != 0; }

void ViewGuard::release() {
    if (slot_ < 0) return;
    InterlockedExchange(&views[slot_].used, 0);
    slot_ = -1;
}

void removeViewGuard() {
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    handler = nullptr;
}
