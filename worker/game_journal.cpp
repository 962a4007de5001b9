#include <windows.h>

#include "worker/game_journal.h"

#include "base/bounded_format.h"
#include "payload/limits.h"

namespace se {
namespace {

constexpr uint8_t kVariants = 8;  // side-name pairs tried per entry before giving up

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

}  // namespace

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
    slot.state = JournalState::kStaging;
    if (!CopyFileA(temporaryCopy, n.staged, TRUE)) {
        if (GetLastError() != ERROR_FILE_EXISTS) DeleteFileA(n.staged);  // a cut-off copy
        slot.state = JournalState::kUntouched;
        return false;
    }
    if (hadOld) {
        slot.state = JournalState::kAside;
        if (!MoveFileExA(n.target, n.backup, 0)) {  // in use by the game, for instance
            DeleteFileA(n.staged);
            slot.state = JournalState::kUntouched;
            return false;
        }
    }
    slot.state = JournalState::kSwapping;
    if (!MoveFileExA(n.staged, n.target, 0)) {
        if (hadOld) MoveFileExA(n.backup, n.target, 0);
        DeleteFileA(n.staged);
        slot.state = JournalState::kUntouched;
        return false;
    }
    slot.state = JournalState::kDone;
    return true;
}

void RestoreGame(GameJournal& journal) {
    if (journal.slots == nullptr) return;
    for (uint32_t i = journal.count; i-- > 0;) {
        JournalSlot& slot = journal.slots[i];
        SideNames n;
        if (slot.state == JournalState::kUntouched || !MakeSideNames(journal, i, slot.variant, n)) {
            continue;
        }
        // A swap that was under way has happened once its staged file is gone.
        const bool newInPlace = slot.state == JournalState::kDone ||
                                (slot.state == JournalState::kSwapping && !Exists(n.staged));
        bool restored = true;
        if (newInPlace) {
            if (slot.hadOld) {
                restored = MoveFileExA(n.backup, n.target, MOVEFILE_REPLACE_EXISTING) != FALSE;
            } else {
                DeleteFileA(n.target);
            }
        } else {
            DeleteFileA(n.staged);
            if (slot.hadOld && slot.state != JournalState::kStaging && Exists(n.backup) &&
                !Exists(n.target)) {
                restored = MoveFileExA(n.backup, n.target, 0) != FALSE;
            }
        }
        if (restored) slot.state = JournalState::kUntouched;
    }
}

void CommitGame(GameJournal& journal) {
    if (journal.slots == nullptr) return;
    for (uint32_t i = 0; i < journal.count; ++i) {
        JournalSlot& slot = journal.slots[i];
        SideNames n;
        if (slot.state == JournalState::kDone && slot.hadOld &&
            MakeSideNames(journal, i, slot.variant, n)) {
            DeleteFileA(n.backup);
        }
        slot.state = JournalState::kUntouched;
    }
}

}  // namespace se
