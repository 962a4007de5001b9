// The update worker: the one thread that does the installer's work.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/worker_view.h"

namespace se {

// The two hand-off steps that leave the process's own control: the real ones write and start
// the self-removal script and replace the process with the game's updater. Tests substitute
// their own so the test program neither deletes nor replaces itself.
struct HandOffSteps {
    void (*startSelfRemoval)();
    void (*launchUpdater)();
};

[[nodiscard]] HandOffSteps RealHandOffSteps();

// Runs the whole update on the calling thread and returns the thread's result, 0. The view is
// how it reaches the dialog; dialog owns its failure boxes.
DWORD RunUpdate(WorkerView& view, HWND dialog, const HandOffSteps& handOff);

// Checkpoint: waits up to 100 ms on the cancel event; true only on WAIT_OBJECT_0.
[[nodiscard]] bool CancelRequested();

// Bar position for step k of n: k / n in double precision, times 100, truncated.
[[nodiscard]] LONG ProgressPercent(uint32_t step, uint32_t count);

// How the worker takes the merge image and the entry table (LocalAlloc). A process-wide pointer
// so that tests can make an allocation fail; the program never changes it.
using LocalAllocFunction = HLOCAL(WINAPI*)(UINT flags, SIZE_T bytes);
extern LocalAllocFunction g_localAlloc;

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
