// The gzip member's layout, as the payload uses it: a fixed header (the magic, the method,
// the flags, a time, the extra flags and the system), optional fields named by the flags, the
// deflate data, then a trailer of the data's CRC-32 and its length modulo 4 GiB (ISIZE), both
// little-endian. Several members may follow each other. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

constexpr uint8_t kGzipMagic0 = 0x1F;
constexpr uint8_t kGzipMagic1 = 0x8B;
constexpr uint8_t kGzipDeflate = 8;       // the method byte
constexpr uint8_t kGzipFlagExtra = 0x04;  // FEXTRA: an extra field follows the fixed header
constexpr size_t kGzipHeaderSize = 10;    // the fixed header
constexpr size_t kGzipTrailerSize = 8;    // CRC-32, then ISIZE

// The first two bytes are gzip's magic.
[[nodiscard]] inline bool StartsAsGzip(const uint8_t* bytes, size_t size) {
    return size >= 2 && bytes[0] == kGzipMagic0 && bytes[1] == kGzipMagic1;
}

// The ISIZE of the member that ends at `end` (its last four bytes).
[[nodiscard]] inline uint32_t TrailerLength(const uint8_t* end) {
    const uint8_t* isize = end - 4;
    return uint32_t{isize[0]} | uint32_t{isize[1]} << 8 | uint32_t{isize[2]} << 16 |
           uint32_t{isize[3]} << 24;
}

}  // namespace se
