// The program: one installer run from the entry to the end of the message loop.
#pragma once

#include <windows.h>

#include "worker/worker.h"

namespace se {

// The worker's hooks of the shipped program: the real self-removal and updater launch,
// LocalAlloc, and nothing observed.
[[nodiscard]] WorkerHooks RealWorkerHooks();

// Claims the one-instance mutex, creates the progress dialog and runs the message loop; the
// worker runs with the hooks given. Returns the process's exit code.
int RunProgram(HINSTANCE instance, int showCommand, const WorkerHooks& hooks);

}  // namespace se
