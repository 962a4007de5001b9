// Putting the entries into the game's folder so that a failure, a cancel, a fault, a kill or a
// power cut can put every game file back as it was.
//
// The protocol, for entry i (its name N in the game's folder, the run's tag T):
//   staging   the new content is written in full under N.~T (its "staged" side name)
//   aside     an old N, if there was one, stays reachable under N.~T+1 (its "backup" side name):
//             a hard link to it, or a copy where the file system has no hard links
//   swapping  the staged file takes the name N in one replacing rename
//   done      N is the new file; the old one waits under its backup name
// N is never missing: the old file keeps its name until the replacing rename gives it the new
// content. Each state is recorded durably (written and flushed to the journal file) before its
// step is taken, so the file can be put back from any point, by this run after a failure, a
// cancel or a fault, or by the next run after a kill. A full disk can only fail the staging write
// (or the backup copy), while N is untouched.
//
// The journal file is "SelfExtractor.journal" in the game's folder, hidden, so the next run finds
// it without searching; little-endian, fixed records:
//   offset 0    char[4]    magic "SEJ1"
//          4    u32        version, 1
//          8    u32        the run's tag (even)
//         12    u32        entry count (0 until the records are known)
//         16    u32        phase: 0 preparing, 1 installing, 2 committed
//         20    char[260]  the run's private folder, NUL-terminated
//   offset 280  count x 264: u8 state, u8 variant, u8 had-old, u8 folders, char[260] name
// "folders" counts the innermost folders of the entry's name that the entry created in the game's
// folder (when the game's profile lets the installer create folders): it is recorded before they
// are made, and undoing the entry removes them again (only while they are empty).
// A side name that exists already (left by someone else) is never touched: the entry tries the
// next pair of tags instead. Files that another program holds are retried for a few seconds; what
// still cannot be put back stays recorded, and the next run finishes it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "payload/limits.h"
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
    uint8_t folders;  // the innermost folders of the name this entry created (or was creating)
};

enum class JournalPhase : uint32_t { kPreparing = 0, kInstalling = 1, kCommitted = 2 };

constexpr const char* kJournalName = "SelfExtractor.journal";

// How often a step on a file that another program holds is tried, 100 ms apart: a scanner lets go
// within seconds.
constexpr int kHeldTries = 30;

// One run's journal over the game's folder. The slots (one per entry, zeroed) and the entries
// belong to the caller; the file is the journal's own.
struct GameJournal {
    const MergeEntry* entries = nullptr;
    uint32_t count = 0;
    const char* gameFolder = nullptr;  // ends in a backslash
    uint32_t runTag = 0;               // even: the staged name takes it, the backup name one more
    JournalSlot* slots = nullptr;      // null until the load stage made them
    HANDLE file = nullptr;             // the journal file; null when none is open
    bool createFolders = false;        // make the folders an entry needs that the game lacks
    // Called once a step is recorded and before it is taken ("staging", "aside", "swapping",
    // "done", "commit", "restore"); may be null.
    void (*beforeStep)(void* context, const char* step, uint32_t entry) = nullptr;
    void* context = nullptr;
};

// Creates the journal file, recording the run's tag and private folder; false when it cannot
// (one is there already, or the game's folder cannot be written).
[[nodiscard]] bool BeginJournal(GameJournal& journal, const char* privateFolder);

// Records the entries (their names, all untouched) and the installing phase.
[[nodiscard]] bool RecordEntries(GameJournal& journal);

// Puts entry i's temporary copy into the game's folder, first making the folders it needs when
// createFolders is set; false when it could not (the folder, the entry and its side names as they
// were).
[[nodiscard]] bool InstallIntoGame(GameJournal& journal, uint32_t i, const char* temporaryCopy);

// Puts back every game file the journal holds as changed, in reverse order. True when every one
// is back; an old file that could not be put back stays under its side name, recorded.
bool RestoreGame(GameJournal& journal);

// Records the commit, then deletes the old files of every entry that went in. True when every
// one is gone (the rest stay recorded for the next run).
bool CommitGame(GameJournal& journal);

// Closes the journal file; deletes it when nothing recorded is left to do.
void EndJournal(GameJournal& journal, bool settled);

// The offsets of the folder separators ('\\' or '/', never a double-byte character's trail byte)
// in `path` from `from` on, outermost first. Returns how many.
size_t FolderSeparators(const char* path, size_t from, size_t (&ends)[kPathCapacity]);

// Whether slot i holds anything to undo or finish.
[[nodiscard]] bool SlotInUse(const JournalSlot& slot);

// What the journal file of a killed run holds, read back: its tag, phase, private folder and
// entries (names and slots), each name checked before anything is done with it.
struct KilledRun {
    bool readable = false;  // the header and every record could be read
    uint32_t runTag = 0;
    JournalPhase phase = JournalPhase::kPreparing;
    char privateFolder[260] = {};
    uint32_t count = 0;
    HLOCAL entries = nullptr;  // count MergeEntry records (names only)
    HLOCAL slots = nullptr;    // count JournalSlot
};

// Opens the journal file in the game's folder for settling; null when there is none.
[[nodiscard]] HANDLE OpenKilledRunJournal(const char* gameFolder);
// Reads it; entries whose names `nameOk` refuses are left untouched. The caller frees the blocks.
[[nodiscard]] KilledRun ReadKilledRun(HANDLE file, bool (*nameOk)(const char* name, void* context),
                                      void* context);

}  // namespace se
