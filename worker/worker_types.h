// What the worker shares with those around it: its checkpoints and stages, the hooks it is run
// with, and its messages.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/game_files.h"
#include "base/game_profile.h"
#include "base/install_place.h"
#include "base/worker_view.h"

namespace se {

// How long a checkpoint waits on the cancel event, and how long a step on a game file that another
// program holds waits before it is tried again (milliseconds): the program's own values.
constexpr DWORD kCheckpointWait = 100;
constexpr DWORD kHeldRetryWait = 100;

// The places where the worker asks whether the player has closed the window, in the order a run
// reaches them. Each waits up to kCheckpointWait.
enum class Checkpoint : int {
    kSetUp = 1,       // after the set-up display...
    kSetUpAgain,      // ...and a second, identical test right after it
    kTemporaryNames,  // the private folder and both temporary names made
    kPayloadWritten,  // the payload taken (one after the image checked), nothing written yet
    kDecompressed,    // the merge temp file made, the "100%" shown
    kEntryExtracted,  // after each entry's temporary copy
    kAllExtracted,    // after the extraction loop
    kEntryInstalled,  // after each entry went into the game's folder
    kAllInstalled,    // after the copy loop, before the commit
    kLaunchReturned,  // after an updater launch that returned
    // Within a long step (a patch's base hashed, a file rebuilt from its delta): at its start and
    // every kLongStepReport bytes. It does not wait: the step looks at the event between any two
    // of its blocks anyway.
    kLongStep,
};
constexpr uint64_t kLongStepReport = uint64_t{64} << 20;

// The worker's stages, as the stage hook names them.
enum class Stage : int {
    kSetUp,
    kTemporaryNames,
    kPayloadWrite,
    kDecompression,
    kLoad,
    kExtraction,
    kInstallation,
    kHandOff,
    kEnd,  // the cleanup has run; the worker is about to return
};
[[nodiscard]] const char* StageName(Stage stage);

// The steps that leave the process's own control, and the seams around the worker. The program's
// (RealWorkerHooks, at its entry) write and start the self-removal script, replace the process
// with the game's updater, allocate with LocalAlloc and observe nothing. Tests substitute their
// own so the test program neither deletes nor replaces itself, can make an allocation fail, and
// can cancel at a chosen checkpoint; others time the stages and the waits.
struct WorkerHooks {
    void* context = nullptr;  // handed to every hook
    // The waits; tests shorten them, the program keeps its own.
    DWORD checkpointWait = kCheckpointWait;
    DWORD heldRetryWait = kHeldRetryWait;
    // The run's log (NAME.log, in a folder that exists); none when null.
    const char* logPath = nullptr;
    void (*startSelfRemoval)(void* context, const GameProfile& profile) = nullptr;
    void (*launchUpdater)(void* context, const InstallPlace& place,
                          const GameProfile& profile) = nullptr;
    HLOCAL (*allocate)(void* context, UINT flags, SIZE_T bytes) = nullptr;
    // The rest may be null.
    // The view the worker talks through, given the dialog's; the dialog's when null.
    WorkerView& (*wrapView)(void* context, WorkerView& dialogView) = nullptr;
    // Called as each stage begins.
    void (*stageBegins)(void* context, Stage stage) = nullptr;
    // Called right before a checkpoint waits, and right after.
    void (*beforeCheckpoint)(void* context, Checkpoint checkpoint) = nullptr;
    void (*afterCheckpoint)(void* context, Checkpoint checkpoint) = nullptr;
    // Reads the merge temp file (ReadFile's contract); ReadFile itself when null.
    BOOL (*readMerge)(void* context, HANDLE file, void* buffer, DWORD bytes, DWORD* read) = nullptr;
    // Called once a step of the game journal is recorded and before it is taken ("staging",
    // "aside", "swapping", "done" for entry i; "commit"; "restore" for entry i), and once entry
    // i's staged file is flushed to the disk ("flushed").
    void (*journalStep)(void* context, const char* step, uint32_t entry) = nullptr;
    // Called once the first part of entry i's file is rebuilt from a patch's delta.
    void (*rebuilding)(void* context, uint32_t entry) = nullptr;
    // Called right before entry i is put into the game's folder.
    void (*beforeInstall)(void* context, uint32_t entry) = nullptr;
    // The milliseconds the time left is told by (GetTickCount's contract); GetTickCount when null.
    DWORD (*clock)(void* context) = nullptr;
};

}  // namespace se
