/*
 * Defines the shared state once; the lock's constructor runs during static initialization, before
 * the entry function.
 */
#include "base/process_state.h"

namespace se {

HINSTANCE g_instance = nullptr;
HANDLE volatile g_cancelEvent = nullptr;
char g_installDirectory[kPathCapacity] = {};
char g_startDirectory[kPathCapacity] = {};
InstallLock g_installLock;

}  // namespace se
