#include "payload/diff_format.h"

#include <cstring>

#include "payload/little_endian.h"

namespace se {

bool IsPatchPayload(const MergeHeader& header) {
    return std::memcmp(header.headerName, kPatchHeaderName, sizeof kPatchHeaderName) == 0;
}

bool KindOf(const MergeEntry& entry, EntryKind* kind) {
    if (entry.reserved > static_cast<uint32_t>(EntryKind::kDeletion)) return false;
    *kind = static_cast<EntryKind>(entry.reserved);
    return true;
}

bool ReadDeltaPrefix(const uint8_t* data, uint32_t entrySize, DeltaPrefix* out) {
    if (entrySize < kDeltaPrefixSize) return false;
    DeltaPrefix p;
    p.baseSize = LoadU64(data);
    std::memcpy(p.baseSha, data + 8, kSha256Size);
    p.newSize = LoadU64(data + 40);
    std::memcpy(p.newSha, data + 48, kSha256Size);
    p.deltaLength = LoadU32(data + 80);
    p.wholeLength = LoadU32(data + 84);
    if (p.deltaLength == 0 || (p.wholeLength != 0 && p.wholeLength != p.newSize)) return false;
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

bool CheckPatchEntry(const MergeEntry& entry, const uint8_t* data) {
    EntryKind kind = EntryKind::kWhole;
    if (!KindOf(entry, &kind)) return false;
    DeltaPrefix prefix;
    Deletion deletion;
    switch (kind) {
        case EntryKind::kWhole:
            return true;
        case EntryKind::kDelta:
            return ReadDeltaPrefix(data, entry.sizeLow, &prefix);
        case EntryKind::kDeletion:
            return ReadDeletion(data, entry.sizeLow, &deletion);
    }
    return false;
}

MergeCheck CheckPayloadImage(const uint8_t* image, uint32_t size, const NameOptions& options) {
    const MergeCheck layout = CheckHeaderAndTable(image, size);
    if (!layout.ok()) return layout;
    const bool patch = IsPatchPayload(ReadMergeHeader(image));
    return CheckMergeImage(image, size, options, patch ? &CheckPatchEntry : nullptr);
}

void StoreDeltaPrefix(const DeltaPrefix& p, uint8_t out[kDeltaPrefixSize]) {
    StoreU64(out, p.baseSize);
    std::memcpy(out + 8, p.baseSha, kSha256Size);
    StoreU64(out + 40, p.newSize);
    std::memcpy(out + 48, p.newSha, kSha256Size);
    StoreU32(out + 80, p.deltaLength);
    StoreU32(out + 84, p.wholeLength);
}

void StoreDeletion(const Deletion& d, uint8_t out[kDeletionSize]) {
    StoreU64(out, d.oldSize);
    std::memcpy(out + 8, d.oldSha, kSha256Size);
    StoreU32(out + 40, d.foldersGone);
}

}  // namespace se
