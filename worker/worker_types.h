// What the worker shares with those around it: its checkpoints and stages, the hooks it is run
// with, and its messages.
#pragma once

#include <windows.h>

#include <cstdint>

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
    kPayloadWritten,  // the payload temp file written and closed
    kDecompressed,    // the merge temp file made, the "100%" shown
    kEntryExtracted,  // after each entry's temporary copy
    kAllExtracted,    // after the extraction loop
    kEntryInstalled,  // after each entry went into the game's folder
    kAllInstalled,    // after the copy loop, before the commit
    kLaunchReturned,  // after an updater launch that returned
};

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
    void (*startSelfRemoval)(void* context) = nullptr;
    void (*launchUpdater)(void* context, const InstallPlace& place) = nullptr;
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
    // "aside", "swapping", "done" for entry i; "commit"; "restore" for entry i).
    void (*journalStep)(void* context, const char* step, uint32_t entry) = nullptr;
    // Called right before entry i is put into the game's folder.
    void (*beforeInstall)(void* context, uint32_t entry) = nullptr;
};

// The worker's own messages, for the tests and the documentation.
namespace message {
constexpr const char* kNoResource = "Fail to extract the data, extracting process aborted!";
constexpr const char* kCreatePayloadFile =
    "Fail to create temporary data file, extracting process aborted!";
constexpr const char* kWritePayloadFile =
    "Fail to write temporary data file, extracting process aborted!";
constexpr const char* kDecompress = "Fail to decompress the data, extracting process aborted!";
constexpr const char* kReadMergeFile =
    "Fail to read temporary data file, updating extracting aborted!";
constexpr const char* kEmptyMergeFile =
    "No data in the decompressed data file, extracting process aborted!";
constexpr const char* kNoEntries = "No file require to extract, process aborted!";
constexpr const char* kNoMemory =
    "Not enough memory for the data file, extracting process aborted!";
constexpr const char* kDamaged = "The data file is damaged, extracting process aborted!";
constexpr const char* kBadName = "Invalid file name in the data file, extracting process aborted!";
constexpr const char* kDuplicateName =
    "Two entries in the data file name the same file, extracting process aborted!";
// Formatted with the entry's name and the long name of the game's file or folder it reaches.
constexpr const char* kOtherName =
    "%s in the data file is another name of the game's %s, extracting process aborted!";
constexpr const char* kNameTooLong =
    "File name too long for the target folder, extracting process aborted!";
constexpr const char* kCreateEntry = "Fail to create data file, extracting process aborted!";
constexpr const char* kEntrySize = "Invalid data file size, extracting process aborted!";
constexpr const char* kWriteEntry = "Writing data error, extracting process aborted!";
// Formatted with the megabytes needed and the folder whose disk lacks them.
constexpr const char* kNoDiskSpace =
    "Not enough disk space: the update needs %lu MB free on the disk of %s, extracting process "
    "aborted!";
// Formatted with the name (or names) of game files that another program holds.
constexpr const char* kInUse =
    "%s is in use by another program: close the game and start the update again, extracting "
    "process aborted!";
constexpr const char* kJournal =
    "Fail to write the update journal into the game folder, extracting process aborted!";
// Formatted with an entry's name.
constexpr const char* kThroughLink =
    "%s in the data file is reached through a link in the game folder, extracting process "
    "aborted!";
// Formatted with the names of the game files a restore could not put back yet.
constexpr const char* kNotPutBack =
    "Some game files are in use by another program and stay new until the update is started "
    "again, which puts them back: %s";
// Formatted with the name the unreadable journal was set aside under.
constexpr const char* kJournalSetAside =
    "An earlier update of the game was cut short and its journal cannot be read. It is kept in the "
    "game folder as %s; the files it changed stay as they are, and this update now installs.";
constexpr const char* kJournalLink =
    "SelfExtractor.journal in the game folder is a link, which the update does not follow: "
    "remove it and start the update again, extracting process aborted!";
// Formatted with the names of the files a settle left as they are.
constexpr const char* kSettleLeft =
    "These files of an interrupted update were left as they are (reached through a link, or "
    "changed since): %s";
// Formatted with the entry's name.
constexpr const char* kCopyEntry =
    "Fail to copy %s into the game folder, extracting process aborted!";
}  // namespace message

}  // namespace se
