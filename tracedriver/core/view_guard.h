// Guards mapped views of companion files against the file being cut short
// under them: a Windows process cannot truncate a mapped file, but a Unix
// process can where Windows programs run on a Unix system, and a touch of a
// page beyond the new end then faults. The guard catches that fault for a
// registered view, puts zero-filled private memory in the view's place, marks
// the view broken and lets the touch go on; the view's owner sees the mark
// and stops relying on it.
#pragma once
#include <stdint.h>

class ViewGuard {
public:
    ViewGuard() : slot_(-1) {}
    ~ViewGuard() { release(); }
    ViewGuard(const ViewGuard&) = delete;
    ViewGuard& operator=(const ViewGuard&) = delete;

    // Watches size bytes at view; false when no more views can be watched.
    bool watch(void* view, uint32_t size);
    // True once a fault in the view replaced it with private memory.
    bool broken() const;
    // Stops watching; the view's memory is then the caller's to free: a
    // broken view is private memory (VirtualFree), else a view (UnmapViewOfFile).
    void release();

private:
    int32_t slot_;
};

// Removes the module's handler, as the module unloads.
void removeViewGuard();
