#include "payload/lz_coder.h"

#include "payload/lz_model.h"

namespace se {
namespace {

using namespace lz;

class RangeDecoder {
  public:
    explicit RangeDecoder(const LzSource& source) : source_(source) {}

    // The first byte is always 0 (the encoder's carry before anything), then the code.
    bool Start() {
        if (Next() != 0) return false;
        for (int i = 0; i < 4; ++i) code_ = code_ << 8 | Next();
        return !failed_ && code_ != range_;
    }
    int Bit(uint16_t& probability) {
        const uint32_t bound = (range_ >> kProbabilityBits) * probability;
        int bit;
        if (code_ < bound) {
            range_ = bound;
            probability =
                static_cast<uint16_t>(probability + ((kProbabilityOne - probability) >> kMoveBits));
            bit = 0;
        } else {
            range_ -= bound;
            code_ -= bound;
            probability = static_cast<uint16_t>(probability - (probability >> kMoveBits));
            bit = 1;
        }
        Normalize();
        return bit;
    }
    uint32_t Direct(int count) {
        uint32_t value = 0;
        for (; count > 0; --count) {
            range_ >>= 1;
            code_ -= range_;
            const uint32_t t = 0u - (code_ >> 31);  // all ones when the bit is 0
            code_ += range_ & t;
            if (code_ == range_) failed_ = true;
            Normalize();
            value = (value << 1) + (t + 1);
        }
        return value;
    }
    uint32_t Tree(uint16_t* probabilities, int bits) {
        uint32_t m = 1;
        for (int i = 0; i < bits; ++i) m = (m << 1) | static_cast<uint32_t>(Bit(probabilities[m]));
        return m - (1u << bits);
    }
    uint32_t ReverseTree(uint16_t* probabilities, int bits) {
        uint32_t m = 1, value = 0;
        for (int i = 0; i < bits; ++i) {
            const uint32_t bit = static_cast<uint32_t>(Bit(probabilities[m]));
            m = (m << 1) | bit;
            value |= bit << i;
        }
        return value;
    }
    [[nodiscard]] bool EndedWell() const { return !failed_ && code_ == 0; }
    [[nodiscard]] bool Failed() const { return failed_; }

  private:
    uint8_t Next() {
        uint8_t b = 0;
        if (!failed_ && !source_.byte(source_.context, &b)) failed_ = true;
        return b;
    }
    void Normalize() {
        if (range_ < kTopValue) {
            range_ <<= 8;
            code_ = code_ << 8 | Next();
        }
    }

    const LzSource& source_;
    uint32_t range_ = 0xFFFFFFFFu, code_ = 0;
    bool failed_ = false;
};

uint32_t DecodeLength(RangeDecoder& rc, LengthModel& m) {
    if (rc.Bit(m.choice) == 0) return rc.Tree(m.low, 3);
    if (rc.Bit(m.choice2) == 0) return 8 + rc.Tree(m.mid, 3);
    return 16 + rc.Tree(m.high, 8);
}

// The distance less 1 of a match whose length less 2 is `length`.
uint32_t DecodeDistance(RangeDecoder& rc, Model& m, uint32_t length) {
    const uint32_t slot = rc.Tree(m.slot[DistanceLengthState(length)], kSlotBits);
    if (slot < 4) return slot;
    const int direct = static_cast<int>(slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << direct;
    if (slot < kEndSlotModel) return distance + rc.ReverseTree(m.special + distance - slot, direct);
    distance += rc.Direct(direct - kAlignBits) << kAlignBits;
    return distance + rc.ReverseTree(m.align, kAlignBits);
}

}  // namespace

bool LzDecode(const LzSource& source, uint8_t* out, size_t size, size_t start) {
    if (source.byte == nullptr || start > size) return false;
    Model m;
    m.Reset();
    RangeDecoder rc(source);
    if (!rc.Start()) return false;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    int state = 0;
    size_t pos = start;
    while (pos < size) {
        if (rc.Failed()) return false;
        if (rc.Bit(m.isMatch[state]) == 0) {
            uint16_t* p = m.LiteralProbabilities(pos > 0 ? out[pos - 1] : 0);
            uint32_t symbol = 1;
            if (state >= kLiteralStates) {
                // After a match the byte at the last distance guides the literal's bits until
                // one differs (a match always checked that distance against the block's start).
                uint32_t matchByte = out[pos - rep0 - 1];
                do {
                    const uint32_t matchBit = (matchByte >> 7) & 1;
                    matchByte <<= 1;
                    const uint32_t bit =
                        static_cast<uint32_t>(rc.Bit(p[((1 + matchBit) << 8) + symbol]));
                    symbol = symbol << 1 | bit;
                    if (matchBit != bit) break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100) symbol = symbol << 1 | static_cast<uint32_t>(rc.Bit(p[symbol]));
            out[pos++] = static_cast<uint8_t>(symbol);
            state = AfterLiteral(state);
            continue;
        }
        uint32_t length;
        if (rc.Bit(m.isRep[state]) != 0) {
            if (pos == 0) return false;
            if (rc.Bit(m.isRepG0[state]) == 0) {
                if (rc.Bit(m.isRep0Long[state]) == 0) {
                    if (rep0 >= pos) return false;
                    out[pos] = out[pos - rep0 - 1];
                    ++pos;
                    state = AfterShortRep(state);
                    continue;
                }
            } else {
                uint32_t distance;
                if (rc.Bit(m.isRepG1[state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc.Bit(m.isRepG2[state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = DecodeLength(rc, m.repLength);
            state = AfterRep(state);
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = DecodeLength(rc, m.length);
            state = AfterMatch(state);
            rep0 = DecodeDistance(rc, m, length);
        }
        length += kMinMatch;
        if (rep0 >= pos || length > size - pos) return false;
        const uint8_t* from = out + pos - rep0 - 1;
        for (uint32_t i = 0; i < length; ++i) out[pos + i] = from[i];
        pos += length;
    }
    return rc.EndedWell();
}

}  // namespace se
