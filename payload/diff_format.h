// A patch payload (mkpayload diff): a merge data file (payload/merge_format.h) that says so in
// its header name, and whose records each say what kind of entry they are.
//
//   MergeHeader.headerName   exactly kPatchHeaderName
//   MergeEntry.reserved      the entry's kind: 0 whole, 1 delta, 2 deletion, 3 delta from one of
//                            several bases, 4 deletion of one of several contents, 5 a base: a
//                            game file other entries' deltas read and the patch leaves as it is,
//                            6 as 3 with each base naming its delta's kind
//   MergeEntry.sizeLow       the length of its data, as in any payload; 0 is taken for an empty
//                            whole file
//
// A whole entry's data is the new file, as in any payload. A delta entry's data, little-endian:
//    0  u64       the base's size: the game's file it applies to
//    8  u8[32]    the base's SHA-256
//   40  u64       the new file's size
//   48  u8[32]    the new file's SHA-256
//   80  u32       the delta's length: VCDIFF (RFC 3284) against the base (payload/vcdiff.h)
//   84  u32       the whole new file's length: 0, or the new file's size when it is carried too
//                 for a player whose file is not the base (diff --fallback whole)
//   88  the delta, then the whole new file if carried
// A deletion's data (44 bytes):
//    0  u64       the old file's size
//    8  u8[32]    the old file's SHA-256: it is deleted only while its content is that
//   40  u32       how many of the name's innermost folders the new version no longer has: they
//                 are removed once empty
// A patch made from several old versions gives a file that differs among them a delta for each
// content it had (versions with the same content share it), and a file that is (or is close to)
// one an old version had under another name a delta against that file. Such an entry's data:
//    0  u64       the new file's size
//    8  u8[32]    the new file's SHA-256
//   40  u32       the whole new file's length: 0, or the new file's size (diff --fallback whole)
//   44  u32       how many bases: 1 to kMaxBases, no two of the same file, size and SHA-256
//   48  each base, 52 bytes:
//        0  u64     its size
//        8  u8[32]  its SHA-256
//       40  u32     the length of its delta
//       44  u32     the file it is: kThisEntry (the entry's own name), or the index of another
//                   entry of the patch whose name it is (a file moved or copied; checked by
//                   CheckPayloadImage, and by the installer's plan)
//       48  u32     what its delta makes: kNewFile, or the index of a later base (a link of a
//                   chain: that base's content, from which its own delta goes on)
//       then the deltas, in the bases' order, then the whole new file if carried
// Kind 6 is the same with 56 bytes for each base, the last 4 its delta's kind (payload/delta.h:
// 0 VCDIFF, 1 a difference delta); the other kinds' deltas are VCDIFF.
// A file that those versions had and the new one no longer has is deleted where it is any of
// their contents; its data:
//    0  u32       the folders the new version no longer has, as a deletion's
//    4  u32       how many contents: 1 to kMaxBases, no two of the same size and SHA-256
//    8  each content, 40 bytes: u64 its size, u8[32] its SHA-256
// A base entry has no data: its name is a game file that other entries' deltas read.
//
// Any other payload (pack's, and every one made before) is read as whole files, as always.
// Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/delta.h"
#include "payload/merge_format.h"
#include "payload/sha256.h"

namespace se {

constexpr char kPatchHeaderName[] = "SelfExtractor patch 1";

enum class EntryKind : uint32_t {
    kWhole = 0,
    kDelta = 1,
    kDeletion = 2,
    kDeltas = 3,
    kDeletions = 4,
    kBase = 5,
    kKindedDeltas = 6,
};

// Whether an entry of this kind rebuilds its file from deltas.
constexpr bool IsDeltaEntry(EntryKind kind) {
    return kind == EntryKind::kDelta || kind == EntryKind::kDeltas ||
           kind == EntryKind::kKindedDeltas;
}

// A base's file: the entry's own name.
constexpr uint32_t kThisEntry = 0xFFFFFFFF;
// What a base's delta makes: the new file.
constexpr uint32_t kNewFile = 0xFFFFFFFF;

struct DeltaPrefix {
    uint64_t baseSize = 0;
    uint8_t baseSha[kSha256Size] = {};
    uint64_t newSize = 0;
    uint8_t newSha[kSha256Size] = {};
    uint32_t deltaLength = 0;
    uint32_t wholeLength = 0;
};
constexpr uint32_t kDeltaPrefixSize = 88;

struct Deletion {
    uint64_t oldSize = 0;
    uint8_t oldSha[kSha256Size] = {};
    uint32_t foldersGone = 0;
};
constexpr uint32_t kDeletionSize = 44;

// The most versions a delta or deletion of a patch names.
constexpr uint32_t kMaxBases = 32;

// One content a delta applies to (with the delta's place in the entry's data), or a deletion
// deletes.
struct BaseFile {
    uint64_t size = 0;
    uint8_t sha[kSha256Size] = {};
    uint32_t deltaLength = 0;    // a delta's
    uint64_t deltaOffset = 0;    // a delta's: from the start of the entry's data
    uint32_t from = kThisEntry;  // a delta's: the entry whose name the base's file has
    uint32_t makes = kNewFile;   // a delta's: the new file, or the later base its delta makes
    DeltaKind deltaKind = DeltaKind::kVcdiff;  // a delta's
};

// Any patch entry's head, whatever its kind: what the installer plans by and list shows.
struct PatchHead {
    EntryKind kind = EntryKind::kWhole;
    uint64_t newSize = 0;  // delta
    uint8_t newSha[kSha256Size] = {};
    uint32_t wholeLength = 0;  // delta: 0, or the whole new file's, carried at wholeOffset
    uint64_t wholeOffset = 0;
    uint32_t foldersGone = 0;  // deletion
    uint32_t baseCount = 0;    // delta: its bases; deletion: the contents it deletes
    BaseFile bases[kMaxBases];
};
constexpr uint32_t kDeltasHeadSize = 48;
constexpr uint32_t kDeltasBaseSize = 52;
constexpr uint32_t kKindedBaseSize = 56;
constexpr uint32_t kDeletionsHeadSize = 8;
constexpr uint32_t kDeletionsFileSize = 40;
// The most bytes of an entry's data its head takes.
constexpr uint32_t kMaxPatchHeadSize = kDeltasHeadSize + kMaxBases * kKindedBaseSize;

// Whether the merge data file is a patch payload.
[[nodiscard]] bool IsPatchPayload(const MergeHeader& header);

// The entry's kind; false for a kind this program does not know.
[[nodiscard]] bool KindOf(const MergeEntry& entry, EntryKind* kind);

// A delta entry's prefix, from the first kDeltaPrefixSize bytes of its data, checked against the
// entry's length: a delta of at least one byte, the whole file absent or exactly the new size,
// the parts filling the data exactly.
[[nodiscard]] bool ReadDeltaPrefix(const uint8_t* data, uint32_t entrySize, DeltaPrefix* out);
// A deletion's data, checked: exactly kDeletionSize bytes.
[[nodiscard]] bool ReadDeletion(const uint8_t* data, uint32_t entrySize, Deletion* out);

// The head of a patch entry of any kind, from the first `available` bytes of its data (at least
// the entry's size or kMaxPatchHeadSize, whichever is smaller), checked as the two above check
// theirs: the parts a delta names fill its data exactly, no base or content named twice.
[[nodiscard]] bool ReadPatchHead(const MergeEntry& entry, const uint8_t* data, uint32_t available,
                                 PatchHead* out);
// The bytes StorePatchHead writes for a head of this kind and number of bases.
[[nodiscard]] uint32_t PatchHeadSize(EntryKind kind, uint32_t baseCount);
// Writes the head of a delta or deletion entry of any kind (kDelta and kDeletion take one base)
// into `out`, PatchHeadSize bytes; the deltas and the whole file follow it in the bases' order.
void StorePatchHead(const PatchHead& head, uint8_t* out);

// Whether each base of entry `self`'s head is its own file or another entry's of the `count`.
[[nodiscard]] bool BasesNameEntries(const PatchHead& head, uint32_t self, uint32_t count);

// A patch entry's kind and the fields its data must hold (its data lies within the image).
[[nodiscard]] bool CheckPatchEntry(const MergeEntry& entry, const uint8_t* data);

// CheckMergeImage, with each entry checked by its kind when the image is a patch, and each base
// that names another entry naming one.
[[nodiscard]] MergeCheck CheckPayloadImage(const uint8_t* image, uint32_t size,
                                           const NameOptions& options = NameOptions{});

void StoreDeltaPrefix(const DeltaPrefix& prefix, uint8_t out[kDeltaPrefixSize]);
void StoreDeletion(const Deletion& deletion, uint8_t out[kDeletionSize]);

}  // namespace se
