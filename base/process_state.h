// What the program's two threads share, and nothing else.
//
// The main thread writes the instance, the cancel event and both directories before the worker
// starts; afterwards only the worker changes the install directory (the version gate may replace
// it with the start directory). No lock guards these: thread creation orders the writes.
#pragma once

#include <windows.h>

namespace se {

constexpr size_t kPathCapacity = MAX_PATH;  // 260 bytes, the terminating NUL included

extern HINSTANCE g_instance;
// Read afresh at every checkpoint; never cached by the worker.
extern HANDLE volatile g_cancelEvent;
extern char g_installDirectory[kPathCapacity];
extern char g_startDirectory[kPathCapacity];

// Held by the worker while it copies one file into the install directory, and taken by the
// main thread before the program ends, so the process never ends in the middle of that copy.
class InstallLock {
  public:
    InstallLock() { InitializeCriticalSection(&cs_); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

  private:
    CRITICAL_SECTION cs_;
};
extern InstallLock g_installLock;

}  // namespace se
