// A VCDIFF decoder (RFC 3284): rebuilds a file from a delta and the file it was made against (the
// base), window by window. The default code table only, no secondary compression; a window's
// source segment may address the whole base. xdelta3's two additions are read too: an
// application header (skipped) and a window's Adler-32 checksum of its target (checked).
//
// Memory stays bounded whatever the files' sizes: the base is read where a COPY needs it, the
// target is written window by window, and a window (its target, its sections) larger than
// kMaxDeltaWindow is refused as damaged. Every offset is 64-bit. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

// A window's target and its delta encoding are each at most this large (xdelta3 writes 8 MiB
// windows by default).
constexpr uint64_t kMaxDeltaWindow = 16u << 20;

enum class DeltaResult {
    kOk,
    kDamaged,      // not VCDIFF, a feature this decoder does not take, or inconsistent data
    kBaseFailed,   // the base could not be read where the delta needs it (or is too short)
    kWriteFailed,  // the target could not be written
    kNoMemory,
};

struct DeltaIo {
    void* context = nullptr;
    // Reads up to `size` bytes of the delta; returns how many (0 at its end), -1 on an error.
    long (*readDelta)(void* context, uint8_t* out, size_t size) = nullptr;
    // Reads exactly `size` bytes of the base at `offset`; false when it cannot.
    bool (*readBase)(void* context, uint64_t offset, uint8_t* out, size_t size) = nullptr;
    uint64_t baseSize = 0;
    // Appends `size` bytes to the target; false when it cannot.
    bool (*writeTarget)(void* context, const uint8_t* data, size_t size) = nullptr;
};

// Decodes the whole delta; kOk only when it ended cleanly after at least its header.
[[nodiscard]] DeltaResult DecodeDelta(const DeltaIo& io);

}  // namespace se
