// The worker's state: one struct owned by the worker thread, zeroed when it starts, and passed by
// reference to the stages and the loops. Internal to worker/.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/install_place.h"
#include "base/session.h"
#include "base/worker_view.h"
#include "payload/merge_format.h"
#include "worker/worker.h"

namespace se {

// kHandOff: the loops ran to their end and the version gate comes next.
enum class WorkerEnd { kCleanup, kRollback, kHandOff };

struct WorkerState {
    WorkerView* view;
    HWND dialog;
    Session* session;
    const WorkerHooks* hooks;
    InstallPlace place;  // the worker's own copy; the version gate may change it

    char tempFolder[kPathCapacity];
    char firstPath[kPathCapacity];   // payload temp file, then each entry's temporary copy
    char secondPath[kPathCapacity];  // merge temp file, then each entry's installed path
    char text[kPathCapacity];        // percent texts and status lines of the loops
    HANDLE openFile;                 // at most one; 0 when none

    HGLOBAL payloadResource;
    DWORD payloadSize;
    const void* payload;

    uint8_t* mergeImage;
    DWORD mergeSize;
    MergeHeader header;
    MergeEntry* entryTable;
    uint32_t dataCursor;
    uint32_t entryIndex;
    uint32_t rollbackIndex;
    LONG percent;
    DWORD bytesWritten;
    DWORD bytesRead;

    // True while this thread holds the install lock (during one copy into the game's folder);
    // the cleanup gives it back should a fault have cut the copy short.
    bool holdsInstallLock;

    // How the guarded body ended, and where the rollback starts.
    WorkerEnd end;
    uint32_t rollbackStart;
};

// Shows a failure with the dialog as owner, the caption and MB_ICONERROR.
void ShowFailure(WorkerState& w, const char* text);

// Checkpoint `number`: tells the test hook, then waits on the cancel event (CancelRequested).
[[nodiscard]] bool Checkpoint(WorkerState& w, int number);

// Stages 6 and 7 (extraction and copy loops) and what follows them; the rollback.
WorkerEnd RunInstallLoops(WorkerState& w);
void Rollback(WorkerState& w, uint32_t start);

}  // namespace se
