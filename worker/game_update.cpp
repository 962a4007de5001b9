// Putting the entries into the game's folder so that a failure, a cancel or a fault can put every
// game file back as it was.
//
// An entry first goes in under a side name in its own folder of the game ("name.~XXXXXXXX", the
// run's tag), written in full. Only then does it take its place, by renames, which never fill a
// disk and never leave a file half written: an old file of that name moves to its own side name
// and stays there until the update is committed, the new one moves to the name. The journal keeps
// for each entry what was done, so RestoreGame can undo it in reverse order; CommitGame deletes
// the old files once the copy loop has run to its end.
#include <cstring>

#include "base/bounded_format.h"
#include "worker/worker_state.h"

namespace se {
namespace {

constexpr uint8_t kVariants = 8;  // side names tried per entry before giving up

struct SideNames {
    char target[kPathCapacity];
    char staged[kPathCapacity];  // the new content, before it takes the name
    char backup[kPathCapacity];  // the old file, until the commit
};

bool MakeSideNames(const WorkerState& w, uint32_t i, uint8_t variant, SideNames& n) {
    const char* name = w.entryTable[i].fileName;
    const unsigned tag = w.runTag + 2u * variant;
    return JoinPath(n.target, w.place.installDirectory, name) &&
           SE_FORMAT(n.staged, "%s.~%08X", n.target, tag) &&
           SE_FORMAT(n.backup, "%s.~%08X", n.target, tag + 1u);
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool InstallIntoGame(WorkerState& w, uint32_t i) {
    SideNames n;
    uint8_t variant = 0;
    // Side names are the run's own: one that exists already (left by an earlier run that was
    // killed) is someone's only copy of a file and must not be touched.
    while (variant < kVariants &&
           (!MakeSideNames(w, i, variant, n) || Exists(n.staged) || Exists(n.backup))) {
        ++variant;
    }
    if (variant == kVariants) return false;

    const DWORD old = GetFileAttributesA(n.target);
    const bool hadOld = old != INVALID_FILE_ATTRIBUTES;
    // A folder of that name, or a file the game keeps read-only, is not replaced.
    if (hadOld && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;

    JournalSlot& slot = w.journal[i];
    slot.variant = variant;
    slot.hadOld = hadOld;
    slot.state = JournalState::kStaging;
    if (!CopyFileA(w.firstPath, n.staged, TRUE)) {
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

void RestoreGame(WorkerState& w) {
    if (w.journal == nullptr) return;
    for (uint32_t i = w.header.entryCount; i-- > 0;) {
        JournalSlot& slot = w.journal[i];
        SideNames n;
        if (slot.state == JournalState::kUntouched || !MakeSideNames(w, i, slot.variant, n)) {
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
        // An old file that could not be put back stays under its side name rather than being lost.
        if (restored) slot.state = JournalState::kUntouched;
    }
}

void CommitGame(WorkerState& w) {
    if (w.journal == nullptr) return;
    for (uint32_t i = 0; i < w.header.entryCount; ++i) {
        JournalSlot& slot = w.journal[i];
        SideNames n;
        if (slot.state == JournalState::kDone && slot.hadOld &&
            MakeSideNames(w, i, slot.variant, n)) {
            DeleteFileA(n.backup);
        }
        slot.state = JournalState::kUntouched;
    }
}

}  // namespace se
