// What the progress dialog and the worker share for one run, owned by WinMain for the life of the
// process: the module, the cancel event and the install lock. Nothing else crosses the threads.
#pragma once

#include <windows.h>

namespace se {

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

struct Session {
    HINSTANCE instance = nullptr;  // the module that carries the dialog, the icon and the payload
    // Created by the dialog just before the worker starts, signalled only by its close path and
    // never reset. The worker reads it afresh at every checkpoint.
    HANDLE volatile cancelEvent = nullptr;
    InstallLock installLock;
};

}  // namespace se
