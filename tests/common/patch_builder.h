// Patch payloads for the tests and the fuzz corpus: the merge data file of a patch from one
// version of some files (or several) to the next, each entry a whole file, a delta or a deletion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/delta_encoder.h"
#include "payload/diff_format.h"
#include "payload/sha256.h"
#include "tests/common/merge_builder.h"

namespace testdata {

struct PatchEntry {
    std::string name;
    se::EntryKind kind = se::EntryKind::kWhole;
    std::string base;     // delta: the file it applies to; deletion: the file it deletes
    std::string content;  // whole, delta: the new file
    bool carriesWhole = false;
    uint32_t foldersGone = 0;   // deletion
    int64_t declaredSize = -1;  // delta: the new size its prefix declares (-1: the content's)
    // kDeltas, kDeletions: the bases (or contents) after `base`.
    std::vector<std::string> others = {};
    uint32_t from = se::kThisEntry;  // kDeltas: the entry whose name `base` is read at
    // kDeltas: what each base's delta makes (a later base's index), the new file where not given.
    std::vector<uint32_t> makes = {};
    // kKindedDeltas: each base's delta's kind, a difference delta where not given.
    std::vector<se::DeltaKind> deltaKinds = {};
};

inline void Digest(const std::string& data, uint8_t (&out)[se::kSha256Size]) {
    se::Sha256 sha;
    sha.Update(data.data(), data.size());
    sha.Finish(out);
}

inline std::string DeltaOf(const std::string& base, const std::string& target,
                           se::DeltaKind kind = se::DeltaKind::kVcdiff) {
    const se::BaseIndex index(reinterpret_cast<const uint8_t*>(base.data()), base.size());
    std::vector<uint8_t> delta;
    if (kind == se::DeltaKind::kLz) {
        se::EncodeLzDelta(reinterpret_cast<const uint8_t*>(base.data()), base.size(),
                          reinterpret_cast<const uint8_t*>(target.data()), target.size(), &delta);
        return std::string(delta.begin(), delta.end());
    }
    const bool vcdiff = kind == se::DeltaKind::kVcdiff;
    se::EncodeDeltas(index, reinterpret_cast<const uint8_t*>(target.data()), target.size(),
                     UINT64_MAX, vcdiff ? &delta : nullptr, vcdiff ? nullptr : &delta);
    if (kind == se::DeltaKind::kCodedDifference) {
        std::vector<uint8_t> coded;
        se::CodeDifferenceDelta(delta, &coded);
        delta = std::move(coded);
    }
    return std::string(delta.begin(), delta.end());
}

// The merge data file of a patch; `damage`, when given, changes each delta before it is stored.
inline std::string BuildPatch(const std::vector<PatchEntry>& entries,
                              void (*damage)(std::string& delta) = nullptr) {
    std::vector<Entry> records;
    for (const PatchEntry& p : entries) {
        Entry e;
        e.name = p.name;
        e.kind = static_cast<uint32_t>(p.kind);
        if (p.kind == se::EntryKind::kWhole) {
            e.data = p.content;
        } else if (p.kind != se::EntryKind::kBase) {
            std::vector<std::string> bases{p.base};
            bases.insert(bases.end(), p.others.begin(), p.others.end());
            const bool delta = se::IsDeltaEntry(p.kind);
            se::PatchHead head;
            head.kind = p.kind;
            head.baseCount = static_cast<uint32_t>(bases.size());
            std::string deltas;
            for (size_t i = 0; i < bases.size(); ++i) {
                head.bases[i].size = bases[i].size();
                Digest(bases[i], head.bases[i].sha);
                head.bases[i].from = i == 0 ? p.from : se::kThisEntry;
                if (!delta) continue;
                head.bases[i].makes = i < p.makes.size() ? p.makes[i] : se::kNewFile;
                const bool link = head.bases[i].makes != se::kNewFile;
                if (p.kind == se::EntryKind::kKindedDeltas) {
                    head.bases[i].deltaKind =
                        i < p.deltaKinds.size() ? p.deltaKinds[i] : se::DeltaKind::kDifference;
                }
                std::string d = DeltaOf(bases[i], link ? bases[head.bases[i].makes] : p.content,
                                        head.bases[i].deltaKind);
                if (damage != nullptr) damage(d);
                head.bases[i].deltaLength = static_cast<uint32_t>(d.size());
                deltas += d;
            }
            head.newSize =
                p.declaredSize >= 0 ? static_cast<uint64_t>(p.declaredSize) : p.content.size();
            Digest(p.content, head.newSha);
            head.wholeLength = p.carriesWhole ? static_cast<uint32_t>(p.content.size()) : 0;
            head.foldersGone = p.foldersGone;
            std::string bytes(se::PatchHeadSize(p.kind, head.baseCount), '\0');
            se::StorePatchHead(head, reinterpret_cast<uint8_t*>(bytes.data()));
            e.data = bytes + deltas + (p.carriesWhole ? p.content : "");
        }
        records.push_back(e);
    }
    return BuildMerge(records, se::kPatchHeaderName);
}

}  // namespace testdata
