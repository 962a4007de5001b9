#include "worker/game_journal.h"

#include <algorithm>
#include <cstring>

#include "base/bounded_format.h"
#include "base/paths.h"
#include "worker/held_move.h"

namespace se {
namespace {

struct SideNames {
    char target[kPathCapacity];
    char staged[kPathCapacity];  // the new content, before it takes the name
    char backup[kPathCapacity];  // the old file, until the commit
};

bool MakeSideNames(const GameJournal& journal, uint32_t i, uint8_t variant, SideNames& n) {
    const unsigned tag = journal.runTag + 2u * variant;
    return JoinPath(n.target, journal.gameFolder, journal.records[i].name) &&
           SE_FORMAT(n.staged, "%s.~%08X", n.target, tag) &&
           SE_FORMAT(n.backup, "%s.~%08X", n.target, tag + 1u);
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Entry i's name and the first pair of its side names that nothing holds yet (one left by
// someone else is never touched); false when all are taken, or when the name goes through a link
// (checked again right before the first change: a link may have appeared since the load).
bool FreeSideNames(const GameJournal& journal, uint32_t i, SideNames& n, uint8_t* variant) {
    if (!StaysInFolder(journal.gameFolder, journal.resolvedFolder, journal.records[i].name)) {
        return false;
    }
    for (*variant = 0; *variant < kJournalVariants; ++*variant) {
        if (MakeSideNames(journal, i, *variant, n) && !Exists(n.staged) && !Exists(n.backup)) {
            return true;
        }
    }
    return false;
}

bool IsHeldError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

bool IsGoneError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A step on a file that another program may hold for a moment (a scanner looking at a file just
// written, a backup tool): tried again for a few seconds while the answer says "held".
template <typename Step>
bool WhileHeld(const GameJournal& journal, Step step) {
    for (int attempt = 1;; ++attempt) {
        if (step()) return true;
        if (!IsHeldError(GetLastError()) || attempt == kHeldTries) return false;
        Sleep(journal.heldRetryWait);
    }
}

// Gone already counts as deleted, and so does a file whose folder is not there.
bool Remove(const GameJournal& journal, const char* path) {
    return WhileHeld(journal, [&] { return DeleteFileA(path) || IsGoneError(GetLastError()); });
}

// Writes through to the disk unless `durable` is false: then the next durable write, which
// flushes the whole file, takes it along.
bool WriteAt(const GameJournal& journal, uint64_t offset, const void* data, DWORD size,
             bool durable = true) {
    HANDLE file = journal.file.get();
    if (!journal.file) return true;  // no journal file: nothing durable to keep (tests of parts)
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, data, size, &written, nullptr) && written == size &&
           (!durable || FlushFileBuffers(file));
}

// The record's state, variant, had-old, folders and the new file's identity, durably (unless
// told otherwise), before the step it names is taken.
bool Record(GameJournal& journal, uint32_t i, bool durable = true) {
    uint8_t bytes[kJournalSlotBytes];
    StoreJournalSlot(journal.records[i], bytes);
    return WriteAt(journal, JournalRecordOffset(i), bytes, sizeof bytes, durable);
}

bool RecordPhase(GameJournal& journal, JournalPhase phase) {
    uint8_t bytes[4];
    StoreU32(bytes, static_cast<uint32_t>(phase));
    return WriteAt(journal, kJournalPhaseOffset, bytes, sizeof bytes);
}

void Step(GameJournal& journal, const char* step, uint32_t i) {
    if (journal.beforeStep != nullptr) journal.beforeStep(journal.context, step, i);
}

// Records the record's new state, then lets a test pause there; false when it could not be
// recorded (the step must not be taken then).
bool Enter(GameJournal& journal, uint32_t i, JournalState state, const char* step,
           bool durable = true) {
    journal.records[i].state = state;
    if (!Record(journal, i, durable)) return false;
    Step(journal, step, i);
    return true;
}

// Adds a name to a report's list; a list that is full ends in "...".
void Note(char (&list)[1024], const char* name) {
    const size_t length = std::strlen(list);
    if (length >= 3 && std::strcmp(list + length - 3, "...") == 0) return;
    const char* separator = length == 0 ? "" : ", ";
    if (!FormatBounded(list + length, sizeof list - length, "%s%s", separator, name)) {
        list[length] = '\0';
        if (length + 4 < sizeof list) std::strcat(list, length == 0 ? "..." : ", ...");
    }
}

// Removes the innermost `folders` folders of entry i's path, innermost first, while they are
// empty; one already gone counts as removed, a link is never removed through. True when none of
// them is left.
bool RemoveFolders(GameJournal& journal, uint32_t i, uint8_t folders) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, journal.records[i].name)) return false;
    size_t ends[kPathCapacity];
    const size_t count = FolderSeparators(path, std::strlen(journal.gameFolder), ends);
    bool all = true;
    for (size_t k = count; k-- > count - std::min<size_t>(folders, count);) {
        path[ends[k]] = '\0';
        if (IsLink(GetFileAttributesA(path))) return false;
        if (!RemoveDirectoryA(path)) all = all && IsGoneError(GetLastError());
    }
    return all;
}

// Makes the folders of entry i's path that the game's folder lacks, recording how many first.
bool MakeFolders(GameJournal& journal, uint32_t i) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, journal.records[i].name)) return false;
    size_t ends[kPathCapacity];
    const size_t count = FolderSeparators(path, std::strlen(journal.gameFolder), ends);
    size_t first = count;  // the outermost folder that is missing
    for (size_t k = 0; k < count && first == count; ++k) {
        path[ends[k]] = '\0';
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) first = k;
        path[ends[k]] = '\\';
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;  // a file where a folder must go
        }
    }
    if (first == count) return true;
    journal.records[i].folders = static_cast<uint8_t>(count - first);
    if (!Record(journal, i)) return false;
    for (size_t k = first; k < count; ++k) {
        path[ends[k]] = '\0';
        const bool made = CreateDirectoryA(path, nullptr) != FALSE;
        path[ends[k]] = '\\';
        if (!made) return false;
    }
    return true;
}

// Whether the file at `path` is still the one the run put there: its size and last-write time.
bool IsTheFileMade(const char* path, const JournalRecord& record) {
    UniqueFile file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size{};
    FILETIME write{};
    if (!file || !GetFileSizeEx(file.get(), &size) ||
        !GetFileTime(file.get(), nullptr, nullptr, &write)) {
        return false;
    }
    const uint64_t time = uint64_t{write.dwLowDateTime} | uint64_t{write.dwHighDateTime} << 32;
    return static_cast<uint64_t>(size.QuadPart) == record.size && time == record.lastWrite;
}

// Whether entry i's side file of the given tag is what it says (no link: the system would act on
// what a link points to).
bool SideStays(const GameJournal& journal, uint32_t i, unsigned tag) {
    char side[kPathCapacity];
    return SE_FORMAT(side, "%s.~%08X", journal.records[i].name, tag) &&
           StaysInFolder(journal.gameFolder, journal.resolvedFolder, side);
}

bool SideFilesStay(const GameJournal& journal, uint32_t i) {
    const unsigned tag = journal.runTag + 2u * journal.records[i].variant;
    return SideStays(journal, i, tag) && SideStays(journal, i, tag + 1u);
}

// An old file the game kept read-only gets the attribute back once it is back under its name.
void ReadOnlyAgain(const JournalRecord& record, const char* target) {
    if (!record.oldReadOnly) return;
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesA(target, attributes | FILE_ATTRIBUTE_READONLY);
    }
}

// Clears an old file's read-only attribute (recorded first), so that it can be set aside and
// replaced; the undo sets it again.
bool Writable(const char* target, DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
           SetFileAttributesA(target, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != FALSE;
}

enum class Undo { kDone, kHeld, kPending, kLeft };

// Undoes what record i says was done; kDone when the game's file is as it was (or, where its old
// copy no longer exists, stays as it is), kHeld when a step failed (the record stays), kLeft when
// a step would go through a link or the file is no longer the run's (the record is cleared).
Undo PutBack(GameJournal& journal, uint32_t i) {
    JournalRecord& record = journal.records[i];
    const auto cleared = [&](Undo undo) {
        Step(journal, "undone", i);
        record.state = JournalState::kUntouched;
        record.folders = 0;
        return Record(journal, i) ? undo : Undo::kHeld;
    };
    if (!StaysInFolder(journal.gameFolder, journal.resolvedFolder, record.name) ||
        (record.state != JournalState::kUntouched && !SideFilesStay(journal, i))) {
        return cleared(Undo::kLeft);
    }
    Step(journal, "undo", i);
    Undo outcome = Undo::kDone;
    if (record.state != JournalState::kUntouched) {
        SideNames n;
        if (!MakeSideNames(journal, i, record.variant, n)) return Undo::kHeld;
        // A replacing rename that was under way has happened once its staged file is gone; a
        // deletion once the name is gone.
        const bool swapped =
            record.state == JournalState::kDone || (record.state == JournalState::kSwapping &&
                                                    !Exists(record.deletes ? n.target : n.staged));
        if (swapped && record.hadOld) {
            // The old copy may be back already (an undo that was itself cut short) or gone: then
            // the file stays as it is.
            const bool moved = WhileHeld(journal, [&] {
                return MoveFileExA(n.backup, n.target, MOVEFILE_REPLACE_EXISTING) ||
                       GetLastError() == ERROR_FILE_NOT_FOUND;
            });
            if (!moved) return Undo::kHeld;
            ReadOnlyAgain(record, n.target);
        } else if (swapped) {
            if (Exists(n.target) && !IsTheFileMade(n.target, record)) {
                outcome = Undo::kLeft;
            } else if (!Remove(journal, n.target)) {
                return Undo::kHeld;
            }
        } else {
            // The name still holds the old file (or none): only side files to go, the staged one
            // last, since while it is there the record reads as not swapped.
            if (record.hadOld && record.state != JournalState::kStaging &&
                !Remove(journal, n.backup)) {
                return Undo::kPending;
            }
            if (!Remove(journal, n.staged)) return Undo::kPending;
            if (record.state != JournalState::kStaging) ReadOnlyAgain(record, n.target);
        }
    }
    if (record.folders != 0 && !RemoveFolders(journal, i, record.folders)) {
        record.state = JournalState::kUntouched;
        (void)Record(journal, i);
        return Undo::kPending;
    }
    return cleared(outcome);
}

// Gives the staged file, held by `file`, the entry's times, puts its data on the disk before any
// record relies on it (the swap's, then the commit's), and has the record take its size and
// last-write time as the system keeps them.
bool SealStaged(HANDLE file, const NewContent& content, JournalRecord& record) {
    LARGE_INTEGER size{};
    FILETIME write{};
    if (!SetFileTime(file, &content.creation, &content.access, &content.write) ||
        !GetFileTime(file, nullptr, nullptr, &write) || !GetFileSizeEx(file, &size) ||
        !FlushFileBuffers(file)) {
        return false;
    }
    record.size = static_cast<uint64_t>(size.QuadPart);
    record.lastWrite = uint64_t{write.dwLowDateTime} | uint64_t{write.dwHighDateTime} << 32;
    return true;
}

enum class Moved { kYes, kNo, kFailed };

// Makes the run's own temporary copy the staged file: moved through its handle, so it is never
// written twice and nobody changes it on the way. kNo, with the copy where it was, where it
// cannot be (the caller copies it then); kFailed when the staged file is there but not sealed.
Moved MoveStaged(const char* staged, const NewContent& content, JournalRecord& record) {
    if (content.own == nullptr || content.ownPath == nullptr || *content.own == nullptr ||
        !MoveHeldFile(*content.own, staged, /*replace=*/false)) {
        return Moved::kNo;
    }
    if (!TakeFolderAccess(staged)) {
        // A file the game's other users might not read must not go in: back where it came from,
        // and copied instead.
        return MoveHeldFile(*content.own, content.ownPath, false) ? Moved::kNo : Moved::kFailed;
    }
    if (!SealStaged(*content.own, content, record)) return Moved::kFailed;
    if (content.copied != nullptr) {
        // Its bytes count as copied: the bar's work does not depend on the route.
        for (uint64_t left = record.size; left > 0;) {
            const DWORD part = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
            content.copied(content.context, part);
            left -= part;
        }
    }
    return Moved::kYes;
}

// Copies the new content into the staged file, which must not exist yet, with its times; the
// record takes the staged file's size and last-write time as the system keeps them.
bool WriteStaged(const char* staged, const NewContent& content, JournalRecord& record) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(content.file, start, nullptr, FILE_BEGIN)) return false;
    UniqueFile out(CreateFileA(staged, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    uint64_t total = 0;
    for (;;) {
        DWORD read = 0, written = 0;
        if (!ReadFile(content.file, content.buffer, content.bufferSize, &read, nullptr)) {
            return false;
        }
        if (read == 0) break;
        if (!WriteFile(out.get(), content.buffer, read, &written, nullptr) || written != read) {
            return false;
        }
        total += read;
        if (content.copied != nullptr) content.copied(content.context, read);
    }
    return SealStaged(out.get(), content, record) && record.size == total;
}

}  // namespace

bool RecordInUse(const JournalRecord& record) {
    return record.state != JournalState::kUntouched || record.folders != 0;
}

void ResolveGameFolder(GameJournal& journal) {
    ResolveFolder(journal.gameFolder, journal.resolvedFolder, sizeof journal.resolvedFolder);
}

bool BeginJournal(GameJournal& journal, const char* privateFolder) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, kJournalName)) return false;
    journal.file.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!journal.file) return false;
    JournalHeader header;
    header.runTag = journal.runTag;
    (void)SE_FORMAT(header.privateFolder, "%s", privateFolder);
    (void)SE_FORMAT(header.gameFolder, "%s", journal.gameFolder);
    uint8_t bytes[kJournalHeaderSize];
    StoreJournalHeader(header, bytes);
    if (!WriteAt(journal, 0, bytes, sizeof bytes)) {
        EndJournal(journal, true);
        return false;
    }
    return true;
}

bool RecordEntries(GameJournal& journal) {
    if (!journal.file) return true;
    uint8_t record[kJournalRecordSize];
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(JournalRecordOffset(0));
    if (!SetFilePointerEx(journal.file.get(), at, nullptr, FILE_BEGIN)) return false;
    for (uint32_t i = 0; i < journal.count; ++i) {
        StoreJournalRecord(journal.records[i], record);
        DWORD written = 0;
        if (!WriteFile(journal.file.get(), record, sizeof record, &written, nullptr) ||
            written != sizeof record) {
            return false;
        }
    }
    uint8_t countAndPhase[8];
    StoreU32(countAndPhase, journal.count);
    StoreU32(countAndPhase + 4, static_cast<uint32_t>(JournalPhase::kInstalling));
    return WriteAt(journal, kJournalCountOffset, countAndPhase, sizeof countAndPhase);
}

bool InstallIntoGame(GameJournal& journal, uint32_t i, const NewContent& content) {
    JournalRecord& record = journal.records[i];
    SideNames n;
    uint8_t variant = 0;
    if (!FreeSideNames(journal, i, n, &variant)) return false;

    const DWORD old = GetFileAttributesA(n.target);
    const bool hadOld = old != INVALID_FILE_ATTRIBUTES;
    // A folder of that name is not replaced (the load refuses it before anything is written).
    if (hadOld && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;

    record.variant = variant;
    record.hadOld = hadOld;
    // A read-only old file (a game installed from a disc) is replaced as any other; the new file
    // is not read-only, and an undo makes the old one read-only again.
    record.oldReadOnly = hadOld && (old & FILE_ATTRIBUTE_READONLY) != 0;
    // The run's own copy is let go before anything is put back: it may be the staged file or,
    // once swapped, the entry's.
    const auto letGo = [&] {
        if (content.own != nullptr && *content.own != nullptr) {
            CloseHandle(*content.own);
            *content.own = nullptr;
        }
    };
    const auto giveUp = [&] {
        letGo();
        (void)PutBack(journal, i);
        return false;
    };
    if (journal.createFolders && !MakeFolders(journal, i)) return giveUp();
    if (!Enter(journal, i, JournalState::kStaging, "staging")) return giveUp();
    const Moved moved = MoveStaged(n.staged, content, record);
    if (moved == Moved::kFailed ||
        (moved == Moved::kNo && !WriteStaged(n.staged, content, record))) {
        return giveUp();
    }
    Step(journal, "flushed", i);
    if (hadOld) {
        if (!Enter(journal, i, JournalState::kAside, "aside") || !Writable(n.target, old)) {
            return giveUp();
        }
        // The old file stays reachable under its backup name while it keeps its own.
        if (!CreateHardLinkA(n.backup, n.target, nullptr) && !CopyFileA(n.target, n.backup, TRUE)) {
            return giveUp();
        }
    }
    if (!Enter(journal, i, JournalState::kSwapping, "swapping")) return giveUp();
    // A moved copy is still held: it takes the name through its handle.
    if (!WhileHeld(journal, [&] {
            return moved == Moved::kYes
                       ? MoveHeldFile(*content.own, n.target, /*replace=*/true)
                       : MoveFileExA(n.staged, n.target, MOVEFILE_REPLACE_EXISTING) != FALSE;
        })) {
        return giveUp();
    }
    letGo();  // it has the entry's name: the run holds it no longer
    // Not written through on its own: until the next entry's first step (or the commit) flushes
    // it, a cut leaves "swapping" with the staged file gone, which reads as swapped, so the
    // restore does what it would do for "done".
    if (!Enter(journal, i, JournalState::kDone, "done", /*durable=*/false)) {
        // The new file is in; the record says "swapping" and its staged file is gone, which reads
        // as swapped: the restore still knows what to do.
        return giveUp();
    }
    return true;
}

bool DeleteFromGame(GameJournal& journal, uint32_t i) {
    JournalRecord& record = journal.records[i];
    SideNames n;
    uint8_t variant = 0;
    if (!FreeSideNames(journal, i, n, &variant)) return false;
    const DWORD old = GetFileAttributesA(n.target);
    if (old == INVALID_FILE_ATTRIBUTES) return true;  // gone already: nothing to delete
    if ((old & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    record.variant = variant;
    record.hadOld = true;
    record.deletes = true;
    record.oldReadOnly = (old & FILE_ATTRIBUTE_READONLY) != 0;
    const auto giveUp = [&] {
        (void)PutBack(journal, i);
        return false;
    };
    // The old file stays reachable under its backup name until the commit.
    if (!Enter(journal, i, JournalState::kAside, "aside") || !Writable(n.target, old)) {
        return giveUp();
    }
    if (!CreateHardLinkA(n.backup, n.target, nullptr) && !CopyFileA(n.target, n.backup, TRUE)) {
        return giveUp();
    }
    if (!Enter(journal, i, JournalState::kSwapping, "swapping")) return giveUp();
    if (!WhileHeld(journal, [&] { return DeleteFileA(n.target) != FALSE; })) return giveUp();
    if (!Enter(journal, i, JournalState::kDone, "done", /*durable=*/false)) return giveUp();
    return true;
}

void RemoveEmptyFolders(const GameJournal& journal, const char* name, uint32_t count) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, name)) return;
    size_t ends[kPathCapacity];
    const size_t folders = FolderSeparators(path, std::strlen(journal.gameFolder), ends);
    for (size_t k = folders; k-- > folders - std::min<size_t>(count, folders);) {
        path[ends[k]] = '\0';
        // Never through a link, and never more than an empty folder.
        if (IsLink(GetFileAttributesA(path)) || !RemoveDirectoryA(path)) return;
    }
}

bool RestoreGame(GameJournal& journal, JournalReport* report) {
    if (journal.records == nullptr) return true;
    bool all = true;
    for (uint32_t i = journal.count; i-- > 0;) {
        if (!RecordInUse(journal.records[i])) continue;
        Step(journal, "restore", i);
        const Undo undo = PutBack(journal, i);
        if (journal.log != nullptr) {
            static const char* const kOutcome[] = {"put back", "held by another program",
                                                   "put back, a side file left for the next run",
                                                   "left as it is"};
            journal.log->Line("restore %s: %s", journal.records[i].name,
                              kOutcome[static_cast<int>(undo)]);
        }
        if (undo == Undo::kHeld || undo == Undo::kPending) all = false;
        if (report != nullptr && undo != Undo::kDone) {
            char(&list)[1024] = undo == Undo::kHeld      ? report->held
                                : undo == Undo::kPending ? report->pending
                                                         : report->left;
            Note(list, journal.records[i].name);
        }
    }
    return all;
}

bool CommitGame(GameJournal& journal, JournalReport* report) {
    if (journal.records == nullptr) return true;
    // From here on the update stays: a run killed now is finished, not undone, by the next one.
    (void)RecordPhase(journal, JournalPhase::kCommitted);
    Step(journal, "commit", journal.count);
    bool all = true;
    for (uint32_t i = 0; i < journal.count; ++i) {
        JournalRecord& record = journal.records[i];
        SideNames n;
        if (!RecordInUse(record) || !MakeSideNames(journal, i, record.variant, n)) continue;
        const bool inside =
            StaysInFolder(journal.gameFolder, journal.resolvedFolder, record.name) &&
            SideFilesStay(journal, i);
        if (inside &&
            !(Remove(journal, n.staged) && (!record.hadOld || Remove(journal, n.backup)))) {
            all = false;
            if (report != nullptr) Note(report->held, record.name);
            if (journal.log != nullptr) {
                journal.log->Line("commit %s: its old file is held by another program",
                                  record.name);
            }
            continue;
        }
        if (!inside && report != nullptr) Note(report->left, record.name);
        if (journal.log != nullptr) {
            journal.log->Line("commit %s: %s", record.name, inside ? "done" : "left as it is");
        }
        // The folders the update made stay with it.
        record.state = JournalState::kUntouched;
        record.folders = 0;
        (void)Record(journal, i);
    }
    return all;
}

void EndJournal(GameJournal& journal, bool settled) {
    if (!journal.file) return;
    journal.file.reset();
    char path[kPathCapacity];
    if (settled && JoinPath(path, journal.gameFolder, kJournalName)) Remove(journal, path);
}

JournalFound OpenKilledRunJournal(const GameJournal& journal, UniqueFile& file) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, kJournalName)) return JournalFound::kNone;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return JournalFound::kNone;
    if (IsLink(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !StaysInFolder(journal.gameFolder, journal.resolvedFolder, kJournalName)) {
        return JournalFound::kLink;
    }
    file.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // One that cannot be opened (held) is read as one that cannot be read.
    return JournalFound::kFile;
}

KilledRun ReadKilledRun(HANDLE file, const LeadBytes* leadBytes) {
    KilledRun run;
    LARGE_INTEGER size{};
    LARGE_INTEGER start{};
    uint8_t header[kJournalHeaderSize] = {};
    DWORD read = 0;
    if (file == nullptr || file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, header, sizeof header, &read, nullptr)) {
        return run;
    }
    run.problem =
        ReadJournalHeader(header, read < sizeof header ? read : size.QuadPart, &run.header);
    if (run.problem != JournalProblem::kNone) return run;
    // Sized in 64 bits: a count that the 32-bit build cannot hold in memory is no journal it made.
    const uint64_t bytes = uint64_t{sizeof(JournalRecord)} * run.header.count;
    if (bytes > SIZE_MAX / 2 ||
        (run.header.count > 0 &&
         !(run.records = UniqueLocal(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(bytes)))))) {
        run.problem = JournalProblem::kCountTooLarge;
        return run;
    }
    auto* records = LocalAs<JournalRecord>(run.records);
    const size_t folderLength = std::strlen(run.header.gameFolder);
    uint8_t record[kJournalRecordSize];
    for (uint32_t i = 0; i < run.header.count; ++i) {
        if (!ReadFile(file, record, sizeof record, &read, nullptr) || read != sizeof record) {
            run.problem = JournalProblem::kLength;
            return run;
        }
        run.problem = ReadJournalRecord(record, leadBytes, folderLength, &records[i]);
        if (run.problem != JournalProblem::kNone) return run;
    }
    return run;
}

}  // namespace se
