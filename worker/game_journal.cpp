#include "worker/game_journal.h"

#include <algorithm>
#include <cstring>

#include "base/bounded_format.h"
#include "payload/limits.h"

namespace se {
namespace {

constexpr uint8_t kVariants = 8;  // side-name pairs tried per entry before giving up
constexpr char kMagic[4] = {'S', 'E', 'J', '1'};
constexpr uint32_t kVersion = 1;
constexpr DWORD kHeaderSize = 280;
constexpr DWORD kRecordSize = 264;
static_assert(kPathCapacity == 260, "journal records hold 260-byte names");

struct SideNames {
    char target[kPathCapacity];
    char staged[kPathCapacity];  // the new content, before it takes the name
    char backup[kPathCapacity];  // the old file, until the commit
};

bool MakeSideNames(const GameJournal& journal, uint32_t i, uint8_t variant, SideNames& n) {
    const unsigned tag = journal.runTag + 2u * variant;
    return JoinPath(n.target, journal.gameFolder, journal.entries[i].fileName) &&
           SE_FORMAT(n.staged, "%s.~%08X", n.target, tag) &&
           SE_FORMAT(n.backup, "%s.~%08X", n.target, tag + 1u);
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// A step on a file that another program may hold for a moment (a scanner looking at a file just
// written, a backup tool): tried again for a few seconds while the answer says "held".
template <typename Step>
bool WhileHeld(Step step) {
    for (int attempt = 1;; ++attempt) {
        if (step()) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED;
        if (!held || attempt == kHeldTries) return false;
        Sleep(100);
    }
}

// Gone already counts as deleted, and so does a file whose folder is not there.
bool Remove(const char* path) {
    return WhileHeld([&] {
        return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
    });
}

bool WriteAt(HANDLE file, DWORD offset, const void* data, DWORD size) {
    if (file == nullptr) return true;  // no journal file: nothing durable to keep (tests of parts)
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size &&
           FlushFileBuffers(file);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The slot's state, variant and had-old, durably, before the step it names is taken.
bool Record(GameJournal& journal, uint32_t i) {
    const JournalSlot& slot = journal.slots[i];
    const uint8_t bytes[4] = {static_cast<uint8_t>(slot.state), slot.variant,
                              static_cast<uint8_t>(slot.hadOld ? 1 : 0), slot.folders};
    return WriteAt(journal.file, kHeaderSize + kRecordSize * i, bytes, sizeof bytes);
}

bool RecordPhase(GameJournal& journal, JournalPhase phase) {
    uint8_t bytes[4];
    PutU32(bytes, static_cast<uint32_t>(phase));
    return WriteAt(journal.file, 16, bytes, sizeof bytes);
}

// Records the slot's new state, then lets a test pause there; false when it could not be
// recorded (the step must not be taken then).
bool Enter(GameJournal& journal, uint32_t i, JournalState state, const char* step) {
    journal.slots[i].state = state;
    if (!Record(journal, i)) return false;
    if (journal.beforeStep != nullptr) journal.beforeStep(journal.context, step, i);
    return true;
}

// Removes the innermost `folders` folders of entry i's path, innermost first, while they are
// empty; one already gone counts as removed. True when none of them is left.
bool RemoveFolders(GameJournal& journal, uint32_t i, uint8_t folders) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, journal.entries[i].fileName)) return false;
    size_t ends[kPathCapacity];
    const size_t count = FolderSeparators(path, std::strlen(journal.gameFolder), ends);
    bool all = true;
    for (size_t k = count; k-- > count - std::min<size_t>(folders, count);) {
        path[ends[k]] = '\0';
        if (!RemoveDirectoryA(path)) {
            const DWORD error = GetLastError();
            all = all && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
        }
    }
    return all;
}

// Makes the folders of entry i's path that the game's folder lacks, recording how many first.
bool MakeFolders(GameJournal& journal, uint32_t i) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, journal.entries[i].fileName)) return false;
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
    journal.slots[i].folders = static_cast<uint8_t>(count - first);
    if (!Record(journal, i)) return false;
    for (size_t k = first; k < count; ++k) {
        path[ends[k]] = '\0';
        const bool made = CreateDirectoryA(path, nullptr) != FALSE;
        path[ends[k]] = '\\';
        if (!made) return false;
    }
    return true;
}

// Undoes what entry i's slot says was done; true when the game's file is as it was.
bool PutBack(GameJournal& journal, uint32_t i) {
    JournalSlot& slot = journal.slots[i];
    SideNames n;
    if (slot.state == JournalState::kUntouched) {
        if (slot.folders == 0) return true;
        if (!RemoveFolders(journal, i, slot.folders)) return false;
        slot.folders = 0;
        return Record(journal, i);
    }
    if (!MakeSideNames(journal, i, slot.variant, n)) return false;
    // A replacing rename that was under way has happened once its staged file is gone.
    const bool swapped = slot.state == JournalState::kDone ||
                         (slot.state == JournalState::kSwapping && !Exists(n.staged));
    if (swapped) {
        if (slot.hadOld) {
            if (!WhileHeld(
                    [&] { return MoveFileExA(n.backup, n.target, MOVEFILE_REPLACE_EXISTING); })) {
                return false;
            }
        } else if (!Remove(n.target)) {
            return false;
        }
    } else {
        // The name still holds the old file (or none): only side files to go, the staged one last,
        // since while it is there the slot reads as not swapped.
        if (slot.hadOld && slot.state != JournalState::kStaging && !Remove(n.backup)) return false;
        if (!Remove(n.staged)) return false;
    }
    slot.state = JournalState::kUntouched;
    if (slot.folders != 0) {
        if (!RemoveFolders(journal, i, slot.folders)) {
            (void)Record(journal, i);
            return false;
        }
        slot.folders = 0;
    }
    return Record(journal, i);
}

}  // namespace

bool SlotInUse(const JournalSlot& slot) {
    return slot.state != JournalState::kUntouched || slot.folders != 0;
}

size_t FolderSeparators(const char* path, size_t from, size_t (&ends)[kPathCapacity]) {
    size_t count = 0;
    for (size_t at = from; path[at] != '\0'; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[at])) && path[at + 1] != '\0') {
            ++at;
        } else if (path[at] == '\\' || path[at] == '/') {
            ends[count++] = at;
        }
    }
    return count;
}

bool BeginJournal(GameJournal& journal, const char* privateFolder) {
    char path[kPathCapacity];
    if (!JoinPath(path, journal.gameFolder, kJournalName)) return false;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 4);
    PutU32(header + 4, kVersion);
    PutU32(header + 8, journal.runTag);
    std::strncpy(reinterpret_cast<char*>(header + 20), privateFolder, kPathCapacity - 1);
    journal.file = file;
    if (!WriteAt(file, 0, header, sizeof header)) {
        EndJournal(journal, true);
        return false;
    }
    return true;
}

bool RecordEntries(GameJournal& journal) {
    if (journal.file == nullptr) return true;
    uint8_t record[kRecordSize];
    for (uint32_t i = 0; i < journal.count; ++i) {
        std::memset(record, 0, sizeof record);
        std::memcpy(record + 4, journal.entries[i].fileName, kPathCapacity);
        record[4 + kPathCapacity - 1] = '\0';
        DWORD written = 0;
        if (SetFilePointer(journal.file, static_cast<LONG>(kHeaderSize + kRecordSize * i), nullptr,
                           FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !WriteFile(journal.file, record, sizeof record, &written, nullptr) ||
            written != sizeof record) {
            return false;
        }
    }
    uint8_t countAndPhase[8];
    PutU32(countAndPhase, journal.count);
    PutU32(countAndPhase + 4, static_cast<uint32_t>(JournalPhase::kInstalling));
    return WriteAt(journal.file, 12, countAndPhase, sizeof countAndPhase);
}

bool InstallIntoGame(GameJournal& journal, uint32_t i, const char* temporaryCopy) {
    SideNames n;
    uint8_t variant = 0;
    while (variant < kVariants &&
           (!MakeSideNames(journal, i, variant, n) || Exists(n.staged) || Exists(n.backup))) {
        ++variant;
    }
    if (variant == kVariants) return false;

    const DWORD old = GetFileAttributesA(n.target);
    const bool hadOld = old != INVALID_FILE_ATTRIBUTES;
    // A folder of that name, or a file the game keeps read-only, is not replaced.
    if (hadOld && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;

    JournalSlot& slot = journal.slots[i];
    slot.variant = variant;
    slot.hadOld = hadOld;
    const auto giveUp = [&] {
        PutBack(journal, i);
        return false;
    };
    if (journal.createFolders && !MakeFolders(journal, i)) return giveUp();
    if (!Enter(journal, i, JournalState::kStaging, "staging")) return giveUp();
    if (!CopyFileA(temporaryCopy, n.staged, TRUE)) return giveUp();
    if (hadOld) {
        if (!Enter(journal, i, JournalState::kAside, "aside")) return giveUp();
        // The old file stays reachable under its backup name while it keeps its own.
        if (!CreateHardLinkA(n.backup, n.target, nullptr) && !CopyFileA(n.target, n.backup, TRUE)) {
            return giveUp();
        }
    }
    if (!Enter(journal, i, JournalState::kSwapping, "swapping")) return giveUp();
    if (!WhileHeld([&] { return MoveFileExA(n.staged, n.target, MOVEFILE_REPLACE_EXISTING); })) {
        return giveUp();
    }
    if (!Enter(journal, i, JournalState::kDone, "done")) {
        // The new file is in; the slot says "swapping" and its staged file is gone, which reads
        // as swapped: the restore still knows what to do.
        return giveUp();
    }
    return true;
}

bool RestoreGame(GameJournal& journal) {
    if (journal.slots == nullptr) return true;
    bool all = true;
    for (uint32_t i = journal.count; i-- > 0;) {
        if (!SlotInUse(journal.slots[i])) continue;
        if (journal.beforeStep != nullptr) journal.beforeStep(journal.context, "restore", i);
        all = PutBack(journal, i) && all;
    }
    return all;
}

bool CommitGame(GameJournal& journal) {
    if (journal.slots == nullptr) return true;
    // From here on the update stays: a run killed now is finished, not undone, by the next one.
    (void)RecordPhase(journal, JournalPhase::kCommitted);
    if (journal.beforeStep != nullptr) journal.beforeStep(journal.context, "commit", journal.count);
    bool all = true;
    for (uint32_t i = 0; i < journal.count; ++i) {
        JournalSlot& slot = journal.slots[i];
        SideNames n;
        if (!SlotInUse(slot)) continue;
        if (!MakeSideNames(journal, i, slot.variant, n)) continue;
        const bool gone = Remove(n.staged) && (!slot.hadOld || Remove(n.backup));
        if (!gone) {
            all = false;
            continue;
        }
        // The folders the update made stay with it.
        slot.state = JournalState::kUntouched;
        slot.folders = 0;
        (void)Record(journal, i);
    }
    return all;
}

void EndJournal(GameJournal& journal, bool settled) {
    if (journal.file == nullptr) return;
    CloseHandle(journal.file);
    journal.file = nullptr;
    char path[kPathCapacity];
    if (settled && JoinPath(path, journal.gameFolder, kJournalName)) Remove(path);
}

HANDLE OpenKilledRunJournal(const char* gameFolder) {
    char path[kPathCapacity];
    if (!JoinPath(path, gameFolder, kJournalName)) return nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

KilledRun ReadKilledRun(HANDLE file, bool (*nameOk)(const char* name, void* context),
                        void* context) {
    KilledRun run;
    uint8_t header[kHeaderSize];
    DWORD read = 0;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 ||
        !ReadFile(file, header, sizeof header, &read, nullptr) || read != sizeof header ||
        std::memcmp(header, kMagic, 4) != 0 || GetU32(header + 4) != kVersion) {
        return run;
    }
    run.runTag = GetU32(header + 8);
    run.count = GetU32(header + 12);
    const uint32_t phase = GetU32(header + 16);
    std::memcpy(run.privateFolder, header + 20, kPathCapacity);
    run.privateFolder[kPathCapacity - 1] = '\0';
    if (phase > static_cast<uint32_t>(JournalPhase::kCommitted)) return run;
    run.phase = static_cast<JournalPhase>(phase);
    if (uint64_t{kHeaderSize} + uint64_t{kRecordSize} * run.count !=
        static_cast<uint64_t>(size.QuadPart)) {
        run.count = 0;  // records cut short or of another shape: none of them is acted on
        return run;
    }
    if (run.count > 0) {
        run.entries = LocalAlloc(LMEM_ZEROINIT, sizeof(MergeEntry) * run.count);
        run.slots = LocalAlloc(LMEM_ZEROINIT, sizeof(JournalSlot) * run.count);
        if (run.entries == nullptr || run.slots == nullptr) {
            run.count = 0;
            return run;
        }
    }
    auto* entries = static_cast<MergeEntry*>(run.entries);
    auto* slots = static_cast<JournalSlot*>(run.slots);
    uint8_t record[kRecordSize];
    for (uint32_t i = 0; i < run.count; ++i) {
        if (!ReadFile(file, record, sizeof record, &read, nullptr) || read != sizeof record) {
            run.count = i;
            return run;
        }
        std::memcpy(entries[i].fileName, record + 4, kPathCapacity);
        const bool terminated = std::memchr(record + 4, '\0', kPathCapacity) != nullptr;
        if (record[0] > static_cast<uint8_t>(JournalState::kDone) || record[1] >= kVariants ||
            !terminated || !nameOk(entries[i].fileName, context)) {
            continue;  // never acted on: left untouched
        }
        slots[i].state = static_cast<JournalState>(record[0]);
        slots[i].variant = record[1];
        slots[i].hadOld = record[2] != 0;
        slots[i].folders = record[3];
    }
    run.readable = true;
    return run;
}

}  // namespace se
