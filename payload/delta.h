// The kinds of delta a patch carries, and one call that decodes any of them (payload/vcdiff.h,
// payload/difference_delta.h, payload/lz_delta.h). Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/vcdiff.h"

namespace se {

enum class DeltaKind : uint32_t {
    kVcdiff = 0,           // VCDIFF (RFC 3284)
    kDifference = 1,       // copies carrying the bytes' differences
    kCodedDifference = 2,  // the same, each window's sections LZ-coded
    kLz = 3,               // the target LZ-coded after a stretch of the base
};
constexpr uint32_t kDeltaKinds = 4;

// The kind's name, as list shows it.
[[nodiscard]] const char* DeltaKindName(DeltaKind kind);

[[nodiscard]] DeltaResult DecodeDeltaOf(DeltaKind kind, const DeltaIo& io);

// The same for a delta and a base held in memory (mkpayload reading back what it wrote, the
// tests); kOk only when the whole delta was taken. The target goes to `writeTarget`.
[[nodiscard]] DeltaResult DecodeDeltaInMemory(
    DeltaKind kind, const uint8_t* delta, size_t deltaSize, const uint8_t* base, uint64_t baseSize,
    uint64_t targetSize, void* context,
    bool (*writeTarget)(void* context, const uint8_t* data, size_t size));

}  // namespace se
