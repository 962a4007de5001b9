// The program: one installer run from the entry to the end of the message loop.
#pragma once

#include <windows.h>

#include <optional>

#include "worker/worker.h"

namespace se {

// Reads the game's profile from the exe (base/game_profile.h); first of all, since everything
// else goes by it. None, after the damaged-data box, when the exe's profile is damaged: the run
// ends there, with nothing done.
[[nodiscard]] std::optional<GameProfile> TakeGameProfile(HINSTANCE instance);

// The worker's hooks of the shipped program: the real self-removal and updater launch,
// LocalAlloc, the profile's wait and log, and nothing observed.
[[nodiscard]] WorkerHooks RealWorkerHooks(const GameProfile& profile);

// Claims the game's one-instance mutex, creates the progress dialog and runs the message loop; the
// worker runs with the hooks given. The profile lives until the process ends. Returns the
// process's exit code.
int RunProgram(HINSTANCE instance, int showCommand, const GameProfile& profile,
               const WorkerHooks& hooks);

}  // namespace se
