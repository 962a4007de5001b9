// A VCDIFF decoder (RFC 3284): rebuilds a file from a delta and the file it was made against (the
// base), window by window. The default code table only, no secondary compression; a window's
// source segment may address the whole base. xdelta3's two additions are read too: an
// application header (skipped) and a window's Adler-32 checksum of its target (checked).
//
// Memory stays bounded whatever the files' sizes: the base is read where a COPY needs it, the
// target is written window by window, and a window (its target, its sections) larger than
// kMaxDeltaWindow is refused as damaged, and so is a delta that would make more than the target's
// declared size (checked before a window is written, so no byte past it is ever written). Every
// offset is 64-bit. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/delta_io.h"

namespace se {

// A window's target and its delta encoding are each at most this large (xdelta3 writes 8 MiB
// windows by default).
constexpr uint64_t kMaxDeltaWindow = 16u << 20;

// Decodes the whole delta; kOk only when it ended cleanly after at least its header.
[[nodiscard]] DeltaResult DecodeDelta(const DeltaIo& io);

}  // namespace se
