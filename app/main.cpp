// The program's entry.
#include <windows.h>

#include "app/program.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Lives until the process ends, like the worker that uses it.
    static const se::WorkerHooks hooks = se::RealWorkerHooks();
    return se::RunProgram(instance, showCommand, hooks);
}
