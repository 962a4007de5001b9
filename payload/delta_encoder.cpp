#include "payload/delta_encoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "payload/vcdiff_format.h"

namespace se {
namespace {

// Blocks in the index at most: 4 bytes a slot, so 128 MiB of index whatever the base's size.
constexpr uint64_t kMaxBlocks = uint64_t{1} << 25;
// The shortest match taken at the last match's alignment: shorter ones cost as much as the bytes.
constexpr uint64_t kMinResumed = 6;
// The shortest run of one byte written as a RUN.
constexpr uint64_t kMinRun = 16;

constexpr int kNearSlots = kVcdiffNearSlots;
constexpr int kSameSlots = kVcdiffSameSlots;

uint64_t PairKey(const VcdiffInstruction& first, const VcdiffInstruction& second) {
    const auto key = [](const VcdiffInstruction& i) {
        return uint32_t{i.type} << 16 | uint32_t{i.size} << 8 | i.mode;
    };
    return uint64_t{key(first)} << 32 | key(second);
}

// The default code table's opcode for exactly `first` then `second` (a single instruction:
// `second` a no-op); -1 when the table has none.
int Opcode(VcdiffInstruction first, VcdiffInstruction second = {kVcdiffNoop, 0, 0}) {
    static const std::unordered_map<uint64_t, int> inverse = [] {
        std::unordered_map<uint64_t, int> map;
        const VcdiffCode* table = DefaultCodeTable();
        for (int op = 0; op < 256; ++op)
            map.emplace(PairKey(table[op].first, table[op].second), op);
        return map;
    }();
    const auto found = inverse.find(PairKey(first, second));
    return found == inverse.end() ? -1 : found->second;
}

uint8_t Size(uint64_t size) { return static_cast<uint8_t>(size); }

uint64_t MatchForward(const uint8_t* a, const uint8_t* b, uint64_t limit) {
    uint64_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) break;
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(digits[--n] | 0x80);
    out.push_back(digits[0]);
}

size_t VarintLength(uint64_t value) {
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

struct Op {
    enum Type { kAdd, kRun, kCopy } type;
    uint64_t size;
    uint64_t from;  // ADD, RUN: offset in the target; COPY: offset in the base
};

// The address caches (RFC 3284, 5.1 to 5.3), as the decoder keeps them.
class AddressCache {
  public:
    // The cheapest mode for `address` at `here`, its address bytes appended to `addr`.
    int Encode(uint64_t address, uint64_t here, std::vector<uint8_t>& addr) {
        int mode = 0;
        uint64_t value = address;
        size_t cost = VarintLength(address);
        if (VarintLength(here - address) < cost) {
            mode = 1;
            value = here - address;
            cost = VarintLength(value);
        }
        for (int i = 0; i < kNearSlots; ++i) {
            if (address >= near_[i] && VarintLength(address - near_[i]) < cost) {
                mode = 2 + i;
                value = address - near_[i];
                cost = VarintLength(value);
            }
        }
        const size_t slot = address % kSameSlots;
        if (same_[slot] == address && cost > 1) {
            mode = 2 + kNearSlots + static_cast<int>(slot / 256);
            addr.push_back(static_cast<uint8_t>(slot % 256));
        } else {
            PutVarint(addr, value);
        }
        near_[next_] = address;
        next_ = (next_ + 1) % kNearSlots;
        same_[slot] = address;
        return mode;
    }

  private:
    uint64_t near_[kNearSlots] = {};
    int next_ = 0;
    uint64_t same_[kSameSlots] = {};
};

// One window's instructions into its three sections, with the default code table's pairs.
void EncodeSections(const std::vector<Op>& ops, const uint8_t* target, uint64_t segmentAt,
                    uint64_t segmentLength, std::vector<uint8_t>& data, std::vector<uint8_t>& inst,
                    std::vector<uint8_t>& addr) {
    AddressCache cache;
    uint64_t made = 0;
    for (size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        if (op.type == Op::kRun) {
            inst.push_back(static_cast<uint8_t>(Opcode({kVcdiffRun, 0, 0})));
            PutVarint(inst, op.size);
            data.push_back(target[op.from]);
            made += op.size;
            continue;
        }
        if (op.type == Op::kAdd) {
            data.insert(data.end(), target + op.from, target + op.from + op.size);
            made += op.size;
            const Op* next = k + 1 < ops.size() ? &ops[k + 1] : nullptr;
            if (op.size <= 4 && next != nullptr && next->type == Op::kCopy && next->size >= 4 &&
                next->size <= 6) {
                std::vector<uint8_t> address;
                AddressCache trial = cache;
                const int mode =
                    trial.Encode(next->from - segmentAt, segmentLength + made, address);
                const int pair = Opcode({kVcdiffAdd, Size(op.size), 0},
                                        {kVcdiffCopy, Size(next->size), uint8_t(mode)});
                if (pair >= 0) {
                    cache = trial;
                    addr.insert(addr.end(), address.begin(), address.end());
                    inst.push_back(static_cast<uint8_t>(pair));
                    made += next->size;
                    ++k;
                    continue;
                }
            }
            if (op.size <= 17) {
                inst.push_back(static_cast<uint8_t>(Opcode({kVcdiffAdd, Size(op.size), 0})));
            } else {
                inst.push_back(static_cast<uint8_t>(Opcode({kVcdiffAdd, 0, 0})));
                PutVarint(inst, op.size);
            }
            continue;
        }
        const int mode = cache.Encode(op.from - segmentAt, segmentLength + made, addr);
        made += op.size;
        const Op* next = k + 1 < ops.size() ? &ops[k + 1] : nullptr;
        if (op.size == 4 && next != nullptr && next->type == Op::kAdd && next->size == 1) {
            inst.push_back(
                static_cast<uint8_t>(Opcode({kVcdiffCopy, 4, uint8_t(mode)}, {kVcdiffAdd, 1, 0})));
            data.push_back(target[next->from]);
            made += 1;
            ++k;
        } else if (op.size >= 4 && op.size <= 18) {
            inst.push_back(
                static_cast<uint8_t>(Opcode({kVcdiffCopy, Size(op.size), uint8_t(mode)})));
        } else {
            inst.push_back(static_cast<uint8_t>(Opcode({kVcdiffCopy, 0, uint8_t(mode)})));
            PutVarint(inst, op.size);
        }
    }
}

// The greedy matcher over one window of the target; `resume` is the base offset minus the target
// offset of the last match, carried from window to window.
class Matcher {
  public:
    Matcher(const BaseIndex& index, const uint8_t* target) : index_(index), target_(target) {}

    void Window(uint64_t start, uint64_t end, std::vector<Op>& ops) {
        ops.clear();
        const size_t block = index_.block();
        uint64_t pending = start;  // the first byte not yet covered
        uint64_t t = start;
        bool hashed = false;
        uint32_t hash = 0;
        while (t < end) {
            Match best{0, 0, t};
            ResumedMatch(t, end, best);
            if (best.length < block && t + block <= end) {
                if (!hashed) {
                    hash = index_.Hash(target_ + t);
                    hashed = true;
                }
                IndexedMatch(t, end, pending, hash, best);
            }
            if (best.length == 0) {
                const uint64_t run = RunAt(t, end);
                if (run >= kMinRun) {
                    Add(ops, pending, t);
                    ops.push_back({Op::kRun, run, t});
                    t += run;
                    pending = t;
                    hashed = false;
                    continue;
                }
                if (hashed && t + block < end)
                    hash = index_.Roll(hash, target_[t], target_[t + block]);
                ++t;
                continue;
            }
            Add(ops, pending, best.start);
            ops.push_back({Op::kCopy, best.length, best.from});
            t = best.start + best.length;
            pending = t;
            hashed = false;
            resume_ = static_cast<int64_t>(best.from + best.length) - static_cast<int64_t>(t);
            haveResume_ = true;
        }
        Add(ops, pending, end);
    }

  private:
    // A copy of `length` bytes from the base at `from` for the target from `start` on.
    struct Match {
        uint64_t length, from, start;
    };

    // The last match's alignment, carried on to target offset t.
    void ResumedMatch(uint64_t t, uint64_t end, Match& best) const {
        if (!haveResume_) return;
        const int64_t s = static_cast<int64_t>(t) + resume_;
        const uint64_t baseSize = index_.size();
        if (s < 0 || static_cast<uint64_t>(s) >= baseSize) return;
        const uint64_t limit = std::min(end - t, baseSize - uint64_t(s));
        const uint64_t n = MatchForward(index_.base() + s, target_ + t, limit);
        if (n >= kMinResumed) best = Match{n, uint64_t(s), t};
    }

    // The index's block for the target's block at t, extended backwards down to `pending`; kept
    // when it is longer than `best`.
    void IndexedMatch(uint64_t t, uint64_t end, uint64_t pending, uint32_t hash,
                      Match& best) const {
        const uint64_t s = index_.Find(hash);
        if (s == UINT64_MAX) return;
        const uint8_t* base = index_.base();
        const uint64_t limit = std::min(end - t, index_.size() - s);
        const uint64_t n = MatchForward(base + s, target_ + t, limit);
        if (n < index_.block()) return;
        uint64_t back = 0;
        while (t - back > pending && s - back > 0 && base[s - back - 1] == target_[t - back - 1]) {
            ++back;
        }
        if (n + back > best.length) best = Match{n + back, s - back, t - back};
    }

    void Add(std::vector<Op>& ops, uint64_t from, uint64_t to) {
        if (to > from) ops.push_back({Op::kAdd, to - from, from});
    }
    uint64_t RunAt(uint64_t t, uint64_t end) const {
        uint64_t n = 1;
        while (t + n < end && target_[t + n] == target_[t]) ++n;
        return n;
    }

    const BaseIndex& index_;
    const uint8_t* target_;
    int64_t resume_ = 0;
    bool haveResume_ = false;
};

}  // namespace

BaseIndex::BaseIndex(const uint8_t* base, uint64_t size) : base_(base), size_(size) {
    while (size / block_ > kMaxBlocks) block_ *= 2;
    for (size_t i = 1; i < block_; ++i) power_ *= kMultiplier;
    const uint64_t blocks = size / block_;
    bits_ = 1;
    while ((uint64_t{1} << bits_) < blocks && bits_ < 31) ++bits_;
    slots_.assign(size_t{1} << bits_, 0);
    // The first block of a content keeps its slot: later copies of it match as well.
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint32_t h = Hash(base + b * block_);
        uint32_t& slot = slots_[(h * 0x9E3779B1u) >> (32 - bits_)];
        if (slot == 0) slot = static_cast<uint32_t>(b + 1);
    }
}

uint32_t BaseIndex::Hash(const uint8_t* p) const {
    uint32_t h = 0;
    for (size_t i = 0; i < block_; ++i) h = h * kMultiplier + p[i];
    return h;
}

uint64_t BaseIndex::Find(uint32_t hash) const {
    if (slots_.empty()) return UINT64_MAX;
    const uint32_t slot = slots_[(hash * 0x9E3779B1u) >> (32 - bits_)];
    return slot == 0 ? UINT64_MAX : uint64_t{slot - 1} * block_;
}

bool EncodeDelta(const BaseIndex& index, const uint8_t* target, uint64_t targetSize, uint64_t limit,
                 std::vector<uint8_t>* out) {
    out->assign(std::begin(kVcdiffMagic), std::end(kVcdiffMagic));
    out->push_back(0x00);  // header indicator: no secondary compressor, no code table
    Matcher matcher(index, target);
    std::vector<Op> ops;
    std::vector<uint8_t> data, inst, addr;
    for (uint64_t start = 0; start < targetSize; start += kEncoderWindow) {
        const uint64_t end = std::min(targetSize, start + kEncoderWindow);
        matcher.Window(start, end, ops);
        uint64_t low = UINT64_MAX, high = 0;
        for (const Op& op : ops) {
            if (op.type != Op::kCopy) continue;
            low = std::min(low, op.from);
            high = std::max(high, op.from + op.size);
        }
        const bool source = low != UINT64_MAX;
        const uint64_t segmentAt = source ? low : 0, segmentLength = source ? high - low : 0;
        data.clear();
        inst.clear();
        addr.clear();
        EncodeSections(ops, target, segmentAt, segmentLength, data, inst, addr);
        out->push_back(source ? 0x01 : 0x00);
        if (source) {
            PutVarint(*out, segmentLength);
            PutVarint(*out, segmentAt);
        }
        const uint64_t windowLength = end - start;
        const uint64_t encoding = VarintLength(windowLength) + 1 + VarintLength(data.size()) +
                                  VarintLength(inst.size()) + VarintLength(addr.size()) +
                                  data.size() + inst.size() + addr.size();
        if (encoding > 2 * kEncoderWindow) return false;  // past what the decoder takes
        PutVarint(*out, encoding);
        PutVarint(*out, windowLength);
        out->push_back(0);
        PutVarint(*out, data.size());
        PutVarint(*out, inst.size());
        PutVarint(*out, addr.size());
        out->insert(out->end(), data.begin(), data.end());
        out->insert(out->end(), inst.begin(), inst.end());
        out->insert(out->end(), addr.begin(), addr.end());
        if (out->size() > limit) return false;
    }
    return true;
}

}  // namespace se
