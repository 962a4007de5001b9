// What this project reads and writes of a Portable Executable file's headers, told once: the
// installer (where its own file's signature begins) and mkpayload (an installer written from a
// stub, and the resources it lists) use the same offsets. Win32-free; offsets in bytes.
//
//   DOS header      at 0: "MZ"; at kPeOffsetField, u32 the offset of the PE signature
//   PE signature    "PE\0\0", then the COFF file header (20 bytes):
//                     +2 u16 section count, +8 u32 symbol table, +12 u32 symbol count,
//                     +16 u16 the optional header's size
//   optional header (PE32 or PE32+, by its magic):
//                     +8 u32 initialized data size, +32 section alignment, +36 file alignment,
//                     +56 image size, +60 headers' size, +64 checksum,
//                     the directory count and the data directories (8 bytes each) where
//                     DirectoryCountAt and DirectoriesAt say
//   section table   after the optional header, 40 bytes a section: +8 virtual size, +12 virtual
//                     address, +16 raw size, +20 raw offset
#pragma once

#include <cstdint>

namespace se {

constexpr uint32_t kPeOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0", little-endian
constexpr uint32_t kCoffHeaderSize = 20;
// In the COFF file header.
constexpr uint32_t kSymbolTableField = 8;  // the COFF string table follows the symbols
constexpr uint32_t kSymbolCountField = 12;

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// In the optional header, PE32 and PE32+ alike.
constexpr uint32_t kInitializedDataField = 8;
constexpr uint32_t kSectionAlignmentField = 32;
constexpr uint32_t kFileAlignmentField = 36;
constexpr uint32_t kImageSizeField = 56;
constexpr uint32_t kHeadersSizeField = 60;
constexpr uint32_t kChecksumField = 64;
[[nodiscard]] constexpr uint32_t DirectoryCountAt(bool pe32Plus) { return pe32Plus ? 108 : 92; }
[[nodiscard]] constexpr uint32_t DirectoriesAt(bool pe32Plus) { return pe32Plus ? 112 : 96; }
constexpr uint32_t kDirectorySize = 8;  // u32 address (or file offset), u32 size

// The data directories this project reads, by index.
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;  // the signature: a file offset, not an address
constexpr uint32_t kRelocationDirectory = 5;

constexpr uint32_t kSectionHeaderSize = 40;

}  // namespace se
