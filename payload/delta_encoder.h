// A VCDIFF encoder (RFC 3284: the default code table, no secondary compression, no checksum), the
// counterpart of the installer's decoder (payload/vcdiff.h). mkpayload diff writes patches with it,
// and the tests make their patches with it too; the installer never links it.
//
// Matches are found through an index of the base (every offset of a base up to 16 MiB, every
// few of a larger one: at most kMaxEntries, 128 MiB of index whatever the base's size; a base up
// to 16 MiB also keeps the last offset of each 4-byte hash, for copies shorter than 8), through
// the window's own bytes so far (a COPY from the target itself), and at the last match's
// alignment after a few changed bytes within a window (an offset table whose entries shifted, a
// record edited in place); at each offset the match that saves the most bytes is taken, unless the
// next offset's saves more. The target is cut into windows of kEncoderWindow bytes; each window's
// source segment spans the base from its lowest to its highest address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace se {

// A window's target: half of the decoder's limit, so its sections stay within it too.
constexpr uint64_t kEncoderWindow = 8u << 20;

// The base's index, built once per base: hash chains of its offsets, newest first. Read only once
// built, so one index serves every thread.
class BaseIndex {
  public:
    // The bytes hashed at each offset; the index's entries at most.
    static constexpr size_t kHashLength = 8;
    static constexpr uint64_t kMaxEntries = uint64_t{1} << 24;

    BaseIndex(const uint8_t* base, uint64_t size);
    [[nodiscard]] const uint8_t* base() const { return base_; }
    [[nodiscard]] uint64_t size() const { return size_; }
    // The hash of the kHashLength bytes at p.
    [[nodiscard]] uint64_t Hash(const uint8_t* p) const;
    // The base's offsets whose bytes may hash to `hash`: the first, then each one's next
    // (UINT64_MAX: no more).
    [[nodiscard]] uint64_t First(uint64_t hash) const;
    [[nodiscard]] uint64_t Next(uint64_t position) const;
    // The last offset whose first kShortLength bytes hash as those at p do (UINT64_MAX: none, or
    // a base of more than kMaxEntries offsets, which has no such table): short matches.
    static constexpr size_t kShortLength = 4;
    [[nodiscard]] uint64_t LastShort(const uint8_t* p) const;

  private:
    // The short table's slot of the kShortLength bytes at p.
    [[nodiscard]] size_t ShortSlot(const uint8_t* p) const;
    [[nodiscard]] size_t Slot(uint64_t hash) const {
        return static_cast<size_t>(hash >> (64 - bits_));
    }

    const uint8_t* base_;
    uint64_t size_;
    uint64_t step_ = 1;  // the offsets indexed: every step_-th
    int bits_ = 1;
    std::vector<uint32_t> heads_;  // per slot: its newest entry + 1 (0: none)
    std::vector<uint32_t> older_;  // per entry: the one before it in its slot + 1
    std::vector<uint32_t> short_;  // per slot of 4-byte hashes: its last offset + 1
    int shortBits_ = 0;
};

// Encodes `target` against the indexed base into `out` (VCDIFF); false when the delta would be
// longer than `limit` bytes (`out` is then empty).
// A difference delta made into a coded difference delta (each window's sections LZ-coded, up to
// `threads` windows at a time; the same bytes whatever their number); `coded` comes out empty
// when a window would code larger than the decoder takes.
void CodeDifferenceDelta(const std::vector<uint8_t>& difference, std::vector<uint8_t>* coded,
                         unsigned threads = 1);

// An LZ delta (payload/lz_delta.h) of `target` against `base`: each window of kEncoderWindow
// bytes coded after the whole base as its dictionary, or for a base of more than
// kMaxLzDictionary bytes the stretch of that size around the window's place scaled to the base.
// Up to `threads` windows at a time (each holding about 6 bytes for each byte of its dictionary
// and window); the same bytes whatever their number.
void EncodeLzDelta(const uint8_t* base, uint64_t baseSize, const uint8_t* target,
                   uint64_t targetSize, std::vector<uint8_t>* out, unsigned threads = 1);

bool EncodeDelta(const BaseIndex& index, const uint8_t* target, uint64_t targetSize, uint64_t limit,
                 std::vector<uint8_t>* out);

// Both kinds at once from one search for matches: VCDIFF into `vcdiff`, and a difference delta
// (payload/difference_delta.h) into `difference`, where the matches at one alignment with a few
// differing bytes between them make one stretch whose differences are carried beside it. A kind
// whose delta would be longer than `limit` bytes comes out empty; either may be null. The
// windows are matched on up to `threads` threads at a time (each holding the window's own index,
// 36 MiB); the bytes are the same whatever their number.
void EncodeDeltas(const BaseIndex& index, const uint8_t* target, uint64_t targetSize,
                  uint64_t limit, std::vector<uint8_t>* vcdiff, std::vector<uint8_t>* difference,
                  unsigned threads = 1);

}  // namespace se
