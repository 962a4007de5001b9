// The bench's installer: the program's own entry with the timing probe around the worker.
#include <windows.h>

#include "app/program.h"
#include "bench/timing_probe.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    static const se::WorkerHooks hooks = se::probe::ProbedHooks(se::RealWorkerHooks());
    return se::RunProgram(instance, showCommand, hooks);
}
