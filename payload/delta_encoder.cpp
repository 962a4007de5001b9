#include "payload/delta_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>

#include "payload/delta_input.h"
#include "payload/difference_delta.h"
#include "payload/lz_coder.h"
#include "payload/lz_delta.h"
#include "payload/vcdiff_format.h"

namespace se {
namespace {

// Differing bytes between two copies at one alignment that a difference delta carries as
// differences whatever they are.
constexpr uint64_t kMaxDifferenceGap = 65536;
// The shortest copy that starts a region (or ends one at another alignment).
constexpr uint64_t kMinRegionCopy = 12;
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
// offset minus the target offset of the window's last match from the base.
class Matcher {
  public:
    Matcher(const BaseIndex& index, const uint8_t* target) : index_(index), target_(target) {}

    // Each window starts afresh (no alignment or address carried from the one before), so that
    // windows may be matched on any thread and give the same bytes.
    void Window(uint64_t start, uint64_t end, std::vector<Op>& ops) {
        ops.clear();
        haveResume_ = false;
        std::fill(std::begin(near_), std::end(near_), 0);
        nextNear_ = 0;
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
    static constexpr int kBaseDepth = 64;
    static constexpr int kSelfDepth = 64;
    // A COPY is taken when it saves at least this many bytes against adding its bytes; one found
    // only through the base's short hashes, this many.
    static constexpr int64_t kMinGain = 1;
    static constexpr int64_t kMinShortGain = 2;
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
        // A match shorter than the index's hashes, at the base's last offset with the same first
        // bytes: taken only when it saves more than a byte, or its instruction and address cost
        // more than its bytes once the patch is compressed.
        if (best.length < BaseIndex::kHashLength && left >= BaseIndex::kShortLength) {
            const Match before = best;
            if (const uint64_t s = index_.LastShort(target_ + t); s != UINT64_MAX) {
                consider(s, false);
            }
            if (best.gain < kMinShortGain) best = before;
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

    // Extends a long match taken further back, over what earlier matches covered (short copies
    // taken before the alignment that goes on was found), and takes those back.
    void ReachBack(Match& match, uint64_t pending, std::vector<Op>& ops) const {
        if (match.start != pending || match.length < kNiceLength) return;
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

// A stretch of the target made from the base at one alignment, byte by byte: base[from + i]
// plus a difference (0 where they agree).
struct Region {
    uint64_t at, length, from;
};

// How far a region reaches into the bytes after it (or, with `backwards`, before it) at its own
// alignment: the length where the bytes that agree outnumber the others the most.
uint64_t ReachAt(const uint8_t* base, uint64_t baseSize, const uint8_t* target, uint64_t targetAt,
                 uint64_t baseAt, uint64_t most, bool backwards) {
    int64_t score = 0, bestScore = 0;
    uint64_t best = 0;
    for (uint64_t i = 0; i < most; ++i) {
        if (backwards ? (baseAt < i + 1) : (baseAt + i >= baseSize)) break;
        const bool agree = backwards ? base[baseAt - i - 1] == target[targetAt - i - 1]
                                     : base[baseAt + i] == target[targetAt + i];
        score += agree ? 1 : -1;
        if (score > bestScore) {
            bestScore = score;
            best = i + 1;
        }
    }
    return best;
}

// The window's copies from the base made into regions: copies at one alignment with a few
// differing bytes between them become one region, the differences carried beside it; each
// region then reaches as far as its alignment keeps agreeing more than not.
void RegionsOf(const std::vector<Op>& ops, const BaseIndex& index, const uint8_t* target,
               uint64_t start, uint64_t end, std::vector<Region>& regions) {
    const uint8_t* base = index.base();
    const uint64_t baseSize = index.size();
    regions.clear();
    for (const Op& op : ops) {
        if (op.type != Op::kCopy || op.size < kMinRegionCopy) continue;
        if (!regions.empty()) {
            Region& last = regions.back();
            const uint64_t gap = op.at - (last.at + last.length);
            if (op.from - op.at == last.from - last.at &&
                (gap <= kMaxDifferenceGap || ReachAt(base, baseSize, target, last.at + last.length,
                                                     last.from + last.length, gap, false) == gap)) {
                last.length = op.at + op.size - last.at;
                continue;
            }
        }
        regions.push_back({op.at, op.size, op.from});
    }
    // Each gap between regions shared: the region before reaches forward first, then the one
    // after backward into what is left.
    for (size_t k = 0; k <= regions.size(); ++k) {
        const uint64_t gapStart = k == 0 ? start : regions[k - 1].at + regions[k - 1].length;
        const uint64_t gapEnd = k == regions.size() ? end : regions[k].at;
        uint64_t left = gapEnd - gapStart;
        if (k > 0) {
            Region& before = regions[k - 1];
            const uint64_t n =
                ReachAt(base, baseSize, target, gapStart, before.from + before.length, left, false);
            before.length += n;
            left -= n;
        }
        if (k < regions.size()) {
            Region& after = regions[k];
            const uint64_t n = ReachAt(base, baseSize, target, after.at, after.from, left, true);
            after.at -= n;
            after.from -= n;
            after.length += n;
        }
    }
}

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
    if (step_ == 1) {
        shortBits_ = std::max(bits_, 12);
        short_.assign(size_t{1} << shortBits_, 0);
        for (uint64_t p = 0; p + kShortLength <= size; ++p) {
            short_[ShortSlot(base + p)] = static_cast<uint32_t>(p + 1);
        }
    }
}

uint64_t BaseIndex::LastShort(const uint8_t* p) const {
    if (short_.empty()) return UINT64_MAX;
    const uint32_t last = short_[ShortSlot(p)];
    return last == 0 ? UINT64_MAX : last - 1;
}

size_t BaseIndex::ShortSlot(const uint8_t* p) const {
    uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return (x * 2654435761u) >> (32 - shortBits_);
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

namespace {

// Appends one window of VCDIFF: its source segment spans the base from the window's lowest copy
// address to its highest.
bool VcdiffWindow(const std::vector<Op>& ops, const uint8_t* target, uint64_t start, uint64_t end,
                  std::vector<uint8_t>& out) {
    uint64_t low = UINT64_MAX, high = 0;
    for (const Op& op : ops) {
        if (op.type != Op::kCopy) continue;
        low = std::min(low, op.from);
        high = std::max(high, op.from + op.size);
    }
    const bool source = low != UINT64_MAX;
    const uint64_t segmentAt = source ? low : 0, segmentLength = source ? high - low : 0;
    std::vector<uint8_t> data, inst, addr;
    EncodeSections(ops, target, start, segmentAt, segmentLength, data, inst, addr);
    out.push_back(source ? 0x01 : 0x00);
    if (source) {
        PutVarint(out, segmentLength);
        PutVarint(out, segmentAt);
    }
    const uint64_t windowLength = end - start;
    const uint64_t encoding = VarintLength(windowLength) + 1 + VarintLength(data.size()) +
                              VarintLength(inst.size()) + VarintLength(addr.size()) + data.size() +
                              inst.size() + addr.size();
    if (encoding > 2 * kEncoderWindow) return false;  // past what the decoder takes
    PutVarint(out, encoding);
    PutVarint(out, windowLength);
    out.push_back(0);
    PutVarint(out, data.size());
    PutVarint(out, inst.size());
    PutVarint(out, addr.size());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), inst.begin(), inst.end());
    out.insert(out.end(), addr.begin(), addr.end());
    return true;
}

// The differences as runs: zeros, then differences carried up to the next kMinZeroRun zeros (a
// shorter run of zeros among them is carried too).
void PutDifferences(const std::vector<uint8_t>& diff, std::vector<uint8_t>& out) {
    constexpr size_t kMinZeroRun = 32;
    size_t i = 0;
    while (i < diff.size()) {
        size_t zeros = 0;
        while (i + zeros < diff.size() && diff[i + zeros] == 0) ++zeros;
        const size_t from = i + zeros;
        size_t to = from;
        while (to < diff.size()) {
            size_t z = 0;
            while (to + z < diff.size() && diff[to + z] == 0 && z < kMinZeroRun) ++z;
            if (z == kMinZeroRun || to + z == diff.size()) break;
            to += z + 1;  // the zeros, and the difference after them
        }
        PutVarint(out, zeros);
        PutVarint(out, to - from);
        out.insert(out.end(), diff.begin() + static_cast<ptrdiff_t>(from),
                   diff.begin() + static_cast<ptrdiff_t>(to));
        i = to;
    }
}

// Appends one window of a difference delta: a step for the bytes before the first region, then
// one per region with the bytes up to the next carried whole. `position` is where the decoder is
// in the base, carried from window to window.
bool DifferenceWindow(const std::vector<Region>& regions, const BaseIndex& index,
                      const uint8_t* target, uint64_t start, uint64_t end, uint64_t& position,
                      std::vector<uint8_t>& out) {
    std::vector<uint8_t> control, diff, extra;
    const auto step = [&](uint64_t from, uint64_t copy, uint64_t wholeAt, uint64_t wholeEnd) {
        const int64_t seek = static_cast<int64_t>(from - position);
        PutVarint(control, seek < 0 ? (uint64_t(-(seek + 1)) << 1) | 1 : uint64_t(seek) << 1);
        PutVarint(control, copy);
        PutVarint(control, wholeEnd - wholeAt);
        extra.insert(extra.end(), target + wholeAt, target + wholeEnd);
        position = from + copy;
    };
    const uint64_t first = regions.empty() ? end : regions[0].at;
    if (first > start) step(position, 0, start, first);
    for (size_t k = 0; k < regions.size(); ++k) {
        const Region& r = regions[k];
        for (uint64_t i = 0; i < r.length; ++i) {
            diff.push_back(static_cast<uint8_t>(target[r.at + i] - index.base()[r.from + i]));
        }
        step(r.from, r.length, r.at + r.length, k + 1 < regions.size() ? regions[k + 1].at : end);
    }
    std::vector<uint8_t> runs;
    PutDifferences(diff, runs);
    if (control.size() + runs.size() + extra.size() > kMaxDifferenceSections) {
        return false;  // past what the decoder takes
    }
    PutVarint(out, end - start);
    PutVarint(out, control.size());
    PutVarint(out, runs.size());
    PutVarint(out, extra.size());
    out.insert(out.end(), control.begin(), control.end());
    out.insert(out.end(), runs.begin(), runs.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return true;
}

}  // namespace

void EncodeDeltas(const BaseIndex& index, const uint8_t* target, uint64_t targetSize,
                  uint64_t limit, std::vector<uint8_t>* vcdiff, std::vector<uint8_t>* difference,
                  unsigned threads) {
    if (vcdiff != nullptr) {
        vcdiff->assign(std::begin(kVcdiffMagic), std::end(kVcdiffMagic));
        vcdiff->push_back(0x00);  // header indicator: no secondary compressor, no code table
    }
    if (difference != nullptr) {
        difference->assign(std::begin(kDifferenceMagic), std::end(kDifferenceMagic));
    }
    // What one window gives, matched on its own thread (each thread's matcher kept from batch to
    // batch); written out in the windows' order.
    struct Matched {
        explicit Matched(Matcher m) : matcher(std::move(m)) {}
        Matcher matcher;
        uint64_t start = 0, end = 0;
        std::vector<Op> ops;
        std::vector<Region> regions;
        std::vector<uint8_t> vcdiff;
        bool fits = true;  // its VCDIFF within what the decoder takes
    };
    const uint64_t windows = (targetSize + kEncoderWindow - 1) / kEncoderWindow;
    const unsigned batch =
        static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(threads, windows)));
    std::vector<Matched> matched(batch, Matched(Matcher(index, target)));
    const auto match = [&](Matched& m) {
        m.matcher.Window(m.start, m.end, m.ops);
        m.vcdiff.clear();
        if (vcdiff != nullptr) m.fits = VcdiffWindow(m.ops, target, m.start, m.end, m.vcdiff);
        if (difference != nullptr) RegionsOf(m.ops, index, target, m.start, m.end, m.regions);
    };
    uint64_t position = 0;
    for (uint64_t first = 0; first < windows && (vcdiff != nullptr || difference != nullptr);
         first += batch) {
        const uint64_t count = std::min<uint64_t>(batch, windows - first);
        for (uint64_t k = 0; k < count; ++k) {
            matched[k].start = (first + k) * kEncoderWindow;
            matched[k].end = std::min(targetSize, matched[k].start + kEncoderWindow);
        }
        if (count == 1) {
            match(matched[0]);
        } else {
            std::vector<std::thread> running;
            for (uint64_t k = 1; k < count; ++k) running.emplace_back(match, std::ref(matched[k]));
            match(matched[0]);
            for (std::thread& t : running) t.join();
        }
        for (uint64_t k = 0; k < count; ++k) {
            const Matched& m = matched[k];
            if (vcdiff != nullptr) {
                vcdiff->insert(vcdiff->end(), m.vcdiff.begin(), m.vcdiff.end());
                if (!m.fits || vcdiff->size() > limit) {
                    vcdiff->clear();
                    vcdiff = nullptr;
                }
            }
            if (difference != nullptr && (!DifferenceWindow(m.regions, index, target, m.start,
                                                            m.end, position, *difference) ||
                                          difference->size() > limit)) {
                difference->clear();
                difference = nullptr;
            }
        }
    }
}

namespace {

// `work(k)` for each k below `count`, on up to `threads` threads, each taking the next k.
template <typename Work>
void OnThreads(unsigned threads, size_t count, Work work) {
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t k; (k = next++) < count;) work(k);
    };
    std::vector<std::thread> running;
    for (unsigned t = 1; t < threads && t < count; ++t) running.emplace_back(run);
    run();
    for (std::thread& t : running) t.join();
}

}  // namespace

void CodeDifferenceDelta(const std::vector<uint8_t>& difference, std::vector<uint8_t>* coded,
                         unsigned threads) {
    coded->clear();
    if (difference.size() < sizeof kDifferenceMagic) return;
    // The windows' heads and sections, as DifferenceWindow wrote them.
    struct Coded {
        uint64_t lengths[4] = {};
        const uint8_t* sections = nullptr;
        std::vector<uint8_t> bytes;
    };
    std::vector<Coded> windows;
    delta_input::Section in{difference.data() + sizeof kDifferenceMagic,
                            difference.data() + difference.size()};
    while (in.next < in.end) {
        Coded& w = windows.emplace_back();
        for (uint64_t& length : w.lengths) in.Varint(&length);
        w.sections = in.next;
        in.next += w.lengths[1] + w.lengths[2] + w.lengths[3];
    }
    OnThreads(threads, windows.size(), [&](size_t k) {
        Coded& w = windows[k];
        LzEncode(w.sections, w.lengths[1] + w.lengths[2] + w.lengths[3], w.bytes);
    });
    coded->assign(std::begin(kCodedDifferenceMagic), std::end(kCodedDifferenceMagic));
    for (const Coded& w : windows) {
        if (w.bytes.size() > MostCodedLength(w.lengths[1] + w.lengths[2] + w.lengths[3])) {
            coded->clear();  // past what the decoder takes
            return;
        }
        for (const uint64_t length : w.lengths) PutVarint(*coded, length);
        PutVarint(*coded, w.bytes.size());
        coded->insert(coded->end(), w.bytes.begin(), w.bytes.end());
    }
}

void EncodeLzDelta(const uint8_t* base, uint64_t baseSize, const uint8_t* target,
                   uint64_t targetSize, std::vector<uint8_t>* out, unsigned threads) {
    static_assert(kEncoderWindow <= kMaxLzWindow);
    struct Window {
        uint64_t at = 0, length = 0, dictionaryAt = 0, dictionary = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Window> windows;
    for (uint64_t at = 0; at < targetSize; at += kEncoderWindow) {
        Window& w = windows.emplace_back();
        w.at = at;
        w.length = std::min(kEncoderWindow, targetSize - at);
        w.dictionary = std::min(baseSize, kMaxLzDictionary);
        // The base's stretch around where the window lies, in proportion.
        const uint64_t middle = static_cast<uint64_t>(
            (static_cast<long double>(at) + static_cast<long double>(w.length) / 2) * baseSize /
            static_cast<long double>(targetSize));
        w.dictionaryAt =
            std::min(baseSize - w.dictionary, middle - std::min(middle, w.dictionary / 2));
    }
    OnThreads(threads, windows.size(), [&](size_t k) {
        Window& w = windows[k];
        std::vector<uint8_t> data(base + w.dictionaryAt, base + w.dictionaryAt + w.dictionary);
        data.insert(data.end(), target + w.at, target + w.at + w.length);
        LzEncode(data.data(), data.size(), w.bytes, 9, static_cast<size_t>(w.dictionary));
    });
    out->assign(std::begin(kLzDeltaMagic), std::end(kLzDeltaMagic));
    for (const Window& w : windows) {
        if (w.bytes.size() > MostCodedLength(w.length)) {
            out->clear();  // past what the decoder takes
            return;
        }
        PutVarint(*out, w.length);
        PutVarint(*out, w.dictionaryAt);
        PutVarint(*out, w.dictionary);
        PutVarint(*out, w.bytes.size());
        out->insert(out->end(), w.bytes.begin(), w.bytes.end());
    }
}

bool EncodeDelta(const BaseIndex& index, const uint8_t* target, uint64_t targetSize, uint64_t limit,
                 std::vector<uint8_t>* out) {
    EncodeDeltas(index, target, targetSize, limit, out, nullptr);
    return !out->empty();
}

}  // namespace se
