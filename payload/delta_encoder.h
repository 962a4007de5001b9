// A VCDIFF encoder (RFC 3284: the default code table, no secondary compression, no checksum), the
// counterpart of the installer's decoder (payload/vcdiff.h). mkpayload diff writes patches with it,
// and the tests make their patches with it too; the installer never links it.
//
// Matches are found through an index of the whole base (one hash per fixed-size block), so a part
// of the file that moved anywhere is still a COPY; after a few changed bytes the alignment of the
// last match is tried first (an offset table whose entries shifted, a record edited in place).
// The target is cut into windows of kEncoderWindow bytes; each window's source segment spans the
// base from its lowest to its highest address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace se {

// A window's target: half of the decoder's limit, so its sections stay within it too.
constexpr uint64_t kEncoderWindow = 8u << 20;

// The base's index, built once per base.
class BaseIndex {
  public:
    BaseIndex(const uint8_t* base, uint64_t size);
    [[nodiscard]] const uint8_t* base() const { return base_; }
    [[nodiscard]] uint64_t size() const { return size_; }
    [[nodiscard]] size_t block() const { return block_; }
    // Where a block hashing to `hash` starts in the base (UINT64_MAX: none).
    [[nodiscard]] uint64_t Find(uint32_t hash) const;
    [[nodiscard]] uint32_t Hash(const uint8_t* p) const;
    // The hash of the block one byte on: `hash` is that of p[-1..block-2].
    [[nodiscard]] uint32_t Roll(uint32_t hash, uint8_t out, uint8_t in) const {
        return (hash - out * power_) * kMultiplier + in;
    }

  private:
    static constexpr uint32_t kMultiplier = 0x01000193u;
    const uint8_t* base_;
    uint64_t size_;
    size_t block_ = 16;
    uint32_t power_ = 1;  // kMultiplier^(block-1)
    int bits_ = 0;
    std::vector<uint32_t> slots_;  // block number + 1; 0: empty
};

// Encodes `target` against the indexed base into `out`; false when the delta would be longer than
// `limit` bytes (`out` then holds a part of it).
bool EncodeDelta(const BaseIndex& index, const uint8_t* target, uint64_t targetSize, uint64_t limit,
                 std::vector<uint8_t>* out);

}  // namespace se
