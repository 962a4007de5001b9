#include <windows.h>

#include "app/single_instance.h"

namespace se {

bool ClaimSingleInstance(const char* mutexName) {
    // "Global\" reaches across the sessions of one machine: the game's folder is the machine's.
    // The name comes from the game's registry key.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    // Never closed: held until the process ends (or is replaced by the game's updater).
    return true;
}

}  // namespace se
