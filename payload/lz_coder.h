// A block of bytes coded as LZ77 matches and literals through an adaptive binary range coder: the
// coding a coded difference delta gives each window's sections (payload/difference_delta.h),
// where deflate's 32 KiB window and static codes leave much of what repeats in compiled code.
//
// The coder is LZMA's model with fixed parameters: a literal's context is the two high bits of the
// byte before it (after a match, the byte the last distance points at too); a match's length and
// distance, and repeats of the last four distances, have their own bit trees; 12 states of what
// came before; probabilities of 11 bits moved by 1/32. A block's decoded size is known to both
// sides, so there is no end mark: the decoder stops at that size, and a block is whole only when
// its coded bytes are all taken and the range decoder ends at 0.
//
// The decoder's memory is its probabilities (8 KB) beside the caller's output buffer; it
// reads its input a byte at a time from the caller. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace se {

// A match reaches back at most the whole block; its length is 2 to kLzMaxMatch.
constexpr uint32_t kLzMaxMatch = 273;

// The most coded bytes a block of `length` bytes may take in a delta: a decoder refuses a count
// past it before reading any, an encoder whose block codes larger gives that kind up.
constexpr uint64_t MostCodedLength(uint64_t length) { return length + length / 8 + 16; }

// Where the decoder takes its coded bytes: `byte` gives the next one (false: none left, or the
// input failed).
struct LzSource {
    void* context = nullptr;
    bool (*byte)(void* context, uint8_t* out) = nullptr;
};

// Decodes `out[start]` to `out[size - 1]`, the bytes before `start` being the dictionary its
// matches may reach back into (0: none); false when the coded bytes are damaged (a distance
// before `out`, a match past `size`, input cut short, a range decoder that does not end at 0).
// The caller checks that the block's coded bytes were all taken.
[[nodiscard]] bool LzDecode(const LzSource& source, uint8_t* out, size_t size, size_t start = 0);

// Codes `data[start]` to `data[size - 1]` (the bytes before `start` a dictionary), appended to
// `out`. `level` 1 searches a few matches an offset, 9 many (slower, a little smaller). For
// mkpayload and the tests; the installer never calls it.
void LzEncode(const uint8_t* data, size_t size, std::vector<uint8_t>& out, int level = 9,
              size_t start = 0);

}  // namespace se
