// Putting the entries into the game's folder so that a failure, a cancel or a fault can put every
// game file back as it was.
//
// The protocol, for entry i (its name N in the game's folder, the run's tag T):
//   staging   the new content is written in full under N.~T (its "staged" side name)
//   aside     an old N, if there was one, moves to N.~T+1 (its "backup" side name)
//   swapping  the staged file moves to N
//   done      N is the new file; the old one waits under its backup name
// Each state is recorded before its step is taken, so the file can be put back from any point,
// even after a fault in the middle of a step. Renames never fill a disk and never leave a file
// half written; a full disk can only fail the staging write, while the old file is untouched.
// RestoreGame undoes the entries in reverse order; CommitGame deletes the old files once every
// entry is in. A side name that exists already (left by an earlier run) is someone's only copy
// of a file and is never touched: the entry tries the next pair of tags instead.
#pragma once

#include <cstdint>

#include "payload/merge_format.h"

namespace se {

enum class JournalState : uint8_t {
    kUntouched,
    kStaging,
    kAside,
    kSwapping,
    kDone,
};

struct JournalSlot {
    JournalState state;
    uint8_t variant;  // which of the run's side-name pairs the entry's staged and old files have
    bool hadOld;      // a file of that name was there before
};

// One run's journal over the game's folder; the slots (one per entry, zeroed) belong to the caller.
struct GameJournal {
    const MergeEntry* entries = nullptr;
    uint32_t count = 0;
    const char* gameFolder = nullptr;  // ends in a backslash
    uint32_t runTag = 0;               // even: the staged name takes it, the backup name one more
    JournalSlot* slots = nullptr;      // null until the load stage made them
};

// Puts entry i's temporary copy into the game's folder; false when it could not (the folder, the
// entry and its side names as they were).
[[nodiscard]] bool InstallIntoGame(GameJournal& journal, uint32_t i, const char* temporaryCopy);

// Puts back every game file the journal holds as changed, in reverse order. An old file that
// could not be put back stays under its side name rather than being lost.
void RestoreGame(GameJournal& journal);

// Deletes the old files of every entry that went in; from then on nothing is restored.
void CommitGame(GameJournal& journal);

}  // namespace se
