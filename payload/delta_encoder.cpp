#include "payload/delta_encoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "payload/vcdiff_format.h"

namespace se {
namespace {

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
    enum Type { kAdd, kRun, kCopy, kSelf } type;
    uint64_t size;
    uint64_t
        from;  // ADD, RUN, SELF (a COPY from the target): offset in the target; COPY: in the base
    uint64_t at;  // where its bytes go in the target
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
void EncodeSections(const std::vector<Op>& ops, const uint8_t* target, uint64_t windowAt,
                    uint64_t segmentAt, uint64_t segmentLength, std::vector<uint8_t>& data,
                    std::vector<uint8_t>& inst, std::vector<uint8_t>& addr) {
    AddressCache cache;
    uint64_t made = 0;
    // A COPY's address: the base's segment first, then the window's target.
    const auto addressOf = [&](const Op& op) {
        return op.type == Op::kSelf ? segmentLength + (op.from - windowAt) : op.from - segmentAt;
    };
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
            if (op.size <= 4 && next != nullptr &&
                (next->type == Op::kCopy || next->type == Op::kSelf) && next->size >= 4 &&
                next->size <= 6) {
                std::vector<uint8_t> address;
                AddressCache trial = cache;
                const int mode = trial.Encode(addressOf(*next), segmentLength + made, address);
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
        const int mode = cache.Encode(addressOf(op), segmentLength + made, addr);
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

// How many bytes a COPY of `length` costs in the instructions and addresses sections, its address
// costing `address` bytes.
uint64_t CopyCost(uint64_t length, size_t address) {
    return (length <= 18 ? 1 : 1 + VarintLength(length)) + address;
}

// The matcher over one window of the target at a time: at each offset the longest profitable
// COPY among the last match's alignment, the base's index and the window's own bytes so far (a
// COPY from the target itself), taken greedily with a look one byte ahead. `resume` is the base
// offset minus the target offset of the last match from the base, carried from window to window.
class Matcher {
  public:
    Matcher(const BaseIndex& index, const uint8_t* target) : index_(index), target_(target) {}

    void Window(uint64_t start, uint64_t end, std::vector<Op>& ops) {
        ops.clear();
        start_ = start;
        end_ = end;
        inserted_ = start;
        heads_.assign(size_t{1} << kSelfBits, 0);
        older_.resize(end - start);
        uint64_t pending = start;  // the first byte not yet covered
        uint64_t t = start;
        Match ahead;
        bool haveAhead = false;
        while (t < end) {
            Match best = haveAhead ? ahead : Best(t, pending);
            haveAhead = false;
            if (best.gain < kMinGain) {
                const uint64_t run = RunAt(t);
                if (run >= kMinRun) {
                    Add(ops, pending, t);
                    ops.push_back({Op::kRun, run, t, t});
                    t += run;
                    pending = t;
                    continue;
                }
                ++t;
                continue;
            }
            if (t + 1 < end && best.length < kNiceLength) {
                ahead = Best(t + 1, pending);
                if (ahead.gain > best.gain) {
                    haveAhead = true;
                    ++t;
                    continue;
                }
            }
            ReachBack(best, pending, ops);
            Add(ops, pending, best.start);
            ops.push_back({best.self ? Op::kSelf : Op::kCopy, best.length, best.from, best.start});
            t = best.start + best.length;
            pending = t;
            if (!best.self) {
                resume_ = static_cast<int64_t>(best.from + best.length) - static_cast<int64_t>(t);
                haveResume_ = true;
                Remember(best.from);
            }
        }
        Add(ops, pending, end);
    }

  private:
    // The window's own bytes are found through a hash of their first kSelfLength bytes.
    static constexpr int kSelfBits = 20;
    static constexpr size_t kSelfLength = 4;
    // Candidates looked at per offset, through the base's index and through the window's own.
    static constexpr int kBaseDepth = 32;
    static constexpr int kSelfDepth = 32;
    // A COPY is taken when it saves at least this many bytes against adding its bytes.
    static constexpr int64_t kMinGain = 1;
    // A match this long ends the search: a longer one would save little more.
    static constexpr uint64_t kNiceLength = 256;
    // How far a match taken may reach back over earlier ones.
    static constexpr uint64_t kMaxReachBack = 256u << 10;

    // A copy of `length` bytes from `from` (in the base, or with `self` in the target) for the
    // target from `start` on, and the bytes it saves.
    struct Match {
        uint64_t length = 0, from = 0, start = 0;
        bool self = false;
        int64_t gain = INT64_MIN;
    };

    // The best match for the target at t, extended backwards down to `pending`.
    Match Best(uint64_t t, uint64_t pending) {
        Insert(t);
        Match best;
        const uint64_t left = end_ - t;
        const uint8_t* base = index_.base();
        const uint64_t baseSize = index_.size();
        const auto consider = [&](uint64_t from, bool self) {
            const uint8_t* origin = self ? target_ : base;
            const uint64_t limit = self ? left : std::min(left, baseSize - from);
            const uint64_t n = MatchForward(origin + from, target_ + t, limit);
            if (n < kSelfLength) return;
            const uint64_t low = self ? start_ : 0;
            uint64_t back = 0;
            while (t - back > pending && from - back > low &&
                   origin[from - back - 1] == target_[t - back - 1]) {
                ++back;
            }
            const uint64_t length = n + back;
            const uint64_t at = from - back;
            const size_t address = self ? VarintLength(t - back - at) : AddressCost(at);
            const int64_t gain =
                static_cast<int64_t>(length) - static_cast<int64_t>(CopyCost(length, address));
            if (gain > best.gain) best = Match{length, at, t - back, self, gain};
        };
        if (haveResume_) {
            const int64_t s = static_cast<int64_t>(t) + resume_;
            if (s >= 0 && static_cast<uint64_t>(s) < baseSize) consider(uint64_t(s), false);
        }
        if (left >= BaseIndex::kHashLength) {
            int depth = kBaseDepth;
            for (uint64_t s = index_.First(index_.Hash(target_ + t));
                 s != UINT64_MAX && depth > 0 && best.length < kNiceLength;
                 s = index_.Next(s), --depth) {
                consider(s, false);
            }
        }
        if (left >= kSelfLength) {
            int depth = kSelfDepth;
            for (uint32_t p = heads_[SelfHash(target_ + t)];
                 p != 0 && depth > 0 && best.length < kNiceLength; p = older_[p - 1], --depth) {
                const uint64_t from = start_ + p - 1;
                if (from < t) consider(from, true);
            }
        }
        return best;
    }

    // Puts every offset of the window before `t` into the window's own hash chains.
    void Insert(uint64_t t) {
        for (; inserted_ < t; ++inserted_) {
            if (end_ - inserted_ < kSelfLength) continue;
            uint32_t& head = heads_[SelfHash(target_ + inserted_)];
            older_[inserted_ - start_] = head;
            head = static_cast<uint32_t>(inserted_ - start_ + 1);
        }
    }

    static uint32_t SelfHash(const uint8_t* p) {
        uint32_t x;
        std::memcpy(&x, p, sizeof x);
        return (x * 0x9E3779B1u) >> (32 - kSelfBits);
    }

    // What a base address costs, from the last addresses taken (as the near cache would write
    // it) or whole.
    size_t AddressCost(uint64_t from) const {
        size_t cost = VarintLength(from);
        for (const uint64_t near : near_) {
            if (from >= near) cost = std::min(cost, VarintLength(from - near));
        }
        return cost;
    }
    void Remember(uint64_t from) {
        near_[nextNear_] = from;
        nextNear_ = (nextNear_ + 1) % kNearSlots;
    }

    void Add(std::vector<Op>& ops, uint64_t from, uint64_t to) {
        if (to > from) ops.push_back({Op::kAdd, to - from, from, from});
    }

    // Extends the match taken further back, over what earlier matches covered (a short copy taken
    // before the alignment that goes on was found), and takes those back.
    void ReachBack(Match& match, uint64_t pending, std::vector<Op>& ops) const {
        if (match.start != pending) return;
        const uint8_t* origin = match.self ? target_ : index_.base();
        const uint64_t low = match.self ? start_ : 0;
        const uint64_t floor = pending - std::min(pending - start_, kMaxReachBack);
        uint64_t back = 0;
        while (match.start - back > floor && match.from - back > low &&
               origin[match.from - back - 1] == target_[match.start - back - 1]) {
            ++back;
        }
        if (back == 0) return;
        match.start -= back;
        match.from -= back;
        match.length += back;
        while (!ops.empty() && ops.back().at + ops.back().size > match.start) {
            Op& last = ops.back();
            if (last.at >= match.start) {
                ops.pop_back();
                continue;
            }
            last.size = match.start - last.at;
            if ((last.type == Op::kCopy || last.type == Op::kSelf) && last.size < kSelfLength) {
                last.type = Op::kAdd;  // too short to be worth a copy
                last.from = last.at;
            }
            break;
        }
    }
    uint64_t RunAt(uint64_t t) const {
        uint64_t n = 1;
        while (t + n < end_ && target_[t + n] == target_[t]) ++n;
        return n;
    }

    const BaseIndex& index_;
    const uint8_t* target_;
    uint64_t start_ = 0, end_ = 0, inserted_ = 0;
    std::vector<uint32_t> heads_;  // per hash: the window's latest offset + 1 (0: none)
    std::vector<uint32_t> older_;  // per window offset: the one before it in its chain + 1
    int64_t resume_ = 0;
    bool haveResume_ = false;
    uint64_t near_[kNearSlots] = {};
    int nextNear_ = 0;
};

}  // namespace

BaseIndex::BaseIndex(const uint8_t* base, uint64_t size) : base_(base), size_(size) {
    if (size < kHashLength) return;
    const uint64_t positions = size - kHashLength + 1;
    while ((positions + step_ - 1) / step_ > kMaxEntries) ++step_;
    const uint64_t entries = (positions + step_ - 1) / step_;
    bits_ = 1;
    while ((uint64_t{1} << bits_) < entries && bits_ < 31) ++bits_;
    heads_.assign(size_t{1} << bits_, 0);
    older_.resize(entries);
    for (uint64_t e = 0; e < entries; ++e) {
        uint32_t& head = heads_[Slot(Hash(base + e * step_))];
        older_[e] = head;
        head = static_cast<uint32_t>(e + 1);
    }
}

uint64_t BaseIndex::Hash(const uint8_t* p) const {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x * 0x9E3779B97F4A7C15u;
}

uint64_t BaseIndex::First(uint64_t hash) const {
    if (heads_.empty()) return UINT64_MAX;
    const uint32_t head = heads_[Slot(hash)];
    return head == 0 ? UINT64_MAX : uint64_t{head - 1} * step_;
}

uint64_t BaseIndex::Next(uint64_t position) const {
    const uint32_t older = older_[position / step_];
    return older == 0 ? UINT64_MAX : uint64_t{older - 1} * step_;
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
        EncodeSections(ops, target, start, segmentAt, segmentLength, data, inst, addr);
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
