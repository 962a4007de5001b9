#include "worker/game_journal.h"

#include <algorithm>
#include <cstring>

#include "base/bounded_format.h"
#include "base/paths.h"
#include "worker/held_move.h"
#include "worker/links.h"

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

// The side names of this run's tags already in one folder, found with one listing of it rather
// than a look-up of each name: on some systems (Wine on a case-sensitive disk) the look-up of a
// name that is not there walks the whole folder, and a game's folder may hold thousands of files.
struct TakenSideNames {
    static constexpr uint32_t kMost = 32;  // more than that: each name is looked up instead
    char folder[kPathCapacity] = {};       // the folder listed, ending in '\'
    bool listed = false;                   // false: look each name up
    uint32_t count = 0;
    char names[kMost][MAX_PATH];
};

// Whether a file name is a side name of one of the run's tags ("NAME.~" and eight hexadecimal
// digits).
bool IsRunSideName(const char* name, uint32_t runTag) {
    const size_t length = std::strlen(name);
    if (length < 11 || name[length - 10] != '.' || name[length - 9] != '~') return false;
    uint32_t tag = 0;
    for (size_t k = length - 8; k < length; ++k) {
        const char c = name[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        tag = tag << 4 | static_cast<uint32_t>(digit);
    }
    return tag - runTag < 2u * kJournalVariants;
}

// Lists the run's side names in `folder` (ending in '\'), unless they are listed already.
void ListSideNames(const GameJournal& journal, const char* folder, TakenSideNames& taken) {
    if (taken.folder[0] != '\0' && std::strcmp(taken.folder, folder) == 0) return;
    taken.listed = false;
    taken.count = 0;
    char pattern[kPathCapacity];
    if (!SE_FORMAT(taken.folder, "%s", folder) || !SE_FORMAT(pattern, "%s*.~*", folder)) {
        taken.folder[0] = '\0';
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) {
        // Nothing of the kind there, or no such folder yet (one the entry makes).
        const DWORD error = GetLastError();
        taken.listed = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return;
    }
    bool whole = true;
    do {
        if (!IsRunSideName(found.cFileName, journal.runTag)) continue;
        if (taken.count == TakenSideNames::kMost) {
            whole = false;
            break;
        }
        std::memcpy(taken.names[taken.count++], found.cFileName, MAX_PATH);
    } while (FindNextFileA(find, &found));
    taken.listed = whole && GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
}

bool SideNameTaken(const TakenSideNames& taken, const char* path) {
    if (!taken.listed) return Exists(path);
    const char* name = path + std::strlen(taken.folder);
    for (uint32_t k = 0; k < taken.count; ++k) {
        if (SameFileName(taken.names[k], name)) return true;
    }
    return false;
}

// Entry i's name and the first pair of its side names that nothing holds yet (one left by
// someone else is never touched), by the listing of its folder; false when all are taken.
bool FirstFreeSideNames(const GameJournal& journal, uint32_t i, TakenSideNames& taken, SideNames& n,
                        uint8_t* variant) {
    char target[kPathCapacity];
    if (!JoinPath(target, journal.gameFolder, journal.records[i].name)) return false;
    const size_t gameLength = std::strlen(journal.gameFolder);
    size_t ends[kPathCapacity];
    const size_t count = FolderSeparators(target, gameLength, ends);
    target[count > 0 ? ends[count - 1] + 1 : gameLength] = '\0';
    ListSideNames(journal, target, taken);
    for (*variant = 0; *variant < kJournalVariants; ++*variant) {
        if (MakeSideNames(journal, i, *variant, n) && !SideNameTaken(taken, n.staged) &&
            !SideNameTaken(taken, n.backup)) {
            return true;
        }
    }
    return false;
}

// The same, and false when the name goes through a link (checked again right before the first
// change: a link may have appeared since the load).
bool FreeSideNames(const GameJournal& journal, uint32_t i, SideNames& n, uint8_t* variant) {
    TakenSideNames taken;
    return StaysInFolder(journal.gameFolder, journal.resolvedFolder, journal.records[i].name) &&
           FirstFreeSideNames(journal, i, taken, n, variant);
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

// Gives the staged file, held by `file`, the entry's times, and has the record take its size and
// last-write time as the system keeps them. Its data go to the disk with the group's flush.
bool SealStaged(HANDLE file, const NewContent& content, JournalRecord& record) {
    LARGE_INTEGER size{};
    FILETIME write{};
    if (!SetFileTime(file, &content.creation, &content.access, &content.write) ||
        !GetFileTime(file, nullptr, nullptr, &write) || !GetFileSizeEx(file, &size)) {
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
// record takes the staged file's size and last-write time as the system keeps them. The staged
// file stays held by `out`, without sharing, until its data are flushed.
bool WriteStaged(const char* staged, const NewContent& content, JournalRecord& record,
                 UniqueFile& out) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(content.file, start, nullptr, FILE_BEGIN)) return false;
    out.reset(CreateFileA(staged, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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

// Records entries first to first + count - 1 of a group whole, with one write (through to the
// disk unless `durable` is false).
bool RecordGroup(GameJournal& journal, uint32_t first, uint32_t count, bool durable = true) {
    uint8_t bytes[kGroupEntries * kJournalRecordSize];
    for (uint32_t k = 0; k < count; ++k) {
        StoreJournalRecord(journal.records[first + k], bytes + k * kJournalRecordSize);
    }
    return WriteAt(journal, JournalRecordOffset(first), bytes, count * kJournalRecordSize, durable);
}

// The run lets go of a member's staged file: the copy it wrote, and its own copy (which may be
// the staged file or, once swapped, the entry's).
void LetGo(JournalGroup::Member& member) {
    member.written.reset();
    if (member.own != nullptr && *member.own != nullptr) {
        CloseHandle(*member.own);
        *member.own = nullptr;
    }
    member.own = nullptr;
}

void EndGroup(GameJournal& journal) {
    JournalGroup& g = journal.group;
    for (uint32_t k = 0; k < g.count; ++k) {
        g.members[k].written.reset();
        g.members[k].own = nullptr;  // the caller's copies: the caller closes them
        g.members[k].staged = false;
    }
    g.count = 0;
}

// A member of the group begun, or null.
JournalGroup::Member* MemberOf(GameJournal& journal, uint32_t i) {
    JournalGroup& g = journal.group;
    if (g.count == 0 || i < g.first || i - g.first >= g.count) return nullptr;
    return &g.members[i - g.first];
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

uint32_t BeginGroup(GameJournal& journal, uint32_t first, uint32_t count) {
    EndGroup(journal);
    JournalGroup& g = journal.group;
    g.first = first;
    count = std::min(count, kGroupEntries);
    TakenSideNames taken;
    uint32_t begun = 0;
    for (; begun < count; ++begun) {
        const uint32_t i = first + begun;
        JournalRecord& record = journal.records[i];
        SideNames n;
        uint8_t variant = 0;
        // The folders an entry needs are made now, never through a link; the entry's own check
        // comes right before it is staged.
        if ((journal.createFolders &&
             !StaysInFolder(journal.gameFolder, journal.resolvedFolder, record.name)) ||
            !FirstFreeSideNames(journal, i, taken, n, &variant)) {
            break;
        }
        const DWORD old = GetFileAttributesA(n.target);
        const bool hadOld = old != INVALID_FILE_ATTRIBUTES;
        // A folder of that name is not replaced (the load refuses it before anything is written).
        if (hadOld && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
        if (journal.createFolders && !MakeFolders(journal, i)) {
            (void)PutBack(journal, i);
            break;
        }
        record.variant = variant;
        record.hadOld = hadOld;
        // A read-only old file (a game installed from a disc) is replaced as any other; the new
        // file is not read-only, and an undo makes the old one read-only again.
        record.oldReadOnly = hadOld && (old & FILE_ATTRIBUTE_READONLY) != 0;
        // An old file is set aside right after its entry is staged: recorded as such from the
        // start, the undo removes whichever of the two side files is there.
        record.state = hadOld ? JournalState::kAside : JournalState::kStaging;
        g.members[begun].old = old;
    }
    if (begun > 0 && !RecordGroup(journal, first, begun)) {
        for (uint32_t k = 0; k < begun; ++k)
            journal.records[first + k].state = JournalState::kUntouched;
        begun = 0;
    }
    g.count = begun;
    return begun;
}

bool StageEntry(GameJournal& journal, uint32_t i, const NewContent& content) {
    JournalGroup::Member* member = MemberOf(journal, i);
    if (member == nullptr) return false;
    JournalRecord& record = journal.records[i];
    member->own = content.own;
    // Nothing of the entry is undone while the run still holds its copy.
    const auto giveUp = [&] {
        LetGo(*member);
        (void)PutBack(journal, i);
        return false;
    };
    Step(journal, "staging", i);
    SideNames n;
    // Checked again right before the first change: a link may have appeared since the load. A
    // name the group found free is only ever given by the swap's rename, which does not follow a
    // link: its folders are what matters.
    if (!MakeSideNames(journal, i, record.variant, n) ||
        !(record.hadOld ? StaysInFolder(journal.gameFolder, journal.resolvedFolder, record.name)
                        : FoldersStayInFolder(journal.gameFolder, record.name))) {
        return giveUp();
    }
    const Moved moved = MoveStaged(n.staged, content, record);
    if (moved == Moved::kFailed ||
        (moved == Moved::kNo && !WriteStaged(n.staged, content, record, member->written))) {
        return giveUp();
    }
    if (moved == Moved::kNo) member->own = nullptr;  // copied: the caller's copy stays the caller's
    if (record.hadOld) {
        Step(journal, "aside", i);
        if (!Writable(n.target, member->old)) return giveUp();
        // The old file stays reachable under its backup name while it keeps its own.
        if (!CreateHardLinkA(n.backup, n.target, nullptr) && !CopyFileA(n.target, n.backup, TRUE)) {
            return giveUp();
        }
    }
    member->staged = true;
    return true;
}

bool SwapGroup(GameJournal& journal, uint32_t* failed) {
    JournalGroup& g = journal.group;
    const auto giveUp = [&](uint32_t k) {
        *failed = g.first + k;
        LetGo(g.members[k]);
        (void)PutBack(journal, g.first + k);
        EndGroup(journal);
        return false;
    };
    uint32_t staged = 0;
    while (staged < g.count && g.members[staged].staged) ++staged;
    // Every staged file's data on the disk before the record that swaps it in (and so before the
    // commit): one after the other, while nothing else waits on the disk.
    for (uint32_t k = 0; k < staged; ++k) {
        JournalGroup::Member& m = g.members[k];
        HANDLE file = m.written ? m.written.get() : *m.own;
        if (!FlushFileBuffers(file)) return giveUp(k);
        // A copy goes in by its name: the run lets go of it once its data are on the disk.
        m.written.reset();
        Step(journal, "flushed", g.first + k);
    }
    for (uint32_t k = 0; k < staged; ++k) {
        journal.records[g.first + k].state = JournalState::kSwapping;
    }
    if (staged > 0 && !RecordGroup(journal, g.first, staged)) {
        // Not recorded: each still reads as staged, which the restore undoes.
        for (uint32_t k = 0; k < staged; ++k) {
            JournalRecord& record = journal.records[g.first + k];
            record.state = record.hadOld ? JournalState::kAside : JournalState::kStaging;
        }
        return giveUp(0);
    }
    for (uint32_t k = 0; k < staged; ++k) {
        const uint32_t i = g.first + k;
        JournalGroup::Member& m = g.members[k];
        SideNames n;
        Step(journal, "swapping", i);
        // A moved copy is still held: it takes the name through its handle.
        if (!MakeSideNames(journal, i, journal.records[i].variant, n) || !WhileHeld(journal, [&] {
                return m.own != nullptr
                           ? MoveHeldFile(*m.own, n.target, /*replace=*/true)
                           : MoveFileExA(n.staged, n.target, MOVEFILE_REPLACE_EXISTING) != FALSE;
            })) {
            return giveUp(k);
        }
        LetGo(m);  // it has the entry's name: the run holds it no longer
        // Not written through on its own: until the next group's first write (or the commit)
        // flushes it, a cut leaves "swapping" with the staged file gone, which reads as swapped,
        // so the restore does what it would do for "done".
        journal.records[i].state = JournalState::kDone;
        if (!Record(journal, i, /*durable=*/false)) return giveUp(k);
        Step(journal, "done", i);
    }
    const bool all = staged == g.count;
    if (!all) *failed = g.first + staged;
    EndGroup(journal);
    return all;
}

bool InstallIntoGame(GameJournal& journal, uint32_t i, const NewContent& content) {
    uint32_t failed = 0;
    if (BeginGroup(journal, i, 1) != 1) return false;
    if (!StageEntry(journal, i, content)) {
        EndGroup(journal);
        return false;
    }
    return SwapGroup(journal, &failed);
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
    // A staged file the run still holds could not go.
    EndGroup(journal);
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
        // A done entry's staged file has its name (or there never was one): only the old file is
        // left, under its backup name. A staged file of a record in another state (a settle of a
        // run that never reached its commit does not come here) would still go.
        const bool done = record.state == JournalState::kDone;
        const unsigned tag = journal.runTag + 2u * record.variant;
        const bool inside =
            StaysInFolder(journal.gameFolder, journal.resolvedFolder, record.name) &&
            (done ? !record.hadOld || SideStays(journal, i, tag + 1u) : SideFilesStay(journal, i));
        if (inside && !((done || Remove(journal, n.staged)) &&
                        (!record.hadOld || Remove(journal, n.backup)))) {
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
