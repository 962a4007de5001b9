// The bench's installer: the program's own entry with the timing probe around the worker.
#include <windows.h>

#include "app/program.h"
#include "base/exit_codes.h"
#include "bench/timing_probe.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    static const std::optional<se::GameProfile> profile = se::TakeGameProfile(instance);
    if (!profile) return se::kClosedExitCode;
    static const se::WorkerHooks hooks = se::probe::ProbedHooks(se::RealWorkerHooks(*profile));
    return se::RunProgram(instance, showCommand, *profile, hooks);
}
