// Runs one hand-off step in a process of its own, for the handoff tests:
//   launch_probe launch INSTALL_DIR   LaunchUpdater with that install directory (ending in a
//                                      backslash). A started updater replaces this process; when
//                                      LaunchUpdater returns, probe-returned.txt in the current
//                                      directory records it and the exit code is 77.
//   launch_probe self-removal         StartSelfRemoval, then exit 0: the script removes this
//                                      executable once it has ended.
#include <cstdio>
#include <cstring>

#include "handoff/handoff.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "launch") == 0) {
        se::InstallPlace place{};
        std::strncpy(place.installDirectory, argv[2], se::kPathCapacity - 1);
        se::LaunchUpdater(place, se::GameProfile());
        char directory[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, directory);
        if (std::FILE* f = std::fopen("probe-returned.txt", "wb")) {
            std::fputs(directory, f);
            std::fclose(f);
        }
        return 77;
    }
    if (argc == 2 && std::strcmp(argv[1], "self-removal") == 0) {
        se::StartSelfRemoval(se::GameProfile());
        return 0;
    }
    return 2;
}
