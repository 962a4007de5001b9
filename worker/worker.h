// The update worker: the one thread that does the installer's work.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/install_place.h"
#include "base/session.h"
#include "base/worker_view.h"
#include "worker/worker_types.h"

namespace se {

// Runs the whole update on the calling thread and returns the thread's result, 0. The view is
// how it reaches the dialog, which owns its failure boxes; the session gives the module and the
// cancel event; the place is where to install (the worker works on its own copy).
DWORD RunUpdate(WorkerView& view, HWND dialog, Session& session, const InstallPlace& place,
                const WorkerHooks& hooks);

// The session's module file, opened to be read and held without write or delete sharing (the
// program opens it first thing and puts it in the session); null when it cannot be opened.
[[nodiscard]] HANDLE OpenOwnFile(const Session& session);

// Checkpoint: waits up to 100 ms on the session's cancel event, read afresh at every call; true
// only on WAIT_OBJECT_0.
[[nodiscard]] bool CancelRequested(const Session& session, DWORD wait = kCheckpointWait);

// Bar position for step k of n: k / n in double precision, times 100, truncated.
[[nodiscard]] LONG ProgressPercent(uint32_t step, uint32_t count);

}  // namespace se
