// VCDIFF's fixed parts (RFC 3284) that the decoder reads and the encoder writes, told once: the
// magic, the default code table (5.6) and the address caches' sizes (5.1).
// Win32-free.
#pragma once

#include <cstdint>

namespace se {

constexpr uint8_t kVcdiffMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

enum VcdiffType : uint8_t { kVcdiffNoop, kVcdiffAdd, kVcdiffRun, kVcdiffCopy };

struct VcdiffInstruction {
    VcdiffType type;
    uint8_t size;  // 0: the size follows in the instructions section
    uint8_t mode;  // for a COPY: how its address is written
};

struct VcdiffCode {
    VcdiffInstruction first, second;
};

constexpr int kVcdiffNearSlots = 4;        // s_near
constexpr int kVcdiffSameSlots = 3 * 256;  // s_same * 256
constexpr int kVcdiffModes = 2 + 4 + 3;    // SELF, HERE, the near modes, the same modes

// The default code table, by opcode.
[[nodiscard]] const VcdiffCode* DefaultCodeTable();

}  // namespace se
