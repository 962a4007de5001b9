// Bench-only: where the installer's time goes, measured through the worker's hooks. Built only
// into the bench's own installer (bench/probed_main.cpp); the shipped installer has none of it.
//
// The probe marks each stage, adds up the time spent waiting at checkpoints and in display calls
// (a view that wraps the dialog's), and writes one report to the file named by SE_PROBE_REPORT
// before the worker hands over to the updater, or when it ends.
#pragma once

#include "worker/worker.h"

namespace se::probe {

// The program's hooks with the probe around them.
[[nodiscard]] WorkerHooks ProbedHooks(const WorkerHooks& real);

}  // namespace se::probe
