#include <windows.h>

#include "app/single_instance.h"

#include "base/game_profile.h"

namespace se {

bool ClaimSingleInstance() {
    // "Global\" reaches across the sessions of one machine: the game's folder is the machine's.
    // The name comes from the game's registry key.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kSingleInstanceMutex);
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    // Never closed: held until the process ends (or is replaced by the game's updater).
    return true;
}

}  // namespace se
