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

// How far the copy loop got with one game file. Each step is recorded before it is taken, so
// the file can be put back from any point, even after a fault in the middle of a step.
enum class JournalState : uint8_t {
    kUntouched,
    kStaging,   // the new content is being written under its side name
    kAside,     // the old file is being moved to its side name
    kSwapping,  // the new content is being moved to the entry's name
    kDone,      // the new file has the name; the old one (if any) waits under its side name
};
struct JournalSlot {
    JournalState state;
    uint8_t variant;  // which of the run's side names the entry's staged and old files have
    bool hadOld;      // a file of that name was there before
};

struct WorkerState {
    WorkerView* view;
    HWND dialog;
    Session* session;
    const WorkerHooks* hooks;
    InstallPlace place;  // the worker's own copy; the version gate may change it

    // The run's private folder below the user's temporary folder; every temporary file of the run
    // is in it, and the cleanup removes it with everything in it.
    char tempFolder[kPathCapacity];
    bool tempFolderCreated;
    char firstPath[kPathCapacity];   // payload temp file, then each entry's temporary copy
    char secondPath[kPathCapacity];  // merge temp file, then the temporary copy being removed
    char text[kPathCapacity];        // percent texts and status lines of the loops
    HANDLE openFile;                 // at most one; 0 when none

    HGLOBAL payloadResource;
    DWORD payloadSize;
    const void* payload;

    uint8_t* mergeImage;
    DWORD mergeSize;
    MergeHeader header;
    MergeEntry* entryTable;
    JournalSlot* journal;  // one slot per entry; null until the load stage made it
    uint32_t runTag;       // makes the side names of this run's game files unique
    uint32_t dataCursor;
    uint32_t entryIndex;
    uint32_t rollbackIndex;
    LONG percent;
    DWORD bytesWritten;
    DWORD bytesRead;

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

// The private temporary folder (private_folder.cpp).
[[nodiscard]] bool CreatePrivateFolder(WorkerState& w);
[[nodiscard]] bool CreateParentFolders(const char* folder, const char* name);
void RemovePrivateFolder(WorkerState& w);

// Game files replaced so that they can be put back (game_update.cpp).
constexpr size_t kSideNameLength = 10;  // ".~" and eight hexadecimal digits after the name
[[nodiscard]] bool InstallIntoGame(WorkerState& w, uint32_t i);
void RestoreGame(WorkerState& w);
void CommitGame(WorkerState& w);

}  // namespace se
