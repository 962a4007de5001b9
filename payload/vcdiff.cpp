/*
 * Rebuilds a target file from a base file and a VCDIFF delta, one window at a time. Run checks the
 * header and then hands each window to Window, which reads its lengths and sections, has Build
 * carry out the instructions in memory and passes the result to io_.writeTarget. Build takes bytes
 * from the data section, from the base through io_.readBase, or from what the window has already
 * made, with AddressCache resolving the copy addresses. The first error ends the decoding, but
 * windows written before it have already gone to the writer.
 */
#include "payload/vcdiff.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "payload/delta_input.h"
#include "payload/vcdiff_format.h"

namespace se {
namespace {

using delta_input::DeltaInput;
using delta_input::Reserve;
using delta_input::Section;
using Instruction = VcdiffInstruction;
using CodeEntry = VcdiffCode;
constexpr VcdiffType kNoop = kVcdiffNoop, kAdd = kVcdiffAdd, kRun = kVcdiffRun;
constexpr int kNearSlots = kVcdiffNearSlots;
constexpr int kSameSlots = kVcdiffSameSlots;

// The address caches of one window (RFC 3284, 5.1 to 5.3).
class AddressCache {
  public:
    // The address of a COPY written in `mode`; false when it cannot be read or lies at or past
    // `here` (the current place in the window's address space).
    bool Decode(uint8_t mode, uint64_t here, Section& addresses, uint64_t* address) {
        uint64_t value = 0;
        // Mode 0 gives the address itself and mode 1 the distance back from `here`. The next
        // kNearSlots modes give an offset from a recent address, and the rest a single byte that
        // picks an earlier address to repeat exactly.
        if (mode == 0) {
            if (!addresses.Varint(&value)) return false;
            *address = value;
        } else if (mode == 1) {
            if (!addresses.Varint(&value) || value > here) return false;
            *address = here - value;
        } else if (mode < 2 + kNearSlots) {
            if (!addresses.Varint(&value)) return false;
            *address = near_[mode - 2] + value;
            // An unsigned sum that wraps comes out smaller than either part; unchecked, a huge
            // offset could pass for a valid low address.
            if (*address < value) return false;  // wrapped
        } else {
            uint8_t b = 0;
            if (!addresses.Byte(&b)) return false;
            *address = same_[(mode - 2 - kNearSlots) * 256 + b];
        }
        // This covers the cached modes too: the slots start at 0, which is no valid address while
        // `here` is 0.
        if (*address >= here) return false;
        // Both caches take in each decoded address, whatever its mode. The encoder kept the same
        // caches, so a skipped or reordered update would make later cached addresses come out
        // wrong.
        near_[nextSlot_] = *address;
        nextSlot_ = (nextSlot_ + 1) % kNearSlots;
        same_[*address % kSameSlots] = *address;
        return true;
    }

  private:
    uint64_t near_[kNearSlots] = {};
    int nextSlot_ = 0;
    uint64_t same_[kSameSlots] = {};
};

class Decoder {
  public:
    explicit Decoder(const DeltaIo& io) : io_(io), in_(io) {}

    DeltaResult Run() {
        if (const DeltaResult header = Header(); header != DeltaResult::kOk) return header;
        for (;;) {
            // Asked between windows only, so a cancellation waits until the window at hand is
            // written.
            if (io_.cancelled != nullptr && io_.cancelled(io_.context)) {
                return DeltaResult::kCancelled;
            }
            uint8_t indicator = 0;
            // The delta has no end mark: input that stops where a window would begin is the normal
            // end, unless the reading itself failed.
            if (!in_.Byte(&indicator))
                return in_.Failed() ? DeltaResult::kDamaged : DeltaResult::kOk;
            if (const DeltaResult window = Window(indicator); window != DeltaResult::kOk) {
                return window;
            }
        }
    }

  private:
    DeltaResult Header() {
        uint8_t magic[4] = {};
        uint8_t indicator = 0;
        if (!in_.Bytes(magic, 4) || std::memcmp(magic, kVcdiffMagic, 4) != 0 ||
            !in_.Byte(&indicator)) {
            return DeltaResult::kDamaged;
        }
        // Secondary compression (1) and a code table of its own (2) are not taken; xdelta3's
        // application header (4) is skipped.
        if ((indicator & ~0x04) != 0) return DeltaResult::kDamaged;
        // The application header is read into sections_ just to get past it; the windows use the
        // same buffer afterwards. Its length is limited before any memory is reserved for it.
        if ((indicator & 0x04) != 0) {
            uint64_t length = 0;
            if (!in_.Varint(&length) || length > kMaxDeltaWindow) return DeltaResult::kDamaged;
            if (!Reserve(sections_, sectionsCapacity_, length)) return DeltaResult::kNoMemory;
            if (!in_.Bytes(sections_.get(), length)) return DeltaResult::kDamaged;
        }
        return DeltaResult::kOk;
    }

    // xdelta3's window checksum: the Adler-32 of the window's target, big-endian.
    static bool ChecksumMatches(const uint8_t* target, uint64_t length, const uint8_t (&sum)[4]) {
        const uint32_t want =
            uint32_t{sum[0]} << 24 | uint32_t{sum[1]} << 16 | uint32_t{sum[2]} << 8 | sum[3];
        // This call yields Adler-32's starting value. The loop feeds at most 2^30 bytes at a time
        // because zlib takes the length as a uInt, which is narrower than the 64-bit length here.
        uLong got = adler32(0L, Z_NULL, 0);
        for (uint64_t at = 0; at < length;) {
            const uInt n = static_cast<uInt>(length - at < (1u << 30) ? length - at : (1u << 30));
            got = adler32(got, target + at, n);
            at += n;
        }
        return static_cast<uint32_t>(got) == want;
    }

    DeltaResult Window(uint8_t indicator) {
        // A source segment from the base (1), none, or one from the target so far (2: not
        // taken), and xdelta3's checksum (4).
        if ((indicator & ~0x05) != 0) return DeltaResult::kDamaged;
        uint64_t segmentLength = 0, segmentAt = 0;
        if ((indicator & 0x01) != 0) {
            if (!in_.Varint(&segmentLength) || !in_.Varint(&segmentAt)) {
                return DeltaResult::kDamaged;
            }
            // Compared by subtraction, so that a huge offset and length cannot wrap around. With a
            // base of 100 bytes, a segment at 90 may be 10 long but not 11.
            if (segmentAt > io_.baseSize || segmentLength > io_.baseSize - segmentAt) {
                return DeltaResult::kBaseFailed;
            }
        }
        uint64_t deltaLength = 0, targetLength = 0, dataLength = 0, instLength = 0, addrLength = 0;
        uint8_t deltaIndicator = 0;
        if (!in_.Varint(&deltaLength)) return DeltaResult::kDamaged;
        // The delta length counts from here, checksum included. A target length of 200 takes two
        // bytes, the indicator one, three short section lengths one each and the checksum four:
        // 10. With sections of 30, 5 and 2 bytes the delta length must be 47.
        const uint64_t encodingStart = in_.Taken();
        if (!in_.Varint(&targetLength) || !in_.Byte(&deltaIndicator) || deltaIndicator != 0 ||
            !in_.Varint(&dataLength) || !in_.Varint(&instLength) || !in_.Varint(&addrLength)) {
            return DeltaResult::kDamaged;
        }
        uint8_t sum[4] = {};
        const bool checked = (indicator & 0x04) != 0;
        if (checked && !in_.Bytes(sum, 4)) return DeltaResult::kDamaged;
        const uint64_t fields = in_.Taken() - encodingStart;
        // Each length is held to the limit before the sum is formed. made_ does not exceed
        // io_.targetSize, so the last subtraction cannot wrap.
        if (targetLength > kMaxDeltaWindow || deltaLength > kMaxDeltaWindow ||
            dataLength > kMaxDeltaWindow || instLength > kMaxDeltaWindow ||
            addrLength > kMaxDeltaWindow ||
            deltaLength != fields + dataLength + instLength + addrLength ||
            targetLength > io_.targetSize - made_) {
            return DeltaResult::kDamaged;
        }
        const uint64_t sectionsLength = dataLength + instLength + addrLength;
        if (!Reserve(sections_, sectionsCapacity_, sectionsLength) ||
            !Reserve(target_, targetCapacity_, targetLength)) {
            return DeltaResult::kNoMemory;
        }
        if (!in_.Bytes(sections_.get(), sectionsLength)) return DeltaResult::kDamaged;
        // The three sections lie back to back in one buffer, in the order data, instructions,
        // addresses.
        Section data{sections_.get(), sections_.get() + dataLength};
        Section inst{data.end, data.end + instLength};
        Section addr{inst.end, inst.end + addrLength};
        const DeltaResult built = Build(segmentAt, segmentLength, targetLength, data, inst, addr);
        if (built != DeltaResult::kOk) return built;
        // Checked before anything is written, so no byte of a window with a wrong checksum reaches
        // the writer.
        if (checked && !ChecksumMatches(target_.get(), targetLength, sum)) {
            return DeltaResult::kDamaged;
        }
        // Written a part at a time, so that the one who writes it can show it going.
        for (uint64_t at = 0; at < targetLength; at += kTargetWritePart) {
            const size_t part = static_cast<size_t>(
                targetLength - at < kTargetWritePart ? targetLength - at : kTargetWritePart);
            if (!io_.writeTarget(io_.context, target_.get() + at, part)) {
                return DeltaResult::kWriteFailed;
            }
        }
        made_ += targetLength;
        return DeltaResult::kOk;
    }

    // Runs a window's instructions into target_: every byte of the target made, every section
    // used up exactly.
    DeltaResult Build(uint64_t segmentAt, uint64_t segmentLength, uint64_t targetLength,
                      Section& data, Section& inst, Section& addr) {
        const CodeEntry* table = DefaultCodeTable();
        AddressCache cache;
        uint64_t made = 0;
        while (inst.next != inst.end) {
            // One byte picks a table entry of two instructions; kNoop fills a place that is not
            // used.
            const CodeEntry& entry = table[*inst.next++];
            for (const Instruction& op : {entry.first, entry.second}) {
                if (op.type == kNoop) continue;
                uint64_t size = op.size;
                // A size of 0 in the table means that the real size follows in the instruction
                // section.
                if (size == 0 && !inst.Varint(&size)) return DeltaResult::kDamaged;
                // Keeps every write below inside target_. As made never passes targetLength, the
                // subtraction cannot wrap.
                if (size > targetLength - made) return DeltaResult::kDamaged;
                uint8_t* out = target_.get() + made;
                if (op.type == kAdd) {
                    if (size > uint64_t(data.end - data.next)) return DeltaResult::kDamaged;
                    std::memcpy(out, data.next, size);
                    data.next += size;
                } else if (op.type == kRun) {
                    uint8_t b = 0;
                    if (!data.Byte(&b)) return DeltaResult::kDamaged;
                    std::memset(out, b, size);
                } else {
                    uint64_t address = 0;
                    if (!cache.Decode(op.mode, segmentLength + made, addr, &address)) {
                        return DeltaResult::kDamaged;
                    }
                    uint64_t done = 0;
                    // Addresses run through the source segment first and on into the window's
                    // target, so one copy can span both. With a segment of 10, address 8, size 5
                    // and nothing made yet, 2 bytes come from the base and the other 3 repeat them
                    // from the start of the target.
                    if (address < segmentLength) {
                        // From the base, as far as the segment goes.
                        const uint64_t n =
                            size < segmentLength - address ? size : segmentLength - address;
                        if (!io_.readBase(io_.context, segmentAt + address, out, n)) {
                            return DeltaResult::kBaseFailed;
                        }
                        done = n;
                    }
                    // The rest from this window's target, byte by byte: it may overlap what it
                    // makes (a run of a pattern).
                    if (done < size) {
                        // Decode has put the address below the current place, so `from` stays
                        // behind the byte being written, which makes each byte it reads one that
                        // is already made.
                        const uint8_t* from = target_.get() + (address + done - segmentLength);
                        for (; done < size; ++done) out[done] = *from++;
                    }
                }
                made += size;
            }
        }
        // Left-over data or addresses mean that the instructions do not belong to these sections,
        // even if the target came out at the right length.
        if (made != targetLength || data.next != data.end || addr.next != addr.end) {
            return DeltaResult::kDamaged;
        }
        return DeltaResult::kOk;
    }

    // Held by reference, so the DeltaIo must outlive the decoder.
    const DeltaIo& io_;
    DeltaInput in_;
    std::unique_ptr<uint8_t[]> sections_, target_;
    uint64_t sectionsCapacity_ = 0, targetCapacity_ = 0;
    // Raised only once a whole window is written; Window uses it to refuse a target longer than
    // io_.targetSize.
    uint64_t made_ = 0;  // the target's bytes written so far
};

}  // namespace

DeltaResult DecodeDelta(const DeltaIo& io) { return delta_input::RunDecoder<Decoder>(io); }

}  // namespace se
