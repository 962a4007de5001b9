// The program's entry.
#include <windows.h>

#include "app/program.h"
#include "base/exit_codes.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Lives until the process ends, like the worker that uses it.
    static const std::optional<se::GameProfile> profile = se::TakeGameProfile(instance);
    if (!profile) return se::kClosedExitCode;
    static const se::WorkerHooks hooks = se::RealWorkerHooks(*profile);
    return se::RunProgram(instance, showCommand, *profile, hooks);
}
