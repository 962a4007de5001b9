// Merge data file: the flat archive inside the payload's gzip member.
//
// All integers are unsigned 32-bit little-endian; there is no magic, version or checksum (the
// gzip layer around it carries the CRC). Layout, with no padding anywhere:
//
//   offset 0                     MergeHeader (264 bytes)
//       0  u32        entryCount   number of records; 0 is refused
//       4  char[260]  headerName   NUL-terminated, zero-filled; nothing depends on it
//   offset 264                   entryCount x MergeEntry (296 bytes each), entry 0 first
//       0  u32        reserved       stored as 0, never read
//       4  FILETIME   creationTime   low u32 first; applied exactly as stored (UTC)
//      12  FILETIME   lastAccessTime
//      20  FILETIME   lastWriteTime
//      28  u32        sizeHigh       stored as 0, never read
//      32  u32        sizeLow        length of the entry's data; 0 is refused
//      36  char[260]  fileName       relative name, '\' between folders, NUL-terminated
//   offset 264 + 296 x entryCount  the entries' data back to back in record order;
//                                  bytes after the last entry's data are never read
//
// Checked here (shared by the installer, mkpayload and the fuzzers): the image holds the header
// and the whole record table (the table size is computed without 32-bit wrap-around), every
// name ends within its field and is one Windows keeps as that exact file (payload/name_rule.h),
// no two name the same file, and, for a full check, every entry's data lies inside the image.
// This file is free of Win32 on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/name_rule.h"

namespace se {

struct MergeFileTime {
    uint32_t low;
    uint32_t high;
};

struct MergeHeader {
    uint32_t entryCount;
    char headerName[260];
};

struct MergeEntry {
    uint32_t reserved;
    MergeFileTime creationTime;
    MergeFileTime lastAccessTime;
    MergeFileTime lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    char fileName[260];
};

static_assert(sizeof(MergeFileTime) == 8, "FILETIME is two u32");
static_assert(sizeof(MergeHeader) == 264, "header is 264 bytes");
static_assert(sizeof(MergeEntry) == 296, "record is 296 bytes");
static_assert(offsetof(MergeEntry, creationTime) == 4, "layout");
static_assert(offsetof(MergeEntry, sizeLow) == 32, "layout");
static_assert(offsetof(MergeEntry, fileName) == 36, "layout");

constexpr uint32_t kMergeHeaderSize = 264;
constexpr uint32_t kMergeEntrySize = 296;
constexpr size_t kMergeNameField = 260;

enum class MergeProblem {
    kNone,
    kEmpty,              // length 0
    kShorterThanHeader,  // fewer than 264 bytes
    kNoEntries,          // entryCount 0
    kTableTooLarge,      // 264 + 296 x entryCount does not fit in 32 bits
    kShorterThanTable,   // the record table runs past the end
    kNameNotTerminated,  // no NUL within the 260-byte field
    kNameInvalid,        // a name Windows would not keep as that file (MergeCheck::name says why)
    kDuplicateName,      // two entries name the same file (MergeCheck::other is the first)
    kZeroSize,           // sizeLow 0
    kDataPastEnd,        // the entry's data runs past the end of the image
    kEntryKind,          // a patch's entry of an unknown kind, or data short of its kind's fields
};

struct MergeCheck {
    MergeProblem problem = MergeProblem::kNone;
    uint32_t entry = 0;                     // the record concerned, for per-entry problems
    NameProblem name = NameProblem::kNone;  // for kNameInvalid
    uint32_t other = 0;                     // for kDuplicateName: the earlier of the two
    [[nodiscard]] bool ok() const { return problem == MergeProblem::kNone; }
};

// How names are read: the code page's lead bytes (null: single-byte) and how its letters are
// folded to one case (null: ASCII letters only).
struct NameOptions {
    const LeadBytes* leadBytes = nullptr;
    FoldName fold = nullptr;
    void* foldContext = nullptr;
};

// Header and record table only: length, entryCount, the table inside the image.
[[nodiscard]] MergeCheck CheckHeaderAndTable(const uint8_t* image, uint32_t size);

// The same for a file read in parts: its length, and the header's entryCount (read only when the
// file holds a whole header).
[[nodiscard]] MergeCheck CheckTableFits(uint32_t entryCount, uint32_t size);

// Every entry's data within a file of `size` bytes, the entries' data back to back after the
// record table; the first entry whose data runs past the end is kDataPastEnd. Sizes of 0 are
// not this check's concern.
[[nodiscard]] MergeCheck CheckDataFits(const MergeEntry* table, uint32_t count, uint32_t size);

// One record's name: terminated within its field and kept by Windows as that exact file.
[[nodiscard]] MergeCheck CheckEntryName(const MergeEntry& entry, uint32_t index,
                                        const NameOptions& options = NameOptions{});

// The first two of the table's names that name the same file; the table holds `count` records
// whose names were checked one by one.
[[nodiscard]] MergeCheck CheckDuplicateNames(const MergeEntry* table, uint32_t count,
                                             const NameOptions& options = NameOptions{});

// A check of an entry by its kind, given its data (which lies within the image).
using EntryCheck = bool (*)(const MergeEntry& entry, const uint8_t* data);

// Everything: header, table, then each record in order (name, size, data within the image), then
// no two names for one file. With an entry check (a patch's: payload/diff_format.h), each entry is
// checked by it too, and an entry of size 0 is taken.
[[nodiscard]] MergeCheck CheckMergeImage(const uint8_t* image, uint32_t size,
                                         const NameOptions& options = NameOptions{},
                                         EntryCheck entryCheck = nullptr);

// Plain words for a problem, for tools and logs.
[[nodiscard]] const char* DescribeMergeProblem(MergeProblem problem);

// Reads the header and record i from an image already checked by CheckHeaderAndTable.
[[nodiscard]] MergeHeader ReadMergeHeader(const uint8_t* image);
[[nodiscard]] MergeEntry ReadMergeEntry(const uint8_t* image, uint32_t index);

// Offset of the data area: 264 + 296 x count (count already checked not to wrap).
[[nodiscard]] inline uint32_t MergeDataOffset(uint32_t entryCount) {
    return kMergeHeaderSize + kMergeEntrySize * entryCount;
}

// Bytes of a record or header as they are stored, for writers (mkpayload, tests).
void StoreMergeHeader(const MergeHeader& header, uint8_t out[kMergeHeaderSize]);
void StoreMergeEntry(const MergeEntry& entry, uint8_t out[kMergeEntrySize]);

}  // namespace se
