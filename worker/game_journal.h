// Putting the entries into the game's folder so that a failure, a cancel, a fault, a kill or a
// power cut can put every game file back as it was.
//
// The protocol, for entry i (its name N in the game's folder, the run's tag T):
//   staging   the new content is written in full under N.~T (its "staged" side name)
//   aside     an old N, if there was one, stays reachable under N.~T+1 (its "backup" side name):
//             a hard link to it, or a copy where the file system has no hard links
//   swapping  the staged file takes the name N in one replacing rename
//   done      N is the new file; the old one waits under its backup name
// A deletion (a patch's) takes the same states without a staged file: aside, then swapping
// deletes N, then done; N is missing from then on, its old file under the backup name.
// N is never missing: the old file keeps its name until the replacing rename gives it the new
// content. Each state is recorded durably (written and flushed to the journal file,
// payload/journal_format.h) before its step is taken, so the file can be put back from any point,
// by this run after a failure, a cancel or a fault, or by the next run after a kill.
//
// Every undo and finish step works from whatever an earlier step, a kill in the middle of a settle
// or a player who tidied the folder left: a side file already gone is a step already taken; where
// the old copy no longer exists the file stays as it is (the update that follows makes the game
// whole). A file the run made is deleted only while it is still that file (its size and last-write
// time). Nothing is done through a link: every path below the game's folder is checked to be what
// it says (no reparse point on any folder of it, and the file itself resolving to that very path)
// right before it is acted on; a step that would go through one is left, and reported.
// A side name that exists already (left by someone else) is never touched: the entry tries the
// next pair of tags instead. Files that another program holds are retried for a few seconds; what
// still cannot be put back stays recorded, and the next run finishes it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/handles.h"
#include "base/paths.h"
#include "payload/journal_format.h"
#include "payload/limits.h"
#include "payload/merge_format.h"
#include "worker/links.h"
#include "worker/run_log.h"

namespace se {

// How often a step on a file that another program holds is tried (GameJournal::heldRetryWait
// apart, 100 ms in the program): a scanner lets go within seconds.
constexpr int kHeldTries = 30;

// Entries go into the game in groups of consecutive entries, so that a run of many small files
// takes its durable steps together: the group's records are written through once before the
// first of them is staged (each "staging", or "aside" where an old file is set aside), every
// staged file is written and set aside without a flush, then their data are flushed one after the
// other, then one write through records them all as "swapping" before the first takes its name,
// and each "done" goes to the disk with the next group's first write (or the commit). Two
// journal flushes a group instead of three a file; the order the undo needs stays: no record
// relies on data that is not on the disk, and the commit comes after every staged file's flush.
// A group of one is an entry on its own.
constexpr uint32_t kGroupEntries = 64;

// The group being put in: entries first to first + count - 1.
struct JournalGroup {
    uint32_t first = 0;
    uint32_t count = 0;  // none begun: 0
    struct Member {
        DWORD old = INVALID_FILE_ATTRIBUTES;  // the old file's attributes, as the group began
        bool staged = false;
        HANDLE* own = nullptr;  // the run's own copy, moved in and held through it
        UniqueFile written;     // or the staged file written here, held until its data are flushed
    } members[kGroupEntries];
};

// One run's journal over the game's folder. The records (one per entry) belong to the caller; the
// file is the journal's own.
struct GameJournal {
    JournalRecord* records = nullptr;  // null until the load stage made them
    uint32_t count = 0;
    const char* gameFolder = nullptr;  // ends in a backslash
    uint32_t runTag = 0;               // even: the staged name takes it, the backup name one more
    UniqueFile file;                   // the journal file; none open in tests of parts
    bool createFolders = false;        // make the folders an entry needs that the game lacks
    DWORD heldRetryWait = 100;         // between two tries of a step on a held file (ms)
    // The game's folder as the system resolves it (links followed, long names); empty where the
    // system cannot tell (then only the folders' attributes are checked).
    char resolvedFolder[2 * kPathCapacity] = {};
    // Called once a step is recorded and before it is taken ("staging", "aside", "swapping",
    // "done", "commit", "restore", and within an undo "undo" before its first change and "undone"
    // before its record is cleared), and once a staged file's data are on the disk ("flushed");
    // may be null.
    void (*beforeStep)(void* context, const char* step, uint32_t entry) = nullptr;
    void* context = nullptr;
    RunLog* log = nullptr;  // what a restore or a finish did to each file; may be null
    JournalGroup group;
};

// What an undo or a finish left: the names that could not be done yet (another program holds
// them: they stay recorded, the next run finishes them), split by whether the game's file is
// left new or only a side file of it stays, and those left as they are (reached through a link,
// or no longer the file the run made), each list joined with ", ".
struct JournalReport {
    char held[1024] = {};     // left new (or, in a commit, old files not deleted yet)
    char pending[1024] = {};  // as they were, but a side file of theirs could not go yet
    char left[1024] = {};
};

// Resolves the game's folder (resolvedFolder). Called once the folder is known.
void ResolveGameFolder(GameJournal& journal);

// Creates the journal file, recording the run's tag, its private folder and the game's folder;
// false when it cannot (one is there already, or the game's folder cannot be written).
[[nodiscard]] bool BeginJournal(GameJournal& journal, const char* privateFolder);

// Records the entries (their names, sizes and times, all untouched) and the installing phase.
[[nodiscard]] bool RecordEntries(GameJournal& journal);

// The new content of an entry: an open file read from its start through a buffer, and the times
// the installed file takes.
struct NewContent {
    HANDLE file;
    void* buffer;
    DWORD bufferSize;
    FILETIME creation, access, write;
    void (*copied)(void* context, DWORD bytes) = nullptr;  // after each block, when given
    void* context = nullptr;
    // When given: `file` is the run's own temporary copy at `ownPath`, held (with delete access)
    // without write or delete sharing, and *own is that handle. Where it can, the copy itself
    // becomes the staged file (moved through the handle, never written twice) and stays held
    // until it has the entry's name; the handle is closed (*own null) once the entry is in or has
    // been given up. Where it cannot (another volume), the copy is copied and stays.
    HANDLE* own = nullptr;
    const char* ownPath = nullptr;
};

// Puts entry i's new content into the game's folder, first making the folders it needs when
// createFolders is set; false when it could not (the folder, the entry and its side names as they
// were). A group of one.
[[nodiscard]] bool InstallIntoGame(GameJournal& journal, uint32_t i, const NewContent& content);

// Begins a group of the entries first to first + count - 1 (at most kGroupEntries, each with new
// content): picks their side names, makes the folders they need when createFolders is set, and
// records them with one write through. Returns how many it began, from the first on: it stops
// before an entry that cannot begin (that one fails on its own when a group of it is begun); 0
// when none could be, or the record could not be written.
[[nodiscard]] uint32_t BeginGroup(GameJournal& journal, uint32_t first, uint32_t count);

// Stages entry i of the group begun, in the group's order: its new content under its staged name,
// the old file kept under its backup name, nothing flushed yet. False when it could not (that
// entry as it was; the group's other entries stay for the restore).
[[nodiscard]] bool StageEntry(GameJournal& journal, uint32_t i, const NewContent& content);

// Puts every staged entry of the group in: their data flushed, all recorded as swapping with one
// write through, each given its name. False when one could not be (*failed names it: that entry
// as it was, the ones before it in, the rest staged, all for the restore). The group ends either
// way.
[[nodiscard]] bool SwapGroup(GameJournal& journal, uint32_t* failed);

// Deletes entry i's game file (a patch's deletion) the undoable way: the old file kept under its
// backup name until the commit. True when it is gone (or was not there); false when it could
// not be (the file and its side names as they were).
[[nodiscard]] bool DeleteFromGame(GameJournal& journal, uint32_t i);

// Removes the innermost `count` folders of `name` (relative to the game's folder), innermost
// first, each only while it is empty and no link; stops at the first that stays.
void RemoveEmptyFolders(const GameJournal& journal, const char* name, uint32_t count);

// Puts back every game file the journal holds as changed, in reverse order. True when nothing is
// left to do; what is held stays recorded (and named in the report).
bool RestoreGame(GameJournal& journal, JournalReport* report = nullptr);

// Records the commit, then deletes the old files of every entry that went in. True when every
// one is gone (the rest stay recorded for the next run).
bool CommitGame(GameJournal& journal, JournalReport* report = nullptr);

// Closes the journal file; deletes it when nothing recorded is left to do.
void EndJournal(GameJournal& journal, bool settled);

// Whether the record holds anything to undo or finish.
[[nodiscard]] bool RecordInUse(const JournalRecord& record);

// A killed run's journal, read back whole and checked (payload/journal_format.h) before anything
// is done with it.
struct KilledRun {
    JournalProblem problem = JournalProblem::kShort;  // kNone: every byte checked
    JournalHeader header;
    UniqueLocal records;  // header.count JournalRecord
};

// What is at the journal's name in a folder.
enum class JournalFound { kNone, kFile, kLink };
// Opens the journal file in the game's folder for settling (a link in its place is never opened:
// kLink); `file` is set only for kFile.
[[nodiscard]] JournalFound OpenKilledRunJournal(const GameJournal& journal, UniqueFile& file);
// Reads it; a problem anywhere leaves nothing to act on.
[[nodiscard]] KilledRun ReadKilledRun(HANDLE file, const LeadBytes* leadBytes);

}  // namespace se
