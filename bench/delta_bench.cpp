// The delta encoder file by file: for every file two folders both hold with different contents,
// the raw delta mkpayload's encoder makes (before any compression), checked by decoding it back,
// the time it took, and the delta's size once compressed as a payload compresses it (zlib at level
// 9). bench/delta.sh puts xdelta3's deltas of the same pairs beside it.
//   delta_bench OLD_DIR NEW_DIR
// prints one line per pair:
// "NAME<TAB>BASE_BYTES<TAB>NEW_BYTES<TAB>DELTA_BYTES<TAB>MS<TAB>GZ_BYTES".
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/delta.h"
#include "payload/delta_encoder.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> Load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Carried across the decoder's callbacks: `at` is both the bytes received so far and the offset in
// the target where the next piece belongs.
struct Compare {
    const std::vector<uint8_t>* target;
    uint64_t at = 0;
    bool same = true;
};

// The size test comes first, so std::equal never reads past the target's end. A mismatch is only
// recorded and decoding goes on, so `at` still ends as the full output length: pieces of 6 and 6
// bytes against a 10-byte target leave `same` false and `at` 12.
bool CompareTarget(void* context, const uint8_t* data, size_t size) {
    auto* c = static_cast<Compare*>(context);
    if (c->at + size > c->target->size() ||
        !std::equal(data, data + size, c->target->begin() + static_cast<ptrdiff_t>(c->at))) {
        c->same = false;
    }
    c->at += size;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: delta_bench OLD_DIR NEW_DIR\n");
        return 2;
    }
    const fs::path oldDir = argv[1], newDir = argv[2];
    std::vector<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(newDir)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        const fs::path name = fs::relative(entry.path(), newDir);
        if (fs::is_regular_file(oldDir / name) && !fs::is_symlink(oldDir / name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    int failures = 0;
    for (const fs::path& name : names) {
        const std::vector<uint8_t> base = Load(oldDir / name), target = Load(newDir / name);
        if (base == target) continue;
        const auto start = std::chrono::steady_clock::now();
        const se::BaseIndex index(base.data(), base.size());
        std::vector<uint8_t> deltas[se::kDeltaKinds];
        se::EncodeDeltas(index, target.data(), target.size(), UINT64_MAX, &deltas[0], &deltas[1]);
        se::CodeDifferenceDelta(deltas[1], &deltas[2]);
        se::EncodeLzDelta(base.data(), base.size(), target.data(), target.size(), &deltas[3]);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        unsigned long packed[se::kDeltaKinds] = {};
        for (uint32_t k = 0; k < se::kDeltaKinds; ++k) {
            Compare compare{&target};
            const std::vector<uint8_t>& delta = deltas[k];
            if (se::DecodeDeltaInMemory(static_cast<se::DeltaKind>(k), delta.data(), delta.size(),
                                        base.data(), base.size(), target.size(), &compare,
                                        &CompareTarget) != se::DeltaResult::kOk ||
                !compare.same || compare.at != target.size()) {
                std::fprintf(stderr, "delta_bench: %s: the %s delta does not rebuild the file\n",
                             name.string().c_str(),
                             se::DeltaKindName(static_cast<se::DeltaKind>(k)));
                ++failures;
            }
            std::vector<uint8_t> out(compressBound(delta.size()));
            uLongf size = out.size();
            compress2(out.data(), &size, delta.data(), delta.size(), 9);
            packed[k] = size;
        }
        std::printf("%s\t%zu\t%zu\t%zu\t%.1f\t%lu\t%lu\t%lu\t%lu\n", name.string().c_str(),
                    base.size(), target.size(), deltas[0].size(), ms, packed[0], packed[1],
                    packed[2], packed[3]);
    }
    return failures == 0 ? 0 : 1;
}
