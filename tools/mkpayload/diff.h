// A patch from one or more old versions of a game's folder to a new one: each changed file as a
// VCDIFF delta against each content the old versions had (or whole, where that is smaller
// compressed, or where an old version lacks it), each new file whole, each file the new version no
// longer has as a deletion of the old versions' contents, unchanged files not at all
// (payload/diff_format.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payload/delta.h"
#include "tools/mkpayload/outcome.h"
#include "tools/mkpayload/pack.h"

namespace mkpayload {

struct DiffOptions {
    // The code page, level, threads, excludes, times and profile, as pack takes them (the header
    // name is the patch's own).
    PackOptions pack;
    // Each delta carries the whole new file too, for a player whose file is none of the old
    // versions'.
    bool fallbackWhole = false;
    // The kinds of delta diff may choose from (bit 1 << kind); it makes only those.
    uint32_t kinds = (1u << se::kDeltaKinds) - 1;
    // Told what was chosen for each file, one line each.
    std::function<void(const std::string& line)> report;
    // Tests only: changes each delta as the encoder made it, before it is read back.
    std::function<void(std::vector<uint8_t>& delta)> alterDelta;
};

struct DiffStats {
    size_t whole = 0, deltas = 0, deletions = 0, unchanged = 0;
    uint64_t bytesIn = 0;   // the new version's changed and added files
    uint64_t bytesOut = 0;  // the payload written
};

// `oldDirs`: the old versions, oldest first.
Outcome Diff(const std::vector<std::string>& oldDirs, const std::string& newDir,
             const std::string& output, const DiffOptions& options,
             std::vector<std::string>* warnings = nullptr, DiffStats* stats = nullptr);

// The compressed length of `data` at deflate `level`, or a number past `stop` once it is clear
// the length will be larger (then counting stops early).
uint64_t CompressedLength(const uint8_t* data, uint64_t size, int level, uint64_t stop);

}  // namespace mkpayload
