/*
 * Reads, checks and writes the fixed-layout heads at the front of a patch entry's data.
 * ReadPatchHead picks a reader by the entry's kind and brings each layout into one PatchHead,
 * working out where the deltas and the whole file lie; StorePatchHead writes the same offsets
 * back, and PatchHeadSize gives both sides the head's length. CheckPayloadImage runs these checks
 * over a whole image, then walks it again for the one rule that needs the entry count. No state is
 * kept between calls, so a change to a layout has to be made in its reader, its writer and its
 * size together.
 */
#include "payload/diff_format.h"

#include <cstring>

#include "payload/little_endian.h"

namespace se {

bool IsPatchPayload(const MergeHeader& header) {
    // sizeof takes in the terminating NUL, so 22 bytes are compared and a longer name such as
    // "SelfExtractor patch 10" does not match.
    return std::memcmp(header.headerName, kPatchHeaderName, sizeof kPatchHeaderName) == 0;
}

bool KindOf(const MergeEntry& entry, EntryKind* kind) {
    // One bound is enough because the kinds run from 0 to 6 without a gap; a new kind has to
    // follow the last and move this bound.
    if (entry.reserved > static_cast<uint32_t>(EntryKind::kKindedDeltas)) return false;
    *kind = static_cast<EntryKind>(entry.reserved);
    return true;
}

bool ReadDeltaPrefix(const uint8_t* data, uint32_t entrySize, DeltaPrefix* out) {
    // entrySize is the length the entry declares, not the bytes at hand: the caller must make sure
    // that 88 bytes can be read.
    if (entrySize < kDeltaPrefixSize) return false;
    DeltaPrefix p;
    p.baseSize = LoadU64(data);
    std::memcpy(p.baseSha, data + 8, kSha256Size);
    p.newSize = LoadU64(data + 40);
    std::memcpy(p.newSha, data + 48, kSha256Size);
    p.deltaLength = LoadU32(data + 80);
    p.wholeLength = LoadU32(data + 84);
    if (p.deltaLength == 0 || (p.wholeLength != 0 && p.wholeLength != p.newSize)) return false;
    // Summed in 64 bits, since in 32 the lengths 0xFFFFFFFF and 1 would wrap to 88 and pass for an
    // entry of 88 bytes.
    if (uint64_t{kDeltaPrefixSize} + p.deltaLength + p.wholeLength != entrySize) return false;
    *out = p;
    return true;
}

bool ReadDeletion(const uint8_t* data, uint32_t entrySize, Deletion* out) {
    if (entrySize != kDeletionSize) return false;
    out->oldSize = LoadU64(data);
    std::memcpy(out->oldSha, data + 8, kSha256Size);
    out->foldersGone = LoadU32(data + 40);
    return true;
}

namespace {

// A content as a head stores it: its size, then its SHA-256.
void LoadContent(const uint8_t* at, BaseFile* content) {
    // These 40 bytes begin a base's record and a deletion's alike; the content's other fields are
    // left as they were.
    content->size = LoadU64(at);
    std::memcpy(content->sha, at + 8, kSha256Size);
}
void StoreContent(const BaseFile& content, uint8_t* at) {
    StoreU64(at, content.size);
    std::memcpy(at + 8, content.sha, kSha256Size);
}

// Looks back over the bases already loaded, so it is called once base i is filled in. A deletion's
// contents keep the default `from`, which leaves size and SHA-256 to tell them apart. The search
// is quadratic, but over 32 bases at most.
bool NamedBefore(const PatchHead& head, uint32_t i) {
    for (uint32_t k = 0; k < i; ++k) {
        if (head.bases[k].size == head.bases[i].size && head.bases[k].from == head.bases[i].from &&
            std::memcmp(head.bases[k].sha, head.bases[i].sha, kSha256Size) == 0) {
            return true;
        }
    }
    return false;
}

// Kinds 3 and 6 (h->kind says which).
bool ReadDeltas(const uint8_t* data, uint32_t available, uint32_t entrySize, PatchHead* h) {
    if (available < kDeltasHeadSize) return false;
    const bool kinded = h->kind == EntryKind::kKindedDeltas;
    const uint32_t record = kinded ? kKindedBaseSize : kDeltasBaseSize;
    h->newSize = LoadU64(data);
    std::memcpy(h->newSha, data + 8, kSha256Size);
    h->wholeLength = LoadU32(data + 40);
    h->baseCount = LoadU32(data + 44);
    // The count is bounded before PatchHeadSize multiplies it and before it indexes h->bases,
    // which has kMaxBases places.
    if (h->baseCount == 0 || h->baseCount > kMaxBases ||
        (h->wholeLength != 0 && h->wholeLength != h->newSize) ||
        available < PatchHeadSize(h->kind, h->baseCount)) {
        return false;
    }
    // Delta offsets are not stored but summed from the lengths: two bases of kind 3 with deltas of
    // 10 and 20 bytes give a head of 48 + 2 * 52 = 152, deltas at 152 and 162, and the whole file
    // at 182.
    uint64_t at = PatchHeadSize(h->kind, h->baseCount);
    for (uint32_t i = 0; i < h->baseCount; ++i) {
        const uint8_t* b = data + kDeltasHeadSize + i * record;
        BaseFile& base = h->bases[i];
        LoadContent(b, &base);
        base.deltaLength = LoadU32(b + 40);
        base.from = LoadU32(b + 44);
        base.makes = LoadU32(b + 48);
        base.deltaOffset = at;
        at += base.deltaLength;
        if (kinded) {
            const uint32_t deltaKind = LoadU32(b + 52);
            if (deltaKind >= kDeltaKinds) return false;
            base.deltaKind = static_cast<DeltaKind>(deltaKind);
        }
        // A link of a chain makes a later base: a chain always ends, at the new file.
        const bool makes = base.makes == kNewFile || (base.makes > i && base.makes < h->baseCount);
        // With three bases, base 0 may make 1, 2 or the new file, and base 2 only the new file.
        // `from` is not checked here, as the number of entries is unknown; BasesNameEntries does
        // that.
        if (base.deltaLength == 0 || !makes || NamedBefore(*h, i)) return false;
    }
    h->wholeOffset = at;
    return at + h->wholeLength == entrySize;
}

bool ReadDeletions(const uint8_t* data, uint32_t available, uint32_t entrySize, PatchHead* h) {
    if (available < kDeletionsHeadSize) return false;
    h->foldersGone = LoadU32(data);
    h->baseCount = LoadU32(data + 4);
    // A list of deletions is all head, so its whole data must be available: at most 8 + 32 * 40 =
    // 1288 bytes, within kMaxPatchHeadSize.
    if (h->baseCount == 0 || h->baseCount > kMaxBases ||
        entrySize != PatchHeadSize(EntryKind::kDeletions, h->baseCount) || available < entrySize) {
        return false;
    }
    for (uint32_t i = 0; i < h->baseCount; ++i) {
        LoadContent(data + kDeletionsHeadSize + i * kDeletionsFileSize, &h->bases[i]);
        if (NamedBefore(*h, i)) return false;
    }
    return true;
}

}  // namespace

bool ReadPatchHead(const MergeEntry& entry, const uint8_t* data, uint32_t available,
                   PatchHead* out) {
    // Filled locally and copied out at the end, so a refused entry leaves `out` untouched even
    // when a reader stopped halfway.
    PatchHead h;
    if (!KindOf(entry, &h.kind)) return false;
    const uint32_t size = entry.sizeLow;
    switch (h.kind) {
        // The defaults stay: no bases and a newSize of 0, so a whole file's size has to come from
        // the entry itself.
        case EntryKind::kWhole:
            break;
        case EntryKind::kBase:
            if (size != 0) return false;
            break;
        case EntryKind::kDelta: {
            DeltaPrefix p;
            if (available < kDeltaPrefixSize || !ReadDeltaPrefix(data, size, &p)) return false;
            h.newSize = p.newSize;
            std::memcpy(h.newSha, p.newSha, kSha256Size);
            h.wholeLength = p.wholeLength;
            h.wholeOffset = uint64_t{kDeltaPrefixSize} + p.deltaLength;
            h.baseCount = 1;
            h.bases[0].size = p.baseSize;
            std::memcpy(h.bases[0].sha, p.baseSha, kSha256Size);
            h.bases[0].deltaLength = p.deltaLength;
            // `from`, `makes` and `deltaKind` keep their defaults, which are what kind 1 means:
            // the entry's own file, made into the new file by VCDIFF.
            h.bases[0].deltaOffset = kDeltaPrefixSize;
            break;
        }
        case EntryKind::kDeletion: {
            Deletion d;
            if (available < kDeletionSize || !ReadDeletion(data, size, &d)) return false;
            h.foldersGone = d.foldersGone;
            h.baseCount = 1;
            h.bases[0].size = d.oldSize;
            std::memcpy(h.bases[0].sha, d.oldSha, kSha256Size);
            break;
        }
        case EntryKind::kDeltas:
        case EntryKind::kKindedDeltas:
            if (!ReadDeltas(data, available, size, &h)) return false;
            break;
        case EntryKind::kDeletions:
            if (!ReadDeletions(data, available, size, &h)) return false;
            break;
    }
    *out = h;
    return true;
}

// The count matters only to the kinds with a list. It is not checked here, and the product is 32
// bits wide, so callers bound it first.
uint32_t PatchHeadSize(EntryKind kind, uint32_t baseCount) {
    switch (kind) {
        case EntryKind::kWhole:
        case EntryKind::kBase:
            return 0;
        case EntryKind::kDelta:
            return kDeltaPrefixSize;
        case EntryKind::kDeletion:
            return kDeletionSize;
        case EntryKind::kDeltas:
            return kDeltasHeadSize + baseCount * kDeltasBaseSize;
        case EntryKind::kKindedDeltas:
            return kDeltasHeadSize + baseCount * kKindedBaseSize;
        case EntryKind::kDeletions:
            return kDeletionsHeadSize + baseCount * kDeletionsFileSize;
    }
    // Reached only by a value that is none of the enumerators.
    return 0;
}

// Checks nothing: the head must already keep the rules ReadPatchHead enforces. The offsets in it
// are not written, since a reader derives them from the lengths.
void StorePatchHead(const PatchHead& h, uint8_t* out) {
    const BaseFile& first = h.bases[0];
    switch (h.kind) {
        case EntryKind::kWhole:
        case EntryKind::kBase:
            break;
        case EntryKind::kDelta: {
            DeltaPrefix p;
            p.baseSize = first.size;
            std::memcpy(p.baseSha, first.sha, kSha256Size);
            p.newSize = h.newSize;
            std::memcpy(p.newSha, h.newSha, kSha256Size);
            p.deltaLength = first.deltaLength;
            p.wholeLength = h.wholeLength;
            StoreDeltaPrefix(p, out);
            break;
        }
        case EntryKind::kDeletion: {
            Deletion d;
            d.oldSize = first.size;
            std::memcpy(d.oldSha, first.sha, kSha256Size);
            d.foldersGone = h.foldersGone;
            StoreDeletion(d, out);
            break;
        }
        case EntryKind::kDeltas:
        case EntryKind::kKindedDeltas: {
            const bool kinded = h.kind == EntryKind::kKindedDeltas;
            StoreU64(out, h.newSize);
            std::memcpy(out + 8, h.newSha, kSha256Size);
            StoreU32(out + 40, h.wholeLength);
            StoreU32(out + 44, h.baseCount);
            for (uint32_t i = 0; i < h.baseCount; ++i) {
                uint8_t* b =
                    out + kDeltasHeadSize + i * (kinded ? kKindedBaseSize : kDeltasBaseSize);
                StoreContent(h.bases[i], b);
                StoreU32(b + 40, h.bases[i].deltaLength);
                StoreU32(b + 44, h.bases[i].from);
                StoreU32(b + 48, h.bases[i].makes);
                if (kinded) StoreU32(b + 52, static_cast<uint32_t>(h.bases[i].deltaKind));
            }
            break;
        }
        case EntryKind::kDeletions:
            StoreU32(out, h.foldersGone);
            StoreU32(out + 4, h.baseCount);
            for (uint32_t i = 0; i < h.baseCount; ++i) {
                StoreContent(h.bases[i], out + kDeletionsHeadSize + i * kDeletionsFileSize);
            }
            break;
    }
}

bool CheckPatchEntry(const MergeEntry& entry, const uint8_t* data) {
    PatchHead head;
    // The entry's data lies entirely in the image, so all of it counts as available; the head is
    // read only for the verdict.
    return ReadPatchHead(entry, data, entry.sizeLow, &head);
}

bool BasesNameEntries(const PatchHead& head, uint32_t self, uint32_t count) {
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        const uint32_t from = head.bases[i].from;
        // An entry's own index is refused because kThisEntry is the one way to write it; with two
        // spellings NamedBefore could miss the same base named twice.
        if (from != kThisEntry && (from >= count || from == self)) return false;
    }
    return true;
}

MergeCheck CheckPayloadImage(const uint8_t* image, uint32_t size, const NameOptions& options) {
    // The header and the table have to pass before the entry count and the header name are read
    // from them.
    const MergeCheck layout = CheckHeaderAndTable(image, size);
    if (!layout.ok()) return layout;
    const uint32_t count = ReadMergeHeader(image).entryCount;
    const bool patch = IsPatchPayload(ReadMergeHeader(image));
    const MergeCheck each =
        CheckMergeImage(image, size, options, patch ? &CheckPatchEntry : nullptr);
    if (!each.ok() || !patch) return each;
    // Entries' data follow one another in table order, so the cursor advances by each length. The
    // walk relies on CheckMergeImage having passed.
    uint64_t cursor = MergeDataOffset(count);
    for (uint32_t i = 0; i < count; ++i) {
        const MergeEntry entry = ReadMergeEntry(image, i);
        PatchHead head;
        // Heads are parsed a second time because CheckPatchEntry is given neither the entry's
        // index nor the count, which BasesNameEntries needs.
        if (!ReadPatchHead(entry, image + cursor, entry.sizeLow, &head) ||
            !BasesNameEntries(head, i, count)) {
            MergeCheck bad;
            bad.problem = MergeProblem::kEntryKind;
            bad.entry = i;
            return bad;
        }
        cursor += entry.sizeLow;
    }
    return each;
}

void StoreDeltaPrefix(const DeltaPrefix& p, uint8_t out[kDeltaPrefixSize]) {
    StoreU64(out, p.baseSize);
    std::memcpy(out + 8, p.baseSha, kSha256Size);
    StoreU64(out + 40, p.newSize);
    std::memcpy(out + 48, p.newSha, kSha256Size);
    StoreU32(out + 80, p.deltaLength);
    StoreU32(out + 84, p.wholeLength);
}

// Stored field by field: 8 + 32 + 4 = 44 bytes, without the padding the struct may have at its
// end.
void StoreDeletion(const Deletion& d, uint8_t out[kDeletionSize]) {
    StoreU64(out, d.oldSize);
    std::memcpy(out + 8, d.oldSha, kSha256Size);
    StoreU32(out + 40, d.foldersGone);
}

}  // namespace se
