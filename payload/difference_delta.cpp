#include "payload/difference_delta.h"

#include <cstring>
#include <memory>
#include <new>

#include "payload/delta_input.h"
#include "payload/lz_coder.h"

namespace se {
namespace {

using delta_input::Continued;
using delta_input::DeltaInput;
using delta_input::ReadVarint;
using delta_input::Reserve;
using delta_input::Section;

// The differences of a window's copies, read as they are added: runs of zeros (bytes taken from
// the base as they are) and of differences carried.
struct Differences {
    Section section;
    // What is left of the current pair of runs, zeros first. Both outlast a call of Apply, so a
    // run may span several copies.
    uint64_t zeros = 0, carried = 0;

    // Adds the next `size` differences to `out`; false when the section has not got them.
    bool Apply(uint8_t* out, size_t size) {
        while (size > 0) {
            if (zeros == 0 && carried == 0) {
                // A pair of two zeros would make no progress. The carried count is held against
                // the section's end here, because the loop below reads without a check.
                if (!section.Varint(&zeros) || !section.Varint(&carried) ||
                    (zeros == 0 && carried == 0) ||
                    carried > static_cast<uint64_t>(section.end - section.next)) {
                    return false;
                }
            }
            // With zeros 5, carried 2 and size 6, five bytes stay as they are, one gets its
            // difference, and one difference waits for the next call.
            if (zeros > 0) {
                const size_t n = static_cast<size_t>(zeros < size ? zeros : size);
                zeros -= n;
                out += n;
                size -= n;
                continue;
            }
            const size_t n = static_cast<size_t>(carried < size ? carried : size);
            // The sum wraps at 256, so a difference of 0xFF lowers a byte by one: 0x10 becomes
            // 0x0F.
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(out[i] + section.next[i]);
            section.next += n;
            carried -= n;
            out += n;
            size -= n;
        }
        return true;
    }
    [[nodiscard]] bool Done() const {
        return zeros == 0 && carried == 0 && section.next == section.end;
    }
};

class Decoder {
  public:
    Decoder(const DeltaIo& io, bool coded) : io_(io), in_(io), coded_(coded) {}

    DeltaResult Run() {
        return delta_input::ReadWindows(io_, in_, coded_ ? kCodedDifferenceMagic : kDifferenceMagic,
                                        [this](uint8_t first) { return Window(first); });
    }

  private:
    DeltaResult Window(uint8_t first) {
        Continued length{in_, first};
        uint64_t targetLength = 0, controlLength = 0, diffLength = 0, extraLength = 0;
        if (!ReadVarint(length, &targetLength) || !in_.Varint(&controlLength) ||
            !in_.Varint(&diffLength) || !in_.Varint(&extraLength)) {
            return DeltaResult::kDamaged;
        }
        if (targetLength == 0 || targetLength > kMaxDifferenceWindow ||
            controlLength > kMaxDifferenceSections || diffLength > kMaxDifferenceSections ||
            extraLength > targetLength ||
            controlLength + diffLength + extraLength > kMaxDifferenceSections ||
            targetLength > io_.targetSize - made_) {
            return DeltaResult::kDamaged;
        }
        const uint64_t sectionsLength = controlLength + diffLength + extraLength;
        if (!Reserve(sections_, sectionsCapacity_, sectionsLength) ||
            !Reserve(out_, outCapacity_,
                     targetLength < kTargetWritePart ? targetLength : kTargetWritePart)) {
            return DeltaResult::kNoMemory;
        }
        if (!(coded_ ? DecodeSections(sectionsLength)
                     : in_.Bytes(sections_.get(), sectionsLength))) {
            return DeltaResult::kDamaged;
        }
        Section control{sections_.get(), sections_.get() + controlLength};
        Differences diff{{control.end, control.end + diffLength}};
        const uint8_t* extra = diff.section.end;
        uint64_t left = targetLength, extraLeft = extraLength;
        while (left > 0) {
            uint64_t seek = 0, copy = 0, whole = 0;
            if (!control.Varint(&seek) || !control.Varint(&copy) || !control.Varint(&whole) ||
                copy + whole == 0 || copy > left || whole > left - copy || whole > extraLeft) {
                return DeltaResult::kDamaged;
            }
            // The place moves by a signed amount (zigzag), never outside the base.
            const uint64_t by = seek >> 1;
            if ((seek & 1) == 0 ? by > io_.baseSize - position_ : by + 1 > position_) {
                return DeltaResult::kDamaged;
            }
            position_ = (seek & 1) == 0 ? position_ + by : position_ - by - 1;
            if (copy > io_.baseSize - position_) return DeltaResult::kDamaged;
            if (const DeltaResult r = Copy(copy, diff); r != DeltaResult::kOk) return r;
            if (const DeltaResult r = Put(extra, whole); r != DeltaResult::kOk) return r;
            extra += whole;
            extraLeft -= whole;
            left -= copy + whole;
        }
        if (control.next != control.end || !diff.Done() || extraLeft != 0) {
            return DeltaResult::kDamaged;
        }
        if (const DeltaResult r = Flush(); r != DeltaResult::kOk) return r;
        made_ += targetLength;
        return DeltaResult::kOk;
    }

    // The window's sections from their coded bytes: exactly their length, every coded byte taken.
    bool DecodeSections(uint64_t sectionsLength) {
        uint64_t codedLength = 0;
        if (!in_.Varint(&codedLength) || codedLength > MostCodedLength(sectionsLength)) {
            return false;
        }
        delta_input::Limited limited{in_, codedLength};
        LzSource source;
        source.context = &limited;
        source.byte = &delta_input::Limited::Next;
        return LzDecode(source, sections_.get(), static_cast<size_t>(sectionsLength)) &&
               limited.left == 0;
    }

    // `size` bytes of the base from the place on, each with its difference added.
    DeltaResult Copy(uint64_t size, Differences& diff) {
        while (size > 0) {
            if (held_ == outCapacity_) {
                if (const DeltaResult r = Flush(); r != DeltaResult::kOk) return r;
            }
            const size_t n =
                static_cast<size_t>(size < outCapacity_ - held_ ? size : outCapacity_ - held_);
            uint8_t* out = out_.get() + held_;
            // The base is read straight into the output buffer and the differences are added in
            // place. Moving position_ on makes the next step's move count from this copy's end:
            // after 100 bytes from 50, a move of 0 stays at 150.
            if (!io_.readBase(io_.context, position_, out, n)) return DeltaResult::kBaseFailed;
            if (!diff.Apply(out, n)) return DeltaResult::kDamaged;
            held_ += n;
            position_ += n;
            size -= n;
        }
        return DeltaResult::kOk;
    }

    // Appends bytes of the window's third section unchanged; the place in the base does not move.
    DeltaResult Put(const uint8_t* bytes, uint64_t size) {
        while (size > 0) {
            if (held_ == outCapacity_) {
                if (const DeltaResult r = Flush(); r != DeltaResult::kOk) return r;
            }
            const size_t n =
                static_cast<size_t>(size < outCapacity_ - held_ ? size : outCapacity_ - held_);
            std::memcpy(out_.get() + held_, bytes, n);
            held_ += n;
            bytes += n;
            size -= n;
        }
        return DeltaResult::kOk;
    }

    // An empty buffer makes no write and counts as success.
    DeltaResult Flush() {
        if (held_ > 0 && !io_.writeTarget(io_.context, out_.get(), held_)) {
            return DeltaResult::kWriteFailed;
        }
        held_ = 0;
        return DeltaResult::kOk;
    }

    const DeltaIo& io_;
    DeltaInput in_;
    const bool coded_;
    std::unique_ptr<uint8_t[]> sections_, out_;
    uint64_t sectionsCapacity_ = 0, outCapacity_ = 0;
    size_t held_ = 0;        // bytes of the target in out_, not yet written
    uint64_t position_ = 0;  // the place in the base
    uint64_t made_ = 0;      // the target's bytes of the windows done
};

}  // namespace

DeltaResult DecodeDifferenceDelta(const DeltaIo& io, bool coded) {
    return delta_input::RunDecoder<Decoder>(io, coded);
}

}  // namespace se
