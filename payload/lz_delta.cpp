#include "payload/lz_delta.h"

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

class Decoder {
  public:
    explicit Decoder(const DeltaIo& io) : io_(io), in_(io) {}

    DeltaResult Run() {
        return delta_input::ReadWindows(io_, in_, kLzDeltaMagic,
                                        [this](uint8_t first) { return Window(first); });
    }

  private:
    DeltaResult Window(uint8_t first) {
        Continued length{in_, first};
        uint64_t targetLength = 0, at = 0, dictionary = 0, codedLength = 0;
        if (!ReadVarint(length, &targetLength) || !in_.Varint(&at) || !in_.Varint(&dictionary) ||
            !in_.Varint(&codedLength)) {
            return DeltaResult::kDamaged;
        }
        if (targetLength == 0 || targetLength > kMaxLzWindow ||
            targetLength > io_.targetSize - made_ || dictionary > kMaxLzDictionary ||
            at > io_.baseSize || dictionary > io_.baseSize - at ||
            codedLength > MostCodedLength(targetLength)) {
            return DeltaResult::kDamaged;
        }
        const uint64_t size = dictionary + targetLength;
        if (!Reserve(buffer_, capacity_, size)) return DeltaResult::kNoMemory;
        if (dictionary > 0 && !io_.readBase(io_.context, at, buffer_.get(), dictionary)) {
            return DeltaResult::kBaseFailed;
        }
        delta_input::Limited limited{in_, codedLength};
        LzSource source;
        source.context = &limited;
        source.byte = &delta_input::Limited::Next;
        if (!LzDecode(source, buffer_.get(), static_cast<size_t>(size),
                      static_cast<size_t>(dictionary)) ||
            limited.left != 0) {
            return DeltaResult::kDamaged;
        }
        for (uint64_t done = 0; done < targetLength;) {
            const uint64_t n =
                targetLength - done < kTargetWritePart ? targetLength - done : kTargetWritePart;
            if (!io_.writeTarget(io_.context, buffer_.get() + dictionary + done,
                                 static_cast<size_t>(n))) {
                return DeltaResult::kWriteFailed;
            }
            done += n;
        }
        made_ += targetLength;
        return DeltaResult::kOk;
    }

    const DeltaIo& io_;
    DeltaInput in_;
    std::unique_ptr<uint8_t[]> buffer_;  // the dictionary, then the window
    uint64_t capacity_ = 0;
    uint64_t made_ = 0;  // the target's bytes of the windows done
};

}  // namespace

DeltaResult DecodeLzDelta(const DeltaIo& io) { return delta_input::RunDecoder<Decoder>(io); }

}  // namespace se
