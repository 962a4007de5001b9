// Little-endian integers in byte buffers: how every format of the program stores its numbers.
// Win32-free.
#pragma once

#include <cstdint>

namespace se {

[[nodiscard]] inline uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
[[nodiscard]] inline uint32_t LoadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
[[nodiscard]] inline uint64_t LoadU64(const uint8_t* p) {
    return LoadU32(p) | uint64_t{LoadU32(p + 4)} << 32;
}

inline void StoreU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    StoreU16(p, v & 0xFFFF);
    StoreU16(p + 2, v >> 16);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
    StoreU32(p, static_cast<uint32_t>(v));
    StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace se
