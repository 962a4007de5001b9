// The LZ coder's encoder (payload/lz_coder.h): matches found through hash chains, each choice
// (a literal, a repeat of a recent distance, a new match, or waiting one byte for a longer one)
// made on the bits it would cost under the model as it stands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "payload/lz_coder.h"
#include "payload/lz_model.h"

namespace se {
namespace {

using namespace lz;

class RangeEncoder {
  public:
    explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

    void Bit(uint16_t& probability, int bit) {
        const uint32_t bound = (range_ >> kProbabilityBits) * probability;
        if (bit == 0) {
            range_ = bound;
            probability =
                static_cast<uint16_t>(probability + ((kProbabilityOne - probability) >> kMoveBits));
        } else {
            low_ += bound;
            range_ -= bound;
            probability = static_cast<uint16_t>(probability - (probability >> kMoveBits));
        }
        Normalize();
    }
    void Direct(uint32_t value, int count) {
        while (count > 0) {
            range_ >>= 1;
            low_ += range_ & (0u - ((value >> --count) & 1));
            Normalize();
        }
    }
    void Tree(uint16_t* probabilities, int bits, uint32_t value) {
        uint32_t m = 1;
        for (int i = bits - 1; i >= 0; --i) {
            const int bit = static_cast<int>((value >> i) & 1);
            Bit(probabilities[m], bit);
            m = m << 1 | static_cast<uint32_t>(bit);
        }
    }
    void ReverseTree(uint16_t* probabilities, int bits, uint32_t value) {
        uint32_t m = 1;
        for (int i = 0; i < bits; ++i) {
            const int bit = static_cast<int>(value & 1);
            value >>= 1;
            Bit(probabilities[m], bit);
            m = m << 1 | static_cast<uint32_t>(bit);
        }
    }
    void Flush() {
        for (int i = 0; i < 5; ++i) ShiftLow();
    }

  private:
    void Normalize() {
        while (range_ < kTopValue) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void ShiftLow() {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t byte = cache_;
            do {
                out_.push_back(static_cast<uint8_t>(byte + carry));
                byte = 0xFF;
            } while (--pending_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++pending_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    std::vector<uint8_t>& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t pending_ = 1;
};

// Bits a decision costs, in sixteenths, for a probability of a 0 (shifted down by 4).
class Prices {
  public:
    Prices() {
        for (uint32_t i = 1; i < kEntries; ++i) {
            const double p = (i * 16.0 + 8.0) / kProbabilityOne;
            table_[i] = static_cast<uint32_t>(std::lround(-std::log2(p) * 16.0));
        }
        table_[0] = table_[1];
    }
    [[nodiscard]] uint32_t Bit(uint16_t probability, int bit) const {
        return table_[(bit == 0 ? probability : kProbabilityOne - probability) >> 4];
    }

  private:
    static constexpr uint32_t kEntries = kProbabilityOne >> 4;
    uint32_t table_[kEntries];
};

const Prices& ThePrices() {
    static const Prices prices;
    return prices;
}

uint32_t TreePrice(const uint16_t* probabilities, int bits, uint32_t value) {
    const Prices& prices = ThePrices();
    uint32_t price = 0, m = 1;
    for (int i = bits - 1; i >= 0; --i) {
        const int bit = static_cast<int>((value >> i) & 1);
        price += prices.Bit(probabilities[m], bit);
        m = m << 1 | static_cast<uint32_t>(bit);
    }
    return price;
}

uint32_t ReverseTreePrice(const uint16_t* probabilities, int bits, uint32_t value) {
    const Prices& prices = ThePrices();
    uint32_t price = 0, m = 1;
    for (int i = 0; i < bits; ++i) {
        const int bit = static_cast<int>(value & 1);
        value >>= 1;
        price += prices.Bit(probabilities[m], bit);
        m = m << 1 | static_cast<uint32_t>(bit);
    }
    return price;
}

uint32_t Slot(uint32_t distance) {  // distance less 1
    if (distance < 4) return distance;
    int bits = 31;
    while ((distance >> bits) == 0) --bits;
    return static_cast<uint32_t>(bits) * 2 + ((distance >> (bits - 1)) & 1);
}

// A match this long is taken as it is, without looking for a better way through its bytes.
uint32_t NiceLength(int level) { return level >= 9 ? 128 : level >= 5 ? 64 : 32; }

// Matches at earlier offsets of the block with the same first bytes, newest first.
class MatchFinder {
  public:
    MatchFinder(const uint8_t* data, size_t size, int level)
        : data_(data),
          size_(size),
          depth_(level >= 9   ? 96
                 : level >= 5 ? 32
                              : 8),
          nice_(NiceLength(level)) {
        while ((size_t{1} << bits_) < size && bits_ < 22) ++bits_;
        heads_.assign(size_t{1} << bits_, 0);
        older_.reset(new uint32_t[size > 0 ? size : 1]);
    }

    // The longest match at `pos` (every shorter one reached on the way, with its distance, in
    // `pairs`: lengths increasing), then `pos` is indexed.
    void Find(size_t pos, std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
        pairs.clear();
        if (pos + 3 > size_) {
            Insert(pos);
            return;
        }
        const size_t limit = std::min<size_t>(size_ - pos, kLzMaxMatch);
        uint32_t best = 2;
        uint32_t candidate = heads_[Hash(pos)];
        for (int d = 0; d < depth_ && candidate != 0; ++d) {
            const size_t at = candidate - 1;
            if (data_[at + best] == data_[pos + best] || best == 2) {
                size_t n = 0;
                while (n < limit && data_[at + n] == data_[pos + n]) ++n;
                if (n > best) {
                    best = static_cast<uint32_t>(n);
                    pairs.emplace_back(best, static_cast<uint32_t>(pos - at - 1));
                    if (n >= nice_ || n == limit) break;
                }
            }
            candidate = older_[at];
        }
        Insert(pos);
    }
    // Indexes the offsets up to `pos` not yet indexed (those inside a match taken).
    void Skip(size_t pos) {
        while (indexed_ < pos) Insert(indexed_);
    }
    // Indexes `pos` without looking for its matches.
    void Pass(size_t pos) {
        Skip(pos);
        Insert(pos);
    }

  private:
    size_t Hash(size_t pos) const {
        const uint32_t x =
            uint32_t{data_[pos]} | uint32_t{data_[pos + 1]} << 8 | uint32_t{data_[pos + 2]} << 16;
        return (x * 2654435761u) >> (32 - bits_);
    }
    void Insert(size_t pos) {
        if (pos + 3 <= size_) {
            uint32_t& head = heads_[Hash(pos)];
            older_[pos] = head;
            head = static_cast<uint32_t>(pos + 1);
        }
        indexed_ = pos + 1;
    }

    const uint8_t* data_;
    size_t size_;
    int depth_;
    uint32_t nice_;
    int bits_ = 8;
    std::vector<uint32_t> heads_;
    std::unique_ptr<uint32_t[]> older_;
    size_t indexed_ = 0;
};

// One step of the parse: how the best way found so far reaches an offset, and what the coder's
// state and recent distances would be there.
struct Node {
    uint32_t price = UINT32_MAX;
    uint32_t from = 0;    // the offset (in the stretch) the step starts at
    uint32_t length = 0;  // 1: a literal or a one-byte repeat
    uint32_t what = 0;    // kLiteral, kShortRep, kRep0 + i, or kNewMatch
    uint32_t distance = 0;
    int state = 0;
    uint32_t reps[4] = {};
    // kThree: the first step's `what`, the literals after it, the repeat's length.
    uint32_t first = 0, literals = 0, length2 = 0;
};
// kThree: a match or repeat, literals, then a repeat of that distance (Encoder::Three).
constexpr uint32_t kLiteral = 0, kShortRep = 1, kRep0 = 2, kNewMatch = 6, kThree = 7;

class Encoder {
  public:
    Encoder(const uint8_t* data, size_t size, std::vector<uint8_t>& out, int level)
        : data_(data),
          size_(size),
          rc_(out),
          finder_(data, size, level),
          nice_(NiceLength(level)),
          nodes_(kStretch + 2 * kLzMaxMatch + 2) {
        m_.Reset();
    }

    // The block is parsed a stretch at a time: every way to reach each offset of the stretch
    // (a literal, a repeat of one of the last four distances, a match of any length the finder
    // gives) priced on the model as it stands at the stretch's start, the cheapest path kept,
    // then coded (which moves the model on).
    void Run(size_t start) {
        finder_.Skip(start);  // the dictionary: indexed, not coded
        pos_ = start;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        std::vector<Node> path;
        while (pos_ < size_) {
            UpdatePrices();
            Node& start = nodes_[0];
            start = Node{};
            start.price = 0;
            start.state = state_;
            std::copy(std::begin(reps_), std::end(reps_), start.reps);
            const size_t room = std::min<size_t>(size_ - pos_, kStretch);
            for (size_t k = 1; k < nodes_.size(); ++k) nodes_[k].price = UINT32_MAX;
            // The stretch ends at its room, or right after a match as long as the finder looks
            // for (taken as it is).
            size_t end = room;
            for (size_t i = 0; i < room; ++i) {
                const Node here = nodes_[i];
                const size_t at = pos_ + i;
                const size_t left = size_ - at;
                // Where nothing has matched for a long while (compressed or random bytes), the
                // finder looks at fewer offsets (at most one in 16), indexing every one: their
                // bytes go as literals either way, and a repeat of them is still found within a
                // few bytes.
                const uint64_t skim =
                    unmatched_ < kUnmatchedRun
                        ? 0
                        : std::min<uint64_t>(15, (unmatched_ - kUnmatchedRun) / 256);
                if (skim == 0 || (unmatched_ - kUnmatchedRun) % (skim + 1) == 0) {
                    finder_.Find(at, pairs);
                } else {
                    finder_.Pass(at);
                    pairs.clear();
                }
                uint32_t longestRep = 0, longestIndex = 0;
                uint32_t repLengths[4];
                for (uint32_t r = 0; r < 4; ++r) {
                    repLengths[r] = RepLength(at, here.reps[r], left);
                    if (repLengths[r] > longestRep) {
                        longestRep = repLengths[r];
                        longestIndex = r;
                    }
                }
                if (longestRep >= nice_) {
                    Relax(i, i + longestRep, here, kRep0 + longestIndex, longestRep,
                          here.reps[longestIndex],
                          here.price + RepPrice(longestIndex, here.state) +
                              repLengthPrice_[longestRep - kMinMatch]);
                    end = i + longestRep;
                    break;
                }
                if (!pairs.empty() && pairs.back().first >= nice_) {
                    const auto [length, distance] = pairs.back();
                    Relax(i, i + length, here, kNewMatch, length, distance,
                          here.price + MatchPrice(here.state, distance, length));
                    end = i + length;
                    break;
                }
                Relax(i, i + 1, here, kLiteral, 1, 0, here.price + LiteralPrice(at, here));
                if (at > here.reps[0] && data_[at - here.reps[0] - 1] == data_[at]) {
                    Relax(i, i + 1, here, kShortRep, 1, 0, here.price + ShortRepPrice(here.state));
                }
                for (uint32_t r = 0; r < 4; ++r) {
                    const uint32_t base = here.price + RepPrice(r, here.state);
                    for (uint32_t length = kMinMatch; length <= repLengths[r]; ++length) {
                        Relax(i, i + length, here, kRep0 + r, length, here.reps[r],
                              base + repLengthPrice_[length - kMinMatch]);
                    }
                    if (repLengths[r] >= kMinMatch) {
                        Three(i, here, kRep0 + r, repLengths[r], here.reps[r],
                              base + repLengthPrice_[repLengths[r] - kMinMatch]);
                    }
                }
                const uint32_t longest = pairs.empty() ? 0 : pairs.back().first;
                unmatched_ = longest < 8 && longestRep < 4 ? unmatched_ + 1 : 0;
                uint32_t length = kMinMatch;
                const uint32_t base = here.price + IsNewMatchPrice(here.state);
                for (const auto& [most, distance] : pairs) {
                    for (; length <= most; ++length) {
                        Relax(i, i + length, here, kNewMatch, length, distance,
                              base + lengthPrice_[length - kMinMatch] +
                                  DistancePrice(distance, length));
                    }
                    Three(i, here, kNewMatch, most, distance,
                          here.price + MatchPrice(here.state, distance, most));
                }
            }
            path.clear();
            for (size_t k = end; k > 0; k = nodes_[k].from) path.push_back(nodes_[k]);
            for (auto it = path.rbegin(); it != path.rend(); ++it) Code(*it);
            finder_.Skip(pos_);
        }
        rc_.Flush();
    }

  private:
    static constexpr size_t kStretch = 2048;
    // Literals between a step and the repeat of its distance that Three prices as one.
    static constexpr uint32_t kMostBetween = 3;
    // Offsets in a row without any match before the finder starts skimming: then it skips one
    // more offset between looks for each 256 more, up to 15.
    static constexpr uint64_t kUnmatchedRun = 1024;

    // Reaches node `to` from `here` (at `from`) by one step, when that is cheaper than the way
    // it has; with `into`, the node the step makes goes there instead, whatever its price.
    void Relax(size_t from, size_t to, const Node& here, uint32_t what, uint32_t length,
               uint32_t distance, uint32_t price, Node* into = nullptr) {
        Node& n = into != nullptr ? *into : nodes_[to];
        if (into == nullptr && price >= n.price) return;
        n.price = price;
        n.from = static_cast<uint32_t>(from);
        n.length = length;
        n.what = what;
        n.distance = distance;
        std::copy(std::begin(here.reps), std::end(here.reps), n.reps);
        if (what == kLiteral) {
            n.state = AfterLiteral(here.state);
        } else if (what == kShortRep) {
            n.state = AfterShortRep(here.state);
        } else if (what == kNewMatch) {
            n.state = AfterMatch(here.state);
            n.reps[3] = here.reps[2];
            n.reps[2] = here.reps[1];
            n.reps[1] = here.reps[0];
            n.reps[0] = distance;
        } else {
            n.state = AfterRep(here.state);
            const uint32_t r = what - kRep0;
            for (uint32_t k = r; k > 0; --k) n.reps[k] = here.reps[k - 1];
            n.reps[0] = here.reps[r];
        }
    }

    // A step (a match or repeat of `length` at `distance`, costing `price` to its end), then one
    // to kMostBetween literals, then a repeat of the same distance: the way through a changed byte
    // or two in a long copy (an address that moved), priced as one, which the parse (one state a
    // node) would otherwise lose to a cheaper path to the step's end that forgets the distance.
    void Three(size_t i, const Node& here, uint32_t what, uint32_t length, uint32_t distance,
               uint32_t price) {
        Node mid;
        Relax(i, 0, here, what, length, distance, 0, &mid);
        const size_t after = i + length;  // in the stretch
        int state = mid.state;
        uint32_t literals = 0;
        for (uint32_t k = 1; k <= kMostBetween; ++k) {
            const size_t at = pos_ + after + k - 1;  // the k-th literal
            if (at + 1 + kMinMatch > size_ || after + k + kMinMatch >= nodes_.size()) return;
            Node lit = mid;
            lit.state = state;
            literals += LiteralPrice(at, lit);
            state = AfterLiteral(state);
            const uint32_t most = static_cast<uint32_t>(
                std::min<size_t>(size_ - at - 1, nodes_.size() - 1 - (after + k)));
            const uint32_t rest = RepLength(at + 1, mid.reps[0], most);
            if (rest < kMinMatch) continue;
            const uint32_t total =
                price + literals + RepPrice(0, state) + repLengthPrice_[rest - kMinMatch];
            Node& n = nodes_[after + k + rest];
            if (total >= n.price) continue;
            n = mid;
            n.price = total;
            n.from = static_cast<uint32_t>(i);
            n.what = kThree;
            n.first = what;
            n.length = length;
            n.distance = distance;
            n.literals = k;
            n.length2 = rest;
            n.state = AfterRep(state);
        }
    }

    void Code(const Node& step) {
        if (step.what == kThree) {
            Node first = step;
            first.what = step.first;
            Code(first);
            for (uint32_t k = 0; k < step.literals; ++k) Literal();
            Rep(0, step.length2);
            return;
        }
        switch (step.what) {
            case kLiteral:
                Literal();
                break;
            case kShortRep:
                ShortRep();
                break;
            case kNewMatch:
                Match(step.distance, step.length);
                break;
            default:
                Rep(step.what - kRep0, step.length);
                break;
        }
    }

    uint32_t RepLength(size_t pos, uint32_t distance, size_t left) const {
        if (distance + 1 > pos) return 0;
        const uint8_t* from = data_ + pos - distance - 1;
        const size_t limit = std::min<size_t>(left, kLzMaxMatch);
        size_t n = 0;
        while (n < limit && from[n] == data_[pos + n]) ++n;
        return n >= 2 ? static_cast<uint32_t>(n) : 0;
    }

    // The price tables of lengths and distances, made again every so many steps coded.
    void UpdatePrices() {
        if (coded_ < nextPrices_) return;
        nextPrices_ = coded_ + 64;
        for (uint32_t l = 0; l < kLzMaxMatch - 1; ++l) {
            lengthPrice_[l] = LengthPrice(m_.length, l);
            repLengthPrice_[l] = LengthPrice(m_.repLength, l);
        }
        for (uint32_t s = 0; s < kDistanceLengthStates; ++s) {
            for (uint32_t slot = 0; slot < (1u << kSlotBits); ++slot) {
                uint32_t price = TreePrice(m_.slot[s], kSlotBits, slot);
                if (slot >= kEndSlotModel) price += ((slot >> 1) - 1 - kAlignBits) * 16;
                slotPrice_[s][slot] = price;
            }
            for (uint32_t d = 0; d < kFullDistances; ++d) {
                const uint32_t slot = Slot(d);
                uint32_t price = slotPrice_[s][slot];
                if (slot >= 4) {
                    const int direct = static_cast<int>(slot >> 1) - 1;
                    const uint32_t base = (2 | (slot & 1)) << direct;
                    price += ReverseTreePrice(m_.special + base - slot, direct, d - base);
                }
                nearPrice_[s][d] = price;
            }
        }
        for (uint32_t a = 0; a < (1u << kAlignBits); ++a) {
            alignPrice_[a] = ReverseTreePrice(m_.align, kAlignBits, a);
        }
    }

    static uint32_t LengthPrice(const LengthModel& lm, uint32_t length) {
        const Prices& prices = ThePrices();
        if (length < 8) return prices.Bit(lm.choice, 0) + TreePrice(lm.low, 3, length);
        if (length < 16) {
            return prices.Bit(lm.choice, 1) + prices.Bit(lm.choice2, 0) +
                   TreePrice(lm.mid, 3, length - 8);
        }
        return prices.Bit(lm.choice, 1) + prices.Bit(lm.choice2, 1) +
               TreePrice(lm.high, 8, length - 16);
    }
    uint32_t DistancePrice(uint32_t distance, uint32_t length) const {
        const uint32_t s = DistanceLengthState(length - kMinMatch);
        if (distance < kFullDistances) return nearPrice_[s][distance];
        return slotPrice_[s][Slot(distance)] + alignPrice_[distance & ((1u << kAlignBits) - 1)];
    }
    uint32_t IsNewMatchPrice(int state) const {
        const Prices& prices = ThePrices();
        return prices.Bit(m_.isMatch[state], 1) + prices.Bit(m_.isRep[state], 0);
    }
    uint32_t MatchPrice(int state, uint32_t distance, uint32_t length) const {
        return IsNewMatchPrice(state) + lengthPrice_[length - kMinMatch] +
               DistancePrice(distance, length);
    }
    uint32_t RepPrice(uint32_t index, int state) const {
        const Prices& prices = ThePrices();
        uint32_t price = prices.Bit(m_.isMatch[state], 1) + prices.Bit(m_.isRep[state], 1);
        if (index == 0) {
            return price + prices.Bit(m_.isRepG0[state], 0) + prices.Bit(m_.isRep0Long[state], 1);
        }
        price += prices.Bit(m_.isRepG0[state], 1);
        if (index == 1) return price + prices.Bit(m_.isRepG1[state], 0);
        return price + prices.Bit(m_.isRepG1[state], 1) +
               prices.Bit(m_.isRepG2[state], index == 2 ? 0 : 1);
    }
    uint32_t ShortRepPrice(int state) const {
        const Prices& prices = ThePrices();
        return prices.Bit(m_.isMatch[state], 1) + prices.Bit(m_.isRep[state], 1) +
               prices.Bit(m_.isRepG0[state], 0) + prices.Bit(m_.isRep0Long[state], 0);
    }
    uint32_t LiteralPrice(size_t at, const Node& here) const {
        const Prices& prices = ThePrices();
        const uint8_t byte = data_[at];
        const uint16_t* p = m_.LiteralProbabilities(at > 0 ? data_[at - 1] : 0);
        uint32_t price = prices.Bit(m_.isMatch[here.state], 0), m = 1;
        bool matched = here.state >= kLiteralStates;
        const uint32_t matchByte = matched ? data_[at - here.reps[0] - 1] : 0;
        for (int i = 7; i >= 0; --i) {
            const uint32_t bit = (byte >> i) & 1;
            if (matched) {
                const uint32_t matchBit = (matchByte >> i) & 1;
                price += prices.Bit(p[((1 + matchBit) << 8) + m], static_cast<int>(bit));
                matched = matchBit == bit;
            } else {
                price += prices.Bit(p[m], static_cast<int>(bit));
            }
            m = m << 1 | bit;
        }
        return price;
    }

    void Literal() {
        const uint8_t byte = data_[pos_];
        rc_.Bit(m_.isMatch[state_], 0);
        uint16_t* p = m_.LiteralProbabilities(pos_ > 0 ? data_[pos_ - 1] : 0);
        if (state_ >= kLiteralStates) {
            // Guided by the byte at the last distance until a bit differs, as decoded.
            const uint32_t matchByte = data_[pos_ - reps_[0] - 1];
            uint32_t m = 1;
            bool matched = true;
            for (int i = 7; i >= 0; --i) {
                const uint32_t bit = (byte >> i) & 1;
                if (matched) {
                    const uint32_t matchBit = (matchByte >> i) & 1;
                    rc_.Bit(p[((1 + matchBit) << 8) + m], static_cast<int>(bit));
                    matched = matchBit == bit;
                } else {
                    rc_.Bit(p[m], static_cast<int>(bit));
                }
                m = m << 1 | bit;
            }
        } else {
            rc_.Tree(p, 8, byte);
        }
        state_ = AfterLiteral(state_);
        ++pos_;
        ++coded_;
    }

    void ShortRep() {
        rc_.Bit(m_.isMatch[state_], 1);
        rc_.Bit(m_.isRep[state_], 1);
        rc_.Bit(m_.isRepG0[state_], 0);
        rc_.Bit(m_.isRep0Long[state_], 0);
        state_ = AfterShortRep(state_);
        ++pos_;
        ++coded_;
    }

    void Length(LengthModel& lm, uint32_t length) {  // length less 2
        if (length < 8) {
            rc_.Bit(lm.choice, 0);
            rc_.Tree(lm.low, 3, length);
        } else if (length < 16) {
            rc_.Bit(lm.choice, 1);
            rc_.Bit(lm.choice2, 0);
            rc_.Tree(lm.mid, 3, length - 8);
        } else {
            rc_.Bit(lm.choice, 1);
            rc_.Bit(lm.choice2, 1);
            rc_.Tree(lm.high, 8, length - 16);
        }
    }

    void Rep(uint32_t index, uint32_t length) {
        rc_.Bit(m_.isMatch[state_], 1);
        rc_.Bit(m_.isRep[state_], 1);
        if (index == 0) {
            rc_.Bit(m_.isRepG0[state_], 0);
            rc_.Bit(m_.isRep0Long[state_], 1);
        } else {
            rc_.Bit(m_.isRepG0[state_], 1);
            const uint32_t distance = reps_[index];
            if (index == 1) {
                rc_.Bit(m_.isRepG1[state_], 0);
            } else {
                rc_.Bit(m_.isRepG1[state_], 1);
                rc_.Bit(m_.isRepG2[state_], index == 2 ? 0 : 1);
                if (index == 3) reps_[3] = reps_[2];
                reps_[2] = reps_[1];
            }
            reps_[1] = reps_[0];
            reps_[0] = distance;
        }
        Length(m_.repLength, length - kMinMatch);
        state_ = AfterRep(state_);
        pos_ += length;
        ++coded_;
    }

    void Match(uint32_t distance, uint32_t length) {
        rc_.Bit(m_.isMatch[state_], 1);
        rc_.Bit(m_.isRep[state_], 0);
        Length(m_.length, length - kMinMatch);
        const uint32_t slot = Slot(distance);
        rc_.Tree(m_.slot[DistanceLengthState(length - kMinMatch)], kSlotBits, slot);
        if (slot >= 4) {
            const int direct = static_cast<int>(slot >> 1) - 1;
            const uint32_t base = (2 | (slot & 1)) << direct, rest = distance - base;
            if (slot < kEndSlotModel) {
                rc_.ReverseTree(m_.special + base - slot, direct, rest);
            } else {
                rc_.Direct(rest >> kAlignBits, direct - kAlignBits);
                rc_.ReverseTree(m_.align, kAlignBits, rest & ((1u << kAlignBits) - 1));
            }
        }
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = distance;
        state_ = AfterMatch(state_);
        pos_ += length;
        ++coded_;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    RangeEncoder rc_;
    MatchFinder finder_;
    uint32_t nice_;
    Model m_;
    uint32_t reps_[4] = {};
    int state_ = 0;
    std::vector<Node> nodes_;
    uint64_t coded_ = 0, nextPrices_ = 0;
    uint64_t unmatched_ = 0;  // offsets looked at in a row with no match nor repeat
    uint32_t lengthPrice_[kLzMaxMatch - 1] = {}, repLengthPrice_[kLzMaxMatch - 1] = {};
    uint32_t slotPrice_[kDistanceLengthStates][1 << kSlotBits] = {};
    uint32_t nearPrice_[kDistanceLengthStates][kFullDistances] = {};
    uint32_t alignPrice_[1 << kAlignBits] = {};
};

}  // namespace

void LzEncode(const uint8_t* data, size_t size, std::vector<uint8_t>& out, int level,
              size_t start) {
    Encoder(data, size, out, level).Run(start);
}

}  // namespace se
