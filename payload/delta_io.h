// What a delta decoder of any kind reads its delta and base with and writes its target through,
// and how it ends. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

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

}  // namespace se
