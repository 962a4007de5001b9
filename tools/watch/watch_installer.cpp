// Runs an installer as a player would and tells what happened, for the demo: every status line
// the progress window showed, every message box (caption and text, answered with OK) and the exit
// code. An installer still running after the time limit is ended.
//   watch_installer INSTALLER.exe [FOLDER] [SECONDS]
// Prints STATUS, BOX and EXIT lines (texts in the ANSI code page, as the installer shows them).
// Exits with the installer's exit code; 124 when the time limit ended it, 125 when it did not
// start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/watch/installer_driver.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: watch_installer INSTALLER.exe [FOLDER] [SECONDS]\n");
        return 2;
    }
    e2e::RunOptions options;
    options.exe = argv[1];
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    options.directory = argc > 2 ? argv[2] : current;
    options.timeoutMs = (argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 120) * 1000;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    for (const std::string& status : run.statuses) {
        if (!status.empty()) std::printf("STATUS %s\n", status.c_str());
    }
    for (const e2e::SeenBox& box : run.boxes) {
        std::printf("BOX %s: %s\n", box.caption.c_str(), box.text.c_str());
    }
    if (!run.started) {
        std::printf("NOT STARTED\n");
        return 125;
    }
    if (!run.finished) {
        std::printf("TIMEOUT after %s s\n", argc > 3 ? argv[3] : "120");
        return 124;
    }
    std::printf("EXIT %lu\n", run.exitCode);
    return static_cast<int>(run.exitCode);
}
