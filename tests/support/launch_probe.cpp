// Runs LaunchUpdater for the handoff tests, in a process of its own since a started updater
// replaces the process. Usage: launch_probe INSTALL_DIR (ending in a backslash). Exits with 77
// when LaunchUpdater returned.
#include <cstring>

#include "base/process_state.h"
#include "handoff/handoff.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::strncpy(se::g_installDirectory, argv[1], se::kPathCapacity - 1);
    se::LaunchUpdater();
    return 77;
}
