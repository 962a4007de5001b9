// The model the LZ coder's encoder and decoder share (payload/lz_coder.h): the probabilities of
// every binary decision, the states, and how lengths and distances are cut into bit trees.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se::lz {

constexpr int kLiteralContextBits = 2;  // the high bits of the byte before a literal
constexpr int kStates = 12;
constexpr int kLiteralStates = 7;  // states below: the last thing coded was a literal
constexpr int kDistanceLengthStates = 4;
constexpr int kSlotBits = 6;
constexpr uint32_t kEndSlotModel = 14;  // slots from here on code their middle bits directly
constexpr uint32_t kFullDistances = 128;
constexpr int kAlignBits = 4;
constexpr int kProbabilityBits = 11;
constexpr uint16_t kProbabilityOne = 1 << kProbabilityBits;
constexpr int kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kMinMatch = 2;

// A length less 2: 0-7 in `low`, 8-15 in `mid`, 16-271 in `high`.
struct LengthModel {
    uint16_t choice, choice2, low[8], mid[8], high[256];
};

struct Model {
    uint16_t isMatch[kStates], isRep[kStates], isRepG0[kStates], isRepG1[kStates], isRepG2[kStates],
        isRep0Long[kStates];
    uint16_t literal[1 << kLiteralContextBits][0x300];
    uint16_t slot[kDistanceLengthStates][1 << kSlotBits];
    uint16_t special[1 + kFullDistances - kEndSlotModel];
    uint16_t align[1 << kAlignBits];
    LengthModel length, repLength;

    void Reset() {
        static_assert(sizeof(Model) % sizeof(uint16_t) == 0);
        auto* p = reinterpret_cast<uint16_t*>(this);  // nothing but uint16_t in it
        for (size_t i = 0; i < sizeof(Model) / sizeof(uint16_t); ++i) p[i] = kProbabilityOne / 2;
    }
    [[nodiscard]] uint16_t* LiteralProbabilities(uint8_t before) {
        return literal[before >> (8 - kLiteralContextBits)];
    }
    [[nodiscard]] const uint16_t* LiteralProbabilities(uint8_t before) const {
        return literal[before >> (8 - kLiteralContextBits)];
    }
};

inline int AfterLiteral(int state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }
inline int AfterMatch(int state) { return state < kLiteralStates ? 7 : 10; }
inline int AfterRep(int state) { return state < kLiteralStates ? 8 : 11; }
inline int AfterShortRep(int state) { return state < kLiteralStates ? 9 : 11; }
inline uint32_t DistanceLengthState(uint32_t length) {  // length less 2
    return length < kDistanceLengthStates - 1 ? length : kDistanceLengthStates - 1;
}

}  // namespace se::lz
