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

namespace se {

// A window's target and its delta encoding are each at most this large (xdelta3 writes 8 MiB
// windows by default).
constexpr uint64_t kMaxDeltaWindow = 16u << 20;
// A window's target is handed to writeTarget in parts of at most this many bytes.
constexpr uint64_t kTargetWritePart = 1u << 20;

enum class DeltaResult {
    kOk,
    kDamaged,      // not VCDIFF, a feature this decoder does not take, or inconsistent data
    kBaseFailed,   // the base could not be read where the delta needs it (or is too short)
    kWriteFailed,  // the target could not be written
    kNoMemory,
    kCancelled,  // `cancelled` said so, between two windows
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
    // The most the target may be: a window that would go past it is damaged data.
    uint64_t targetSize = UINT64_MAX;
    // Asked before each window; true stops the decoding (kCancelled). May be null.
    bool (*cancelled)(void* context) = nullptr;
};

// Decodes the whole delta; kOk only when it ended cleanly after at least its header.
[[nodiscard]] DeltaResult DecodeDelta(const DeltaIo& io);

// The same for a delta and a base held in memory (mkpayload reading back what it wrote, the
// tests); kOk only when the whole delta was taken. The target goes to `writeTarget`.
[[nodiscard]] DeltaResult DecodeDeltaInMemory(
    const uint8_t* delta, size_t deltaSize, const uint8_t* base, uint64_t baseSize,
    uint64_t targetSize, void* context,
    bool (*writeTarget)(void* context, const uint8_t* data, size_t size));

}  // namespace se
