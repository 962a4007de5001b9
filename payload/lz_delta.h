// An LZ delta: the fourth kind of delta a patch carries. The target is coded window by window by
// the LZ coder (payload/lz_coder.h) with a stretch of the base before it as the dictionary, so a
// match may copy from the base or from the window so far, and the coder's repeated distances and
// literals guided by the byte at the last distance take a changed byte in a long copy (a call to
// a function that moved) for a few bits: what compiled code needs most.
//
//   "SEDL"                  magic
//   then windows until the delta ends, each:
//     varint  the window's target length, 1 to kMaxLzWindow
//     varint  the dictionary's place in the base, varint its length (at most kMaxLzDictionary,
//             within the base)
//     varint  the count of coded bytes, at most MostCodedLength of the target length
//     the coded bytes: the window's target as the LZ coder codes it after the dictionary
// Varints as VCDIFF writes them.
//
// The decoder reads the dictionary from the base in place and writes each window once it is
// decoded: its memory is one dictionary and one window (at most 24 MiB) whatever the files'
// sizes. Win32-free.
#pragma once

#include <cstdint>

#include "payload/delta_io.h"

namespace se {

constexpr uint8_t kLzDeltaMagic[4] = {'S', 'E', 'D', 'L'};
constexpr uint64_t kMaxLzWindow = 8u << 20;
constexpr uint64_t kMaxLzDictionary = 16u << 20;

// Decodes the whole delta through the same reader and writers as the other kinds; kOk only when
// it ended cleanly after at least its magic.
[[nodiscard]] DeltaResult DecodeLzDelta(const DeltaIo& io);

}  // namespace se
