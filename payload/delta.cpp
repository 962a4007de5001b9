/*
 * Picks the decoder for a delta by its kind and runs it over a set of callbacks. The in-memory
 * form wraps its buffers in such callbacks and goes through the same dispatch, so both ways in
 * share one choice of decoder.
 */
#include "payload/delta.h"

#include <cstring>

#include "payload/difference_delta.h"
#include "payload/lz_delta.h"

namespace se {

const char* DeltaKindName(DeltaKind kind) {
    switch (kind) {
        case DeltaKind::kDifference:
            return "difference";
        case DeltaKind::kCodedDifference:
            return "coded-difference";
        case DeltaKind::kLz:
            return "lz";
        default:
            return "vcdiff";
    }
}

DeltaResult DecodeDeltaOf(DeltaKind kind, const DeltaIo& io) {
    switch (kind) {
        case DeltaKind::kDifference:
            return DecodeDifferenceDelta(io);
        case DeltaKind::kCodedDifference:
            return DecodeDifferenceDelta(io, true);
        case DeltaKind::kLz:
            return DecodeLzDelta(io);
        // kVcdiff lands here, and so does a value outside the enum: it is decoded as VCDIFF, not
        // refused.
        default:
            return DecodeDelta(io);
    }
}

DeltaResult DecodeDeltaInMemory(DeltaKind kind, const uint8_t* delta, size_t deltaSize,
                                const uint8_t* base, uint64_t baseSize, uint64_t targetSize,
                                void* context,
                                bool (*writeTarget)(void* context, const uint8_t* data,
                                                    size_t size)) {
    struct Memory {
        const uint8_t* delta;
        size_t deltaSize, at;
        const uint8_t* base;
        uint64_t baseSize;
        void* context;
        bool (*writeTarget)(void*, const uint8_t*, size_t);
    } m{delta, deltaSize, 0, base, baseSize, context, writeTarget};
    DeltaIo io;
    io.context = &m;
    io.readDelta = [](void* c, uint8_t* out, size_t size) -> long {
        Memory& m = *static_cast<Memory*>(c);
        // Near the end a read is cut to what is left: with 10 bytes left, a request for 64 gives
        // 10, and the next gives 0.
        const size_t n = size < m.deltaSize - m.at ? size : m.deltaSize - m.at;
        if (n > 0) std::memcpy(out, m.delta + m.at, n);
        m.at += n;
        return static_cast<long>(n);
    };
    io.readBase = [](void* c, uint64_t offset, uint8_t* out, size_t size) {
        const Memory& m = *static_cast<Memory*>(c);
        // Testing the offset first keeps the subtraction from wrapping. With a base of 100, offset
        // 90 and size 20 fail, as 20 > 10.
        if (offset > m.baseSize || size > m.baseSize - offset) return false;
        if (size > 0) std::memcpy(out, m.base + offset, size);
        return true;
    };
    io.baseSize = baseSize;
    io.writeTarget = [](void* c, const uint8_t* data, size_t size) {
        const Memory& m = *static_cast<Memory*>(c);
        return m.writeTarget(m.context, data, size);
    };
    io.targetSize = targetSize;
    const DeltaResult result = DecodeDeltaOf(kind, io);
    // Leftover bytes show only after decoding, so writeTarget may already have received the whole
    // target when this answers kDamaged.
    return result == DeltaResult::kOk && m.at != deltaSize ? DeltaResult::kDamaged : result;
}

}  // namespace se
