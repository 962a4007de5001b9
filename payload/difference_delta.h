// A difference delta: the second kind of delta a patch carries, for files whose matches with
// their base differ in a few bytes here and there (compiled code, where every moved address
// changes the bytes that refer to it). The target is made window by window of steps, each step
// taking its bytes from the base at its own place, adding to each the difference carried for it
// (0 where they agree), then bytes carried whole. Differences compress far better than the bytes
// they replace, as long as they sit together: a window keeps its steps, its differences and its
// whole bytes in three sections.
//
//   "SEDF"                  magic
//   then windows until the delta ends, each:
//     varint  the window's target length, 1 to kMaxDifferenceWindow
//     varint  the steps' section length, the differences', the whole bytes' (together at most
//             kMaxDifferenceSections)
//     the steps, each: a signed varint (zigzag) moving the place in the base, a varint count of
//     bytes from the base (with their differences), a varint count of whole bytes; each step
//     makes at least one byte, and the steps make the window's target exactly
//     the differences, as runs: a varint count of zeros (bytes taken as the base has them), a
//     varint count of differences, those differences; no run empty, the runs giving exactly
//     one difference for each byte the steps take from the base
//     the whole bytes, exactly those the steps take
// Varints as VCDIFF writes them (base 128, most significant digit first). The place in the base
// starts at 0 and goes on from window to window; a step never reads outside the base.
//
// A coded difference delta ("SEDZ") is the same but for each window's sections: after their
// three lengths, a varint count of coded bytes (at most MostCodedLength of the sections), then the
// sections coded together by the LZ coder (payload/lz_coder.h), which finds in compiled code's
// whole bytes and differences far more than the payload's deflate does.
//
// The decoder reads the base in place and writes the target a part at a time: its memory is one
// window's sections whatever the files' sizes. Win32-free.
#pragma once

#include <cstdint>

#include "payload/vcdiff.h"

namespace se {

constexpr uint8_t kDifferenceMagic[4] = {'S', 'E', 'D', 'F'};
constexpr uint8_t kCodedDifferenceMagic[4] = {'S', 'E', 'D', 'Z'};
constexpr uint64_t kMaxDifferenceWindow = 8u << 20;
constexpr uint64_t kMaxDifferenceSections = 16u << 20;

// Decodes the whole delta (`coded`: a coded difference delta) through the same reader and
// writers as a VCDIFF delta; kOk only when it ended cleanly after at least its magic.
[[nodiscard]] DeltaResult DecodeDifferenceDelta(const DeltaIo& io, bool coded = false);

}  // namespace se
