// The update worker: the one thread that does the installer's work.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/install_place.h"
#include "base/session.h"
#include "base/worker_view.h"

namespace se {

// The steps that leave the process's own control, and the seams the tests use. The program's
// (RealWorkerHooks) write and start the self-removal script, replace the process with the game's
// updater, allocate with LocalAlloc and observe nothing. Tests substitute their own so the test
// program neither deletes nor replaces itself, can make an allocation fail, and can cancel at a
// chosen checkpoint.
struct WorkerHooks {
    void* context = nullptr;  // handed to every hook
    void (*startSelfRemoval)(void* context) = nullptr;
    void (*launchUpdater)(void* context, const InstallPlace& place) = nullptr;
    HLOCAL (*allocate)(void* context, UINT flags, SIZE_T bytes) = nullptr;
    // Called right before checkpoint `number` waits (1 to 9 in the stage order, 10 after an
    // updater launch that returned); may be null.
    void (*beforeCheckpoint)(void* context, int number) = nullptr;
    // Called right before entry i is put into the game's folder; may be null.
    void (*beforeInstall)(void* context, uint32_t entry) = nullptr;
};

[[nodiscard]] WorkerHooks RealWorkerHooks();

// Runs the whole update on the calling thread and returns the thread's result, 0. The view is
// how it reaches the dialog, which owns its failure boxes; the session gives the module and the
// cancel event; the place is where to install (the worker works on its own copy).
DWORD RunUpdate(WorkerView& view, HWND dialog, Session& session, const InstallPlace& place,
                const WorkerHooks& hooks);

// Checkpoint: waits up to 100 ms on the session's cancel event, read afresh at every call; true
// only on WAIT_OBJECT_0.
[[nodiscard]] bool CancelRequested(const Session& session);

// Bar position for step k of n: k / n in double precision, times 100, truncated.
[[nodiscard]] LONG ProgressPercent(uint32_t step, uint32_t count);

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
constexpr const char* kNameTooLong =
    "File name too long for the target folder, extracting process aborted!";
constexpr const char* kCreateEntry = "Fail to create data file, extracting process aborted!";
constexpr const char* kEntrySize = "Invalid data file size, extracting process aborted!";
constexpr const char* kWriteEntry = "Writing data error, extracting process aborted!";
// Formatted with the entry's name.
constexpr const char* kCopyEntry =
    "Fail to copy %s into the game folder, extracting process aborted!";
}  // namespace message

}  // namespace se
