/*
 * Builds the opcode table once, on the first call, and gives each caller the same static array. An
 * entry's index is its opcode, so the order of the loops is part of the format.
 */
#include "payload/vcdiff_format.h"

namespace se {
const VcdiffCode* DefaultCodeTable() {
    static const auto* table = [] {
        static VcdiffCode t[256] = {};
        constexpr VcdiffInstruction kNoop{kVcdiffNoop, 0, 0};
        int i = 0;
        t[i++] = {{kVcdiffRun, 0, 0}, kNoop};
        for (int size = 0; size <= 17; ++size) t[i++] = {{kVcdiffAdd, uint8_t(size), 0}, kNoop};
        // Sixteen opcodes per mode from 19 on: mode 1 starts at 35, and its size 4 is 36.
        for (int mode = 0; mode < kVcdiffModes; ++mode) {
            t[i++] = {{kVcdiffCopy, 0, uint8_t(mode)}, kNoop};
            for (int size = 4; size <= 18; ++size) {
                t[i++] = {{kVcdiffCopy, uint8_t(size), uint8_t(mode)}, kNoop};
            }
        }
        for (int mode = 0; mode <= 5; ++mode) {
            for (int add = 1; add <= 4; ++add) {
                for (int copy = 4; copy <= 6; ++copy) {
                    t[i++] = {{kVcdiffAdd, uint8_t(add), 0},
                              {kVcdiffCopy, uint8_t(copy), uint8_t(mode)}};
                }
            }
        }
        // Opcodes 235 to 246; these modes pair an ADD only with a COPY of 4.
        for (int mode = 6; mode < kVcdiffModes; ++mode) {
            for (int add = 1; add <= 4; ++add) {
                t[i++] = {{kVcdiffAdd, uint8_t(add), 0}, {kVcdiffCopy, 4, uint8_t(mode)}};
            }
        }
        // Opcodes 247 to 255, which fill the table exactly.
        for (int mode = 0; mode < kVcdiffModes; ++mode) {
            t[i++] = {{kVcdiffCopy, 4, uint8_t(mode)}, {kVcdiffAdd, 1, 0}};
        }
        return t;
    }();
    return table;
}

}  // namespace se
