// The worker's state: one struct owned by the worker thread, zeroed when it starts, passed by
// reference to the stages and the loops, and split by what it holds. Internal to worker/.
//
// It lives outside the fault guard's frames (in RunUpdate), so what a fault cuts short is still
// here for the rollback and the cleanup: every file, block and path the run holds is in it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/game_profile.h"
#include "base/handles.h"
#include "base/install_place.h"
#include "base/session.h"
#include "base/worker_view.h"
#include "payload/gzip_format.h"
#include "payload/gzip_reader.h"
#include "payload/merge_format.h"
#include "payload/sha256.h"
#include "worker/game_journal.h"
#include "worker/run_log.h"
#include "worker/worker_types.h"

namespace se {

// The run's temporary files, all in its private folder below the user's temporary folder. The
// cleanup deletes what each path names and then the folder with everything in it, so a path here
// only ever names a file of that folder.
struct TemporaryFiles {
    char folder[kPathCapacity];  // ends in a backslash; empty until made
    bool folderCreated;
    // The folder's marker, held without sharing for the whole run: a marker nobody holds is a
    // killed run's, whose folder the next run removes.
    UniqueFile marker;
    char mergePath[kPathCapacity];  // the merge data file the payload decompresses to
    char copyPath[kPathCapacity];   // the temporary copy of the entry being handled
    // Each file is created here by this run and then held open, without write or delete sharing,
    // until it has been used: no other program can change it between its writing and its use.
    UniqueFile mergeFile;   // from its making until every entry is extracted
    UniqueFile openFile;    // the one file being written
    UniqueLocal copyFiles;  // one HANDLE per entry: its temporary copy, from extraction to copy
    [[nodiscard]] HANDLE* copies() const { return LocalAs<HANDLE>(copyFiles); }
};

// What the run does with an entry of a patch, decided at the load.
struct EntryPlan {
    enum Action : uint8_t {
        kWrite,     // a whole file: written as any payload's entry
        kRebuild,   // a delta applied to the game's file
        kFallback,  // the game's file is not the base: the whole file the patch carries
        kDelete,    // the game's file is the old version's: deleted
        kKeep,      // left as it is: a deletion whose file is not the old version's (or not
                    // there), a delta whose file is the new version already
    } action;
    uint8_t base;          // a rebuild's: which of the delta's bases the game's file is
    uint32_t foldersGone;  // a deletion's: folders to remove once empty, after the commit
};

struct UpdateBeingRead;

// The payload's gzip bytes read in order from where they lie, never copied to a file: the image's
// resource in place, or the exe's own file after the image through the handle held since its
// check. The cursor lives as long as the source.
struct PayloadCursor {
    const UpdateBeingRead* update;
    uint64_t at;
    MemoryCursor memory;
};
[[nodiscard]] GzipSource PayloadSource(const UpdateBeingRead& u, PayloadCursor* cursor);

// The update being read: the payload resource, the merge data file's records, and the one block
// its entries' data pass through on their way to the temporary copies. Nothing here grows with
// the size of the update, only with the number of its entries.
struct UpdateBeingRead {
    const void* payload;  // in place in the module's image, or null when it is after the image:
    UniqueFile ownFile;   // then read from the exe's own file, from this offset on
    uint64_t payloadOffset;
    DWORD payloadSize;
    uint8_t payloadSha[kSha256Size];  // what the image vouches a payload after it to be
    DWORD mergeSize;                  // the merge temp file's length
    // A payload of whole files, and a patch whose entries with a head all come before its whole
    // files (what mkpayload diff writes), is never unpacked into the merge temp file: from the
    // decompression on its stream is read in order, the header there, the record table at the
    // load and each entry's data straight into its temporary copy or its rebuild. Null for
    // another patch, whose deltas are read from the merge temp file where they lie.
    std::unique_ptr<GzipReader> stream;
    bool patchStreams;  // a patch that can be read so: its early plan covers every such entry
    PayloadCursor streamCursor;
    uint64_t streamed;  // the bytes the stream has handed out
    MergeHeader header;
    UniqueLocal entryTable;  // header.entryCount records
    UniqueLocal block;       // kCopyBlockSize bytes
    uint32_t dataCursor;     // offset in the merge temp file of the next entry's data
    bool patch;              // a patch payload: each entry has its kind and its plan
    UniqueLocal planTable;   // patch: header.entryCount EntryPlan
    [[nodiscard]] EntryPlan* plans() const { return LocalAs<EntryPlan>(planTable); }
    // A patch's first entries planned from the start of the payload's stream, before it is
    // unpacked (PlanBeforeUnpacking): the record table as read there, and the plans of the
    // entries before its first whole file; the load takes them over.
    UniqueLocal earlyTable;
    UniqueLocal earlyPlans;
    uint32_t earlyCount;
    uint64_t earlyRebuilt;  // the bytes those plans rebuild
    [[nodiscard]] MergeEntry* entries() const { return LocalAs<MergeEntry>(entryTable); }
    [[nodiscard]] uint32_t count() const { return header.entryCount; }
};

// What a fault needs to know of how far the run got.
struct Progress {
    uint32_t entryIndex;  // the entry the loops are at; a rollback after a fault starts there
    LONG shownPercent;    // the percentage the loop at hand shows
};

// The run's bar when the game's profile counts bytes: the work of every stage in bytes (each
// weighted by what it does with them), estimated anew whenever more of it is known, the fraction
// shown never going back.
struct WorkMeter {
    double from;    // the bar's fraction when the work left was last estimated
    uint64_t left;  // that estimate, in weighted bytes
    uint64_t done;  // of it, done since
    LONG shown;     // the percentage shown
    DWORD started;  // the run's start (GetTickCount), for the time left
    DWORD titled;   // when the time left was last shown
    // A long step's share of its stage, when the bar counts files: bytes done and all of them.
    uint64_t stageDone;
    uint64_t stageTotal;
};

struct WorkerState {
    WorkerView* view;
    HWND dialog;
    Session* session;
    const WorkerHooks* hooks;
    InstallPlace place;  // the worker's own copy; the version gate may change it

    TemporaryFiles temp;
    UpdateBeingRead update;
    GameJournal game;
    UniqueLocal journalRecords;  // game.records
    Progress progress;
    RunLog* log;  // the run's log; null when the profile asks for none
    WorkMeter meter;
    Stage stage;  // the stage at hand, and when it began (GetTickCount)
    DWORD stageStart;

    [[nodiscard]] const GameProfile& profile() const { return *session->profile; }
};

// The entries' data are read from the merge temp file and written out in blocks of this size.
constexpr DWORD kCopyBlockSize = 1 << 20;

// A temporary copy is named by its entry's index, so the entry's name limits nothing in the
// private folder; the copies go kCopiesPerFolder to a folder of their own ("0.d\0.new", ...):
// on some systems (Wine on a disk that keeps case) making a name walks its whole folder.
constexpr uint32_t kCopiesPerFolder = 256;
[[nodiscard]] bool TemporaryCopyPath(const TemporaryFiles& temp, uint32_t entry,
                                     char (&out)[kPathCapacity]);
// Makes the folder entry i's copy goes in (it takes the private folder's access rights); true
// when it is there.
[[nodiscard]] bool MakeCopyFolder(const TemporaryFiles& temp, uint32_t entry);

// How a stage ends: on to the next one, to the cleanup, or to the deleting of the temporary
// copies from an entry down (and then the cleanup).
struct StageEnd {
    enum Kind { kGoOn, kCleanup, kDeleteCopies } kind;
    uint32_t fromEntry;  // for kDeleteCopies
    static StageEnd GoOn() { return {kGoOn, 0}; }
    static StageEnd Cleanup() { return {kCleanup, 0}; }
    static StageEnd DeleteCopiesFrom(uint32_t entry) { return {kDeleteCopies, entry}; }
};

// Shows a failure with the dialog as owner, the caption and MB_ICONERROR: a text made from one of
// the profile's, or one of them as it is.
void ShowFailure(WorkerState& w, const char* text);
void ShowFailure(WorkerState& w, ProfileField text);

// The bar (worker/progress.cpp). With "files" (the default), each stage shows its own: the
// fixed percentage of a set-up stage, the entries of a loop, the bytes of a patch's long steps.
// With "bytes", one bar for the whole run, moved by the work done, and the time left after the
// title; the stages' own percentages are not shown.
[[nodiscard]] bool CountsBytes(const WorkerState& w);
// The run's start, for the time left.
void StartWorkMeter(WorkerState& w);
// A set-up stage's fixed percentage, bar and text (files only).
void ShowStagePercent(WorkerState& w, int percent);
// The bar and text at this percentage of the stage at hand, when more than shown (files only).
void ShowLoopPercent(WorkerState& w, LONG percent);
// The same at a fraction of the stage.
void ShowStageFraction(WorkerState& w, double fraction);
// The run's work left from here on, in weighted bytes (bytes only; the bar keeps its place).
void EstimateWorkLeft(WorkerState& w, uint64_t left);
// `bytes` more of the work done (bytes only).
void AddWork(WorkerState& w, uint64_t bytes);
// The title without the time left, at the end of the run (bytes only).
void ClearTimeLeft(WorkerState& w);

// Tells the hooks, then waits on the cancel event (CancelRequested).
[[nodiscard]] bool CancelledAt(WorkerState& w, Checkpoint checkpoint);

// Copies `size` bytes of the merge temp file from `offset` into the open temporary copy, block by
// block; false on a read that fails or comes back short, or a write that fails.
[[nodiscard]] bool CopyMergeData(WorkerState& w, uint64_t offset, uint32_t size);

// The payload's stream (payload_stream.cpp).
enum class PayloadStart { kPatch, kStreamed, kDamaged, kNoMemory };
// Whether a payload is a patch, from the header at its stream's start (a stream too short or too
// damaged to tell is not).
[[nodiscard]] bool StartsAsPatch(GzipSource payload);
// A payload of whole files, or a patch that streams (patchStreams): its stream opened and its
// header read (`streamed` bytes of it, fewer when the stream is shorter). Another patch's is not
// kept: it is unpacked into the merge temp file.
[[nodiscard]] PayloadStart StartPayloadStream(WorkerState& w);
enum class StreamRead {
    kDone,     // every byte asked for
    kEnded,    // the unpacked data ended first
    kDamaged,  // a damaged stream, one unpacking to more than a merge data file can hold, or a
               // payload that could not be read
    kWriteFailed,
    kClosed,  // the player closed the window
};
// The next `size` bytes of the stream in full.
[[nodiscard]] StreamRead ReadPayloadStream(WorkerState& w, void* into, uint32_t size);
// The next `size` bytes of the stream into the open temporary copy, block by block, a close heard
// between any two.
[[nodiscard]] StreamRead CopyStreamData(WorkerState& w, uint32_t size);
// One entry's data read from the stream in order, from its first bytes on (`head`, `headLength`
// of them, read already): a patch's entry, whose parts are taken forward only.
struct EntryStream {
    WorkerState* w;
    const uint8_t* head;
    uint32_t headLength;
    uint64_t at = 0;  // of the entry's data, the next byte's offset
    // Passes over the bytes up to `offset`; kDamaged for one behind `at`.
    [[nodiscard]] StreamRead SkipTo(uint64_t offset);
    // The next `size` bytes in full.
    [[nodiscard]] StreamRead Read(void* into, uint32_t size);
    // The next `size` bytes into the open temporary copy, block by block, a close heard between
    // any two.
    [[nodiscard]] StreamRead CopyTo(uint32_t size);
};
// Passes over the next `size` bytes of the stream.
[[nodiscard]] StreamRead SkipStreamData(WorkerState& w, uint64_t size);
// The profile's text for a stream that could not give what an entry needs.
[[nodiscard]] ProfileField StreamFailureText(StreamRead read);
// The rest of the stream read to its end, so that its checks (the gzip trailers) have passed
// before anything goes into the game; then the stream and the exe's file are let go.
[[nodiscard]] StreamRead FinishPayloadStream(WorkerState& w);

// A close heard within a long step, whatever the size of its file: Look between any two blocks
// (the event, without waiting; the hooks at the step's start and every kLongStepReport bytes).
struct CloseWatch {
    WorkerState* w;
    uint64_t nextReport = 0;
    [[nodiscard]] bool Look(uint64_t done);
};
void StageBegins(WorkerState& w, Stage stage);
[[nodiscard]] HLOCAL Allocate(WorkerState& w, SIZE_T bytes);
// ReadFile on the merge temp file, through the hooks.
[[nodiscard]] bool ReadMergeFile(WorkerState& w, void* into, DWORD bytes, DWORD* read);

// Stage 5 (load.cpp): the update's header and table read and checked; the journal made.
[[nodiscard]] StageEnd LoadMergeFile(WorkerState& w);
// Names as this system reads and compares them (its ANSI code page, Unicode case folding).
[[nodiscard]] NameOptions SystemNameOptions(LeadBytes& leadBytes);
// The folders of the game that ReachesAnotherName found under their own long names, for the
// entries after: a check of every entry's folders costs a look-up of each of their parents on
// some systems, and an update's entries share a few folders.
struct CheckedFolders {
    static constexpr uint32_t kMost = 64;  // the last ones checked
    char names[kMost][kPathCapacity];      // relative to the game's folder, ending in '\\'
    uint32_t count = 0, next = 0;
};
// Whether an entry's name reaches an existing game file or folder under another long name (a
// short 8.3 alias); `longName` then gets the long name reached. With `checked`, folders found
// there are not looked up again, and those found now are added.
[[nodiscard]] bool ReachesAnotherName(const char* installDirectory, const char* name,
                                      const NameOptions& names, char (&longName)[kPathCapacity],
                                      CheckedFolders* checked = nullptr);

// A killed run's journal in the game's folder (or the start directory) settled before anything
// else (settle.cpp); false, after its box, when a file it names is held.
[[nodiscard]] bool SettleKilledRuns(WorkerState& w);

// Stages 6 and 7 (install_loops.cpp): the extraction and copy loops, then the commit.
[[nodiscard]] StageEnd RunExtraction(WorkerState& w);
[[nodiscard]] StageEnd RunInstallation(WorkerState& w);
// Deletes the temporary copies of entries `from` down to 0, after the rollback line. The game
// itself is put back by the cleanup (RestoreGame), whatever the way out.
void DeleteTemporaryCopies(WorkerState& w, uint32_t from);
// Closes every temporary copy still held (the files go with the private folder).
void CloseTemporaryCopies(TemporaryFiles& temp, uint32_t count);

// The room the run needs (free_space.cpp): bytes on the temporary folder's disk and on the game's.
struct SpaceNeeded {
    uint64_t temporary;
    uint64_t game;
};
[[nodiscard]] SpaceNeeded SpaceNeededFor(const void* payload, DWORD payloadSize);
// The same from the payload's first and last bytes (a payload read from the exe's file) and
// whether it is a patch.
[[nodiscard]] SpaceNeeded SpaceNeededFor(const uint8_t (&head)[kGzipHeaderSize],
                                         const uint8_t (&trailer)[kGzipTrailerSize],
                                         DWORD payloadSize, bool patch);
// The exe's own file (worker.cpp): `size` bytes at `offset` into the payload carried after the
// image; false when they cannot all be read.
[[nodiscard]] bool ReadOwnFile(const UpdateBeingRead& u, uint64_t offset, void* into, DWORD size);
// False, after its box, when a disk has too little room for the run.
[[nodiscard]] bool CheckFreeSpace(WorkerState& w);
// The same for room beyond what is there now (a patch's rebuilt files).
[[nodiscard]] bool CheckRoomFor(WorkerState& w, const SpaceNeeded& need);

// A patch (payload/diff_format.h), in patch.cpp. At the load, before anything is written: each
// delta's base in the game's folder is checked (size, then SHA-256), each deletion's file is
// checked for the old content, and the disks for the rebuilt files' room. False after its box,
// or without one when the player closed the window while a base was read.
[[nodiscard]] bool PlanPatch(WorkerState& w);
// A patch's plan for the entries it carries before its first whole file (every delta, deletion
// and base of a patch mkpayload writes), from the payload's stream, reading no more of it than
// they take: the game's files are checked before the payload is unpacked. False when the
// run ends (a refusal shown, or a close); true, planning nothing, for any other payload or one
// whose start the load will refuse.
[[nodiscard]] bool PlanBeforeUnpacking(WorkerState& w);
// Entry i's temporary copy from its delta (the base read from the game's folder in place) or from
// the whole file the patch carries; its data starts at the data cursor. False after its box, or
// without one when the player closed the window during the rebuild.
[[nodiscard]] bool RebuildEntry(WorkerState& w, uint32_t i);
// After the commit: the folders a patch's deletions left empty, where the new version has none.
void RemoveDeletedFolders(WorkerState& w);

// The private temporary folder (private_folder.cpp).
// The folder carries kPrivateFolderMarker, which says it is this program's.
constexpr const char* kPrivateFolderMarker = "SelfExtractor.run";
[[nodiscard]] bool CreatePrivateFolder(WorkerState& w);
// The private folder's security: an access list that admits only the run's user (an elevated
// run: the administrators and SYSTEM) and inherits nothing from the temporary folder, which other
// programs may share. A LocalAlloc block; null when it cannot be made (the folder then gets the
// temporary folder's own).
[[nodiscard]] PSECURITY_DESCRIPTOR OwnersOnlyDescriptor(bool runsElevated);
void RemovePrivateFolder(WorkerState& w);
// A killed run's private folder, removed only when it lies directly in this user's temporary
// folder under this program's name shape, is no link and holds the marker.
void RemoveKilledRunFolder(const char* folder);
// Every private folder of a killed run in this user's temporary folder: a marker that no running
// installer holds.
void RemoveAbandonedFolders();
// Deletes what a folder (ending in a backslash) holds, then the folder; links are not followed.
void RemoveFolderTree(const char* folder);

}  // namespace se
