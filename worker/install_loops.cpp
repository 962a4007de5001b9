// The extraction loop, the copy loop and the rollback over the entry table.
#include <cstring>

#include "base/bounded_format.h"
#include "base/handles.h"
#include "worker/timing_probe.h"
#include "worker/worker_state.h"

namespace se {
namespace {

void ShowPercent(WorkerState& w, uint32_t step) {
    w.percent = ProgressPercent(step, w.header.entryCount);
    SetProgressBar(*w.view, w.percent);
    SE_FORMAT(w.text, "%ld%%", static_cast<long>(w.percent));
    SetPercentText(*w.view, w.text);
}

WorkerEnd RollbackFrom(WorkerState& w, uint32_t start) {
    w.rollbackStart = start;
    return WorkerEnd::kRollback;
}

// Shows a failure of entry i's extraction; the rollback starts at i.
bool ExtractionFailed(WorkerState& w, uint32_t i, const char* text) {
    ShowFailure(w, text);
    RollbackFrom(w, i);
    return false;
}

// Writes entry i's temporary copy from the merge image, with its times. Folders the name needs
// are made inside the private folder.
bool ExtractEntry(WorkerState& w, uint32_t i) {
    const MergeEntry& entry = w.entryTable[i];
    // Names were checked to fit when the table was loaded.
    (void)JoinPath(w.firstPath, w.tempFolder, entry.fileName);
    (void)CreateParentFolders(w.tempFolder, entry.fileName);
    HANDLE file = CreateFileA(w.firstPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpenFile(file)) return ExtractionFailed(w, i, message::kCreateEntry);
    w.openFile = file;
    if (entry.sizeLow == 0) return ExtractionFailed(w, i, message::kEntrySize);
    // Data announced past the end of the image is never read.
    if (uint64_t{w.dataCursor} + entry.sizeLow > w.mergeSize) {
        return ExtractionFailed(w, i, message::kWriteEntry);
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    w.bytesWritten = 0;
    WriteFile(file, w.mergeImage + w.dataCursor, entry.sizeLow, &w.bytesWritten, nullptr);
    if (w.bytesWritten != entry.sizeLow) return ExtractionFailed(w, i, message::kWriteEntry);
    FILETIME creation{entry.creationTime.low, entry.creationTime.high};
    FILETIME access{entry.lastAccessTime.low, entry.lastAccessTime.high};
    FILETIME write{entry.lastWriteTime.low, entry.lastWriteTime.high};
    SetFileTime(file, &creation, &access, &write);
    CloseHandle(file);
    w.openFile = nullptr;
    w.dataCursor += entry.sizeLow;
    return true;
}

}  // namespace

WorkerEnd RunInstallLoops(WorkerState& w) {
    WorkerView& view = *w.view;
    const uint32_t count = w.header.entryCount;

    // 6. Extraction into the private folder.
    SE_PROBE_STAGE("extraction");
    for (w.entryIndex = 0; w.entryIndex < count; ++w.entryIndex) {
        const uint32_t i = w.entryIndex;
        if (!ExtractEntry(w, i)) return WorkerEnd::kRollback;
        ShowPercent(w, i + 1);
        if (Checkpoint(w, 6)) return RollbackFrom(w, i);
    }
    // Nothing is in the game's folder yet; the cleanup removes the temporary copies.
    if (Checkpoint(w, 7)) return WorkerEnd::kCleanup;

    // 7. Installation into the game's folder.
    SE_PROBE_STAGE("copy");
    ShowProgress(view, 0, "0%", "");
    for (w.entryIndex = 0; w.entryIndex < count; ++w.entryIndex) {
        const uint32_t i = w.entryIndex;
        ShowPercent(w, i + 1);
        // Display only: a name too long for the line is cut, never overrun.
        (void)SE_FORMAT(w.text, "Copying ...\\%s", w.entryTable[i].fileName);
        SetStatusText(view, w.text);
        // The working paths only ever name files in the private folder, because the cleanup
        // deletes what they name: the game-side names stay with InstallIntoGame.
        std::memset(w.firstPath, 0, sizeof w.firstPath);
        std::memset(w.secondPath, 0, sizeof w.secondPath);
        (void)JoinPath(w.firstPath, w.tempFolder, w.entryTable[i].fileName);
        if (w.hooks->beforeInstall != nullptr) w.hooks->beforeInstall(w.hooks->context, i);
        if (!InstallIntoGame(w, i)) {
            // A file that could not be installed must not end in "successfully": report it; the
            // rollback removes every temporary copy and the cleanup puts the game back.
            (void)SE_FORMAT(w.text, message::kCopyEntry, w.entryTable[i].fileName);
            ShowFailure(w, w.text);
            return RollbackFrom(w, count - 1);
        }
        DeleteFileA(w.firstPath);
        if (Checkpoint(w, 8)) return RollbackFrom(w, i);
    }
    std::memset(w.firstPath, 0, sizeof w.firstPath);
    std::memset(w.secondPath, 0, sizeof w.secondPath);
    // A cancel here still leaves the game as it was: the cleanup restores it.
    if (Checkpoint(w, 9)) return WorkerEnd::kCleanup;
    CommitGame(w);
    return WorkerEnd::kHandOff;
}

void Rollback(WorkerState& w, uint32_t start) {
    w.view->SetItemText(kStatusTextId, "Rollback the updated file...");
    w.view->RepaintDialog();
    if (w.openFile != nullptr) {
        CloseHandle(w.openFile);
        w.openFile = nullptr;
    }
    // Without a table there is nothing to delete; a start past the last entry (a fault after a
    // loop ran to its end) begins at the last entry, so no temporary copy is left behind.
    const uint32_t count = w.header.entryCount;
    if (w.entryTable == nullptr || count == 0) return;
    if (start >= count) start = count - 1;
    for (w.rollbackIndex = start;; --w.rollbackIndex) {
        const uint32_t s = w.rollbackIndex;
        w.percent = ProgressPercent(s, count);
        SetProgressBar(*w.view, w.percent);
        std::memset(w.secondPath, 0, sizeof w.secondPath);
        (void)JoinPath(w.secondPath, w.tempFolder, w.entryTable[s].fileName);
        DeleteFileA(w.secondPath);
        if (s == 0) break;
    }
}

}  // namespace se
