// The game journal's file: what a run is doing to the game's folder, written through before each
// step so that the next run can settle a run that was killed. It lies in the game's folder as
// "SelfExtractor.journal", where anyone who can write that folder can write it too: it is read as
// hostile input, every byte checked before anything is allocated or done.
//
// Little-endian, fixed sizes, no padding:
//   offset 0    char[4]    magic "SEJ1"
//          4    u32        version, 2
//          8    u32        the run's tag (even): the side names of its entries take it
//         12    u32        entry count (0 until the records are known), at most kMaxJournalEntries
//         16    u32        phase: 0 preparing, 1 installing, 2 committed
//         20    char[260]  the run's private folder, NUL-terminated (empty: none)
//        280    char[260]  the game's folder the journal belongs to, NUL-terminated, ending in '\'
//   offset 540  count x 280:
//          0    u8         state: 0 untouched, 1 staging, 2 aside, 3 swapping, 4 done
//          1    u8         variant: which of the run's side-name pairs (0 to 7)
//          2    u8         had-old: 1 when a file of that name was there before, 2 when it was
//                          and the entry deletes it (a patch's deletion), else 0; plus 4 when
//                          that old file had the read-only attribute (the run clears it before
//                          its first step on the file, an undo sets it again)
//          3    u8         folders: the innermost folders of the name the entry created
//          4    u64        the new file's size
//         12    u64        the new file's last-write time (FILETIME)
//         20    char[260]  the entry's name, relative to the game's folder, NUL-terminated
// The file is exactly 540 + 280 x count bytes long. The size and last-write time say which file
// the entry put into the game: an undo deletes a file the run made only while it is still that one.
//
// Checked here (the installer's settle and the fuzzer compile the same code): the header's magic,
// version, phase, count and folders; the exact length for the count (in 64 bits); every record's
// state, variant, had-old, folders and name (terminated, kept by Windows as that exact file, not
// too long for its side names). A journal that fails any check is never acted on in part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/little_endian.h"
#include "payload/merge_format.h"
#include "payload/name_rule.h"

namespace se {

enum class JournalState : uint8_t {
    kUntouched,
    kStaging,
    kAside,
    kSwapping,
    kDone,
};

enum class JournalPhase : uint32_t { kPreparing = 0, kInstalling = 1, kCommitted = 2 };

// The journal's name in the game's folder, and where one that cannot be read is set aside (a digit
// is added while that name is taken).
constexpr const char* kJournalName = "SelfExtractor.journal";
constexpr const char* kUnreadableJournalName = "SelfExtractor.journal.unreadable";

constexpr char kJournalMagic[4] = {'S', 'E', 'J', '1'};
constexpr uint32_t kJournalVersion = 2;
constexpr uint32_t kJournalHeaderSize = 540;
constexpr uint32_t kJournalRecordSize = 280;
constexpr size_t kJournalFolderField = 260;
constexpr size_t kJournalNameField = 260;
// Side-name pairs an entry may try before it gives up.
constexpr uint8_t kJournalVariants = 8;
// No more records than a merge data file can hold entries.
constexpr uint32_t kMaxJournalEntries = (UINT32_MAX - kMergeHeaderSize) / kMergeEntrySize;

struct JournalHeader {
    uint32_t runTag = 0;
    uint32_t count = 0;
    JournalPhase phase = JournalPhase::kPreparing;
    char privateFolder[kJournalFolderField] = {};
    char gameFolder[kJournalFolderField] = {};
};

struct JournalRecord {
    JournalState state = JournalState::kUntouched;
    uint8_t variant = 0;
    bool hadOld = false;
    bool deletes = false;      // the old file goes and nothing takes its name (hadOld is set too)
    bool oldReadOnly = false;  // the old file was read-only (hadOld is set too)
    uint8_t folders = 0;
    uint64_t size = 0;       // the new file's
    uint64_t lastWrite = 0;  // the new file's, as a FILETIME
    char name[kJournalNameField] = {};
};

enum class JournalProblem {
    kNone,
    kShort,                  // shorter than the header
    kMagic,                  // not a journal of this program
    kVersion,                // another version's
    kPhase,                  // an unknown phase
    kCountTooLarge,          // more records than an update can have
    kLength,                 // the length is not exactly the header and the records
    kFolderNotTerminated,    // a folder field without its NUL
    kGameFolder,             // the game folder empty or not ending in '\'
    kRecordsWhilePreparing,  // records in a journal that never recorded its entries
    kState,                  // an unknown state
    kVariant,                // a variant past the last
    kHadOld,                 // had-old not 0, 1, 2, 5 or 6
    kFolders,                // more folders than the name has
    kNameNotTerminated,
    kNameInvalid,  // a name Windows would not keep as that file, or one too long
};

[[nodiscard]] const char* DescribeJournalProblem(JournalProblem problem);

// The exact length of a journal of `count` records.
[[nodiscard]] constexpr uint64_t JournalFileSize(uint32_t count) {
    return uint64_t{kJournalHeaderSize} + uint64_t{kJournalRecordSize} * count;
}
// Where record i starts.
[[nodiscard]] constexpr uint64_t JournalRecordOffset(uint32_t i) { return JournalFileSize(i); }

// Offsets of the fields a run rewrites in place.
constexpr uint32_t kJournalCountOffset = 12;
constexpr uint32_t kJournalPhaseOffset = 16;
// A record's first 20 bytes (state to last-write time): what a step rewrites.
constexpr uint32_t kJournalSlotBytes = 20;

void StoreJournalHeader(const JournalHeader& header, uint8_t out[kJournalHeaderSize]);
void StoreJournalRecord(const JournalRecord& record, uint8_t out[kJournalRecordSize]);
// The record's first kJournalSlotBytes bytes alone.
void StoreJournalSlot(const JournalRecord& record, uint8_t out[kJournalSlotBytes]);

// The header of a file of `fileSize` bytes whose first kJournalHeaderSize bytes are `in` (a file
// shorter than that: give what there is, and its size).
[[nodiscard]] JournalProblem ReadJournalHeader(const uint8_t* in, uint64_t fileSize,
                                               JournalHeader* out);
// One record; names are read with the code page's lead bytes (null: single-byte), and must leave
// room for their side names in the header's game folder (`folderLength` bytes).
[[nodiscard]] JournalProblem ReadJournalRecord(const uint8_t in[kJournalRecordSize],
                                               const LeadBytes* leadBytes, size_t folderLength,
                                               JournalRecord* out);

}  // namespace se
