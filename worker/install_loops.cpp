// Stages 6 and 7: the extraction loop (each entry into a temporary copy in the private folder),
// the copy loop (each temporary copy into the game's folder, through the journal), the commit,
// and the deleting of temporary copies on the way out.
#include <algorithm>
#include <cstring>

#include "worker/worker.h"
#include "worker/worker_state.h"

namespace se {
namespace {

// The bar and the percentage after `step` entries of the loop at hand. An update of many files
// stays on one percentage for several of them: it is shown once, not sent to the dialog again.
void ShowPercent(WorkerState& w, uint32_t step) {
    ShowLoopPercent(w, ProgressPercent(step, w.update.count()));
}

// Shows a failure of entry i's extraction; the temporary copies go from i down.
StageEnd ExtractionFailed(WorkerState& w, uint32_t i, ProfileField text) {
    ShowFailure(w, text);
    return StageEnd::DeleteCopiesFrom(i);
}

// Writes entry i's temporary copy, with its times.
StageEnd ExtractEntry(WorkerState& w, uint32_t i) {
    TemporaryFiles& t = w.temp;
    UpdateBeingRead& u = w.update;
    const MergeEntry& entry = u.entries()[i];
    const EntryPlan::Action action = u.patch ? u.plans()[i].action : EntryPlan::kWrite;
    if (action == EntryPlan::kDelete || action == EntryPlan::kKeep) {
        // A deletion has no new content; read as a stream, its data are passed over.
        t.copies()[i] = nullptr;
        if (u.stream) {
            const StreamRead read = SkipStreamData(w, entry.sizeLow);
            if (read == StreamRead::kClosed) return StageEnd::DeleteCopiesFrom(i);
            if (read != StreamRead::kDone) return ExtractionFailed(w, i, StreamFailureText(read));
        }
        u.dataCursor += entry.sizeLow;
        return StageEnd::GoOn();
    }
    if (!TemporaryCopyPath(t, i, t.copyPath)) {
        std::memset(t.copyPath, 0, sizeof t.copyPath);  // a cut-off name is never used
        return ExtractionFailed(w, i, kTextCreateEntry);
    }
    // Created here, never found: held open without write or delete sharing until it is in the
    // game (moved there through this handle, or copied), with the rights that move needs. The
    // error it failed with, or NO_ERROR.
    const auto create = [&] {
        HANDLE file =
            CreateFileA(t.copyPath, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        t.openFile.reset(file);
        return error;
    };
    // The first copy of its folder makes the folder.
    DWORD error = create();
    if (error == ERROR_PATH_NOT_FOUND && MakeCopyFolder(t, i)) error = create();
    if (error != NO_ERROR) return ExtractionFailed(w, i, kTextCreateEntry);
    // Only a patch carries empty files.
    if (entry.sizeLow == 0 && !u.patch) return ExtractionFailed(w, i, kTextEntrySize);
    if (action == EntryPlan::kWrite && u.stream) {
        // Straight from the payload's stream: data that ends first makes a short entry.
        const StreamRead read = CopyStreamData(w, entry.sizeLow);
        if (read == StreamRead::kClosed) return StageEnd::DeleteCopiesFrom(i);
        if (read != StreamRead::kDone) {
            return ExtractionFailed(
                w, i, read == StreamRead::kDamaged ? kTextDecompress : kTextWriteEntry);
        }
    } else if (action == EntryPlan::kWrite) {
        // From where the previous entry's data ended; a short read makes a short entry.
        if (!CopyMergeData(w, u.dataCursor, entry.sizeLow)) {
            return ExtractionFailed(w, i, kTextWriteEntry);
        }
    } else if (!RebuildEntry(w, i)) {
        return StageEnd::DeleteCopiesFrom(i);  // its box is shown
    }
    const FILETIME creation{entry.creationTime.low, entry.creationTime.high};
    const FILETIME access{entry.lastAccessTime.low, entry.lastAccessTime.high};
    const FILETIME write{entry.lastWriteTime.low, entry.lastWriteTime.high};
    SetFileTime(t.openFile.get(), &creation, &access, &write);
    t.copies()[i] = t.openFile.release();
    u.dataCursor += entry.sizeLow;
    return StageEnd::GoOn();
}

void CloseCopy(TemporaryFiles& temp, uint32_t i) {
    HANDLE& copy = temp.copies()[i];
    if (copy != nullptr) CloseHandle(copy);
    copy = nullptr;
}

// Closes and deletes entry i's temporary copy.
void DropCopy(WorkerState& w, uint32_t i) {
    CloseCopy(w.temp, i);
    char path[kPathCapacity];
    if (TemporaryCopyPath(w.temp, i, path)) DeleteFileA(path);
}

// A name that could be a short 8.3 alias (they all hold a '~') may, by now, reach a file that an
// earlier entry of this run made under its long name.
bool ReachesAnEarlierEntry(WorkerState& w, const char* name, char (&longName)[kPathCapacity]) {
    if (std::strchr(name, '~') == nullptr) return false;
    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    return ReachesAnotherName(w.place.installDirectory, name, names, longName);
}

// Whether entry i puts new content into the game (it has a temporary copy).
bool HasContent(const WorkerState& w, uint32_t i) {
    if (!w.update.patch) return true;
    const EntryPlan::Action action = w.update.plans()[i].action;
    return action != EntryPlan::kDelete && action != EntryPlan::kKeep;
}

// How many entries from i on go into the game as one group: the consecutive ones with new
// content. A name that could be a short alias starts a group of its own, so that every earlier
// entry has its name when that name is checked.
uint32_t GroupLength(const WorkerState& w, uint32_t i) {
    const uint32_t count = w.update.count();
    uint32_t n = 0;
    while (n < kGroupEntries && i + n < count && HasContent(w, i + n) &&
           (n == 0 || std::strchr(w.update.entries()[i + n].fileName, '~') == nullptr)) {
        ++n;
    }
    return n;
}

// A file that could not be installed must not end in "successfully": report it; every temporary
// copy goes and the cleanup puts the game back.
StageEnd CopyFailed(WorkerState& w, uint32_t i) {
    char text[2 * kPathCapacity];
    (void)w.profile().Fill(text, kTextCopyEntry, {w.update.entries()[i].fileName});
    ShowFailure(w, text);
    return StageEnd::DeleteCopiesFrom(w.update.count() - 1);
}

// Shows entry i and puts it into the game's folder: a deletion at once, new content staged with
// its group (the entries before *groupEnd are in the group begun).
StageEnd InstallEntry(WorkerState& w, uint32_t i, uint32_t* groupEnd) {
    TemporaryFiles& t = w.temp;
    const MergeEntry& entry = w.update.entries()[i];
    const char* name = entry.fileName;
    const EntryPlan::Action action =
        w.update.patch ? w.update.plans()[i].action : EntryPlan::kWrite;
    ShowPercent(w, i + 1);
    // Display only: a name too long for the line is cut, never overrun.
    char line[kPathCapacity];
    (void)w.profile().Fill(line, action == EntryPlan::kDelete ? kTextDeleting : kTextCopying,
                           {name});
    SetStatusText(*w.view, line);
    // The paths of the state only ever name files in the private folder, because the cleanup
    // deletes what they name: the game-side names stay with the journal.
    (void)TemporaryCopyPath(t, i, t.copyPath);
    if (w.hooks->beforeInstall != nullptr) w.hooks->beforeInstall(w.hooks->context, i);
    if (action == EntryPlan::kKeep) return StageEnd::GoOn();
    char longName[kPathCapacity];
    if (ReachesAnEarlierEntry(w, name, longName)) {
        char text[3 * kPathCapacity];
        (void)w.profile().Fill(text, kTextOtherName, {name, longName});
        ShowFailure(w, text);
        return StageEnd::DeleteCopiesFrom(w.update.count() - 1);
    }
    if (action == EntryPlan::kDelete) {
        if (!DeleteFromGame(w.game, i)) {
            char text[2 * kPathCapacity];
            (void)w.profile().Fill(text, kTextDeleteEntry, {name});
            ShowFailure(w, text);
            return StageEnd::DeleteCopiesFrom(w.update.count() - 1);
        }
        if (w.log != nullptr) w.log->Line("deleted %s", name);
        return StageEnd::GoOn();
    }
    NewContent content{
        t.copies()[i],
        LocalAs<uint8_t>(w.update.block),
        kCopyBlockSize,
        {entry.creationTime.low, entry.creationTime.high},
        {entry.lastAccessTime.low, entry.lastAccessTime.high},
        {entry.lastWriteTime.low, entry.lastWriteTime.high},
        [](void* context, DWORD bytes) { AddWork(*static_cast<WorkerState*>(context), bytes); },
        &w,
        &t.copies()[i],
        t.copyPath};
    // Staged with its group, begun at its first entry (one that cannot begin fails on its own);
    // it takes its name once the group is staged.
    if (i >= *groupEnd) {
        *groupEnd = i + std::max<uint32_t>(1, BeginGroup(w.game, i, GroupLength(w, i)));
    }
    if (!StageEntry(w.game, i, content)) return CopyFailed(w, i);
    return StageEnd::GoOn();
}

// Puts the group's staged entries in, then deletes their temporary copies.
StageEnd SwapInGroup(WorkerState& w) {
    const uint32_t first = w.game.group.first, count = w.game.group.count;
    uint32_t failed = first;
    if (!SwapGroup(w.game, &failed)) return CopyFailed(w, failed);
    for (uint32_t i = first; i < first + count; ++i) {
        // A copy moved in is gone from the private folder (the journal let go of it); one copied
        // in goes now.
        if (w.temp.copies()[i] != nullptr) DropCopy(w, i);
        if (w.log != nullptr) {
            // The file as it went in (a patch's rebuilt file, not its delta).
            w.log->Line("installed %s (%llu bytes)", w.update.entries()[i].fileName,
                        static_cast<unsigned long long>(w.game.records[i].size));
        }
    }
    return StageEnd::GoOn();
}

}  // namespace

bool CopyMergeData(WorkerState& w, uint64_t offset, uint32_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);  // above 2 GiB too
    if (!SetFilePointerEx(w.temp.mergeFile.get(), at, nullptr, FILE_BEGIN)) return false;
    uint8_t* block = LocalAs<uint8_t>(w.update.block);
    for (uint32_t left = size; left > 0;) {
        const DWORD part = left < kCopyBlockSize ? left : kCopyBlockSize;
        DWORD read = 0, written = 0;
        if (!ReadMergeFile(w, block, part, &read) || read != part) return false;
        if (!WriteFile(w.temp.openFile.get(), block, part, &written, nullptr) || written != part) {
            return false;
        }
        left -= part;
        AddWork(w, part);
    }
    return true;
}

StageEnd RunExtraction(WorkerState& w) {
    w.progress.shownPercent = 0;  // the load ended on "0%"
    uint32_t& i = w.progress.entryIndex;
    for (i = 0; i < w.update.count(); ++i) {
        const StageEnd end = ExtractEntry(w, i);
        if (end.kind != StageEnd::kGoOn) return end;
        ShowPercent(w, i + 1);
        if (CancelledAt(w, Checkpoint::kEntryExtracted)) return StageEnd::DeleteCopiesFrom(i);
    }
    // Every entry's data is out: the stream is checked to its end before anything goes into the
    // game, or the merge temp file has done its work.
    if (w.update.stream) {
        const StreamRead read = FinishPayloadStream(w);
        if (read == StreamRead::kClosed) return StageEnd::DeleteCopiesFrom(i - 1);
        if (read != StreamRead::kDone) return ExtractionFailed(w, i - 1, kTextDecompress);
    }
    w.temp.mergeFile.reset();
    DeleteFileA(w.temp.mergePath);
    // Nothing is in the game's folder yet; the cleanup removes the temporary copies.
    if (CancelledAt(w, Checkpoint::kAllExtracted)) return StageEnd::Cleanup();
    return StageEnd::GoOn();
}

StageEnd RunInstallation(WorkerState& w) {
    ShowStagePercent(w, 0);
    SetStatusText(*w.view, "");
    // The first write in the game's folder: the journal, with every entry, before any change.
    if (!BeginJournal(w.game, w.temp.folder) || !RecordEntries(w.game)) {
        ShowFailure(w, kTextJournal);
        return StageEnd::DeleteCopiesFrom(w.update.count() - 1);
    }
    w.progress.shownPercent = 0;
    uint32_t& i = w.progress.entryIndex;
    uint32_t groupEnd = 0;
    for (i = 0; i < w.update.count(); ++i) {
        StageEnd end = InstallEntry(w, i, &groupEnd);
        if (end.kind == StageEnd::kGoOn && i + 1 == groupEnd) end = SwapInGroup(w);
        if (end.kind != StageEnd::kGoOn) return end;
        if (CancelledAt(w, Checkpoint::kEntryInstalled)) return StageEnd::DeleteCopiesFrom(i);
    }
    std::memset(w.temp.copyPath, 0, sizeof w.temp.copyPath);
    // A cancel here still leaves the game as it was: the cleanup restores it.
    if (CancelledAt(w, Checkpoint::kAllInstalled)) return StageEnd::Cleanup();
    // Old files a program still holds stay recorded: the next run deletes them.
    const bool committed = CommitGame(w.game);
    RemoveDeletedFolders(w);
    CloseTemporaryCopies(w.temp, w.update.count());
    RemovePrivateFolder(w);
    EndJournal(w.game, committed);
    // Committed: nothing of this run is ever put back now, whatever comes.
    w.game.records = nullptr;
    return StageEnd::GoOn();
}

void CloseTemporaryCopies(TemporaryFiles& temp, uint32_t count) {
    if (!temp.copyFiles) return;
    for (uint32_t i = 0; i < count; ++i) CloseCopy(temp, i);
}

void DeleteTemporaryCopies(WorkerState& w, uint32_t from) {
    w.view->SetItemText(kStatusTextId, w.profile().Value(kTextRollingBack));
    w.view->RepaintDialog();
    w.temp.openFile.reset();
    // Without a table there is nothing to delete; a start past the last entry (a fault after a
    // loop ran to its end) begins at the last entry, so no temporary copy is left behind.
    const UpdateBeingRead& u = w.update;
    if (!u.entryTable || u.count() == 0) return;
    if (from >= u.count()) from = u.count() - 1;
    for (uint32_t s = from;; --s) {
        // The run's bar (bytes) stays where it is: what is undone is no work ahead.
        if (!CountsBytes(w)) SetProgressBar(*w.view, ProgressPercent(s, u.count()));
        if (w.temp.copyFiles) DropCopy(w, s);
        if (s == 0) break;
    }
}

}  // namespace se
