// Any bytes as a delta against a small base: the decoder answers without reading or writing out
// of bounds, writes no more than the windows it accepted declared and never more than the
// target's declared size, and a delta it accepts decodes to the same bytes however its reads are
// cut. Each input goes to each kind's decoder (VCDIFF, the difference delta).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "payload/delta.h"

namespace {

struct Io {
    const uint8_t* delta;
    size_t size, at, chunk;
    std::string base, target;
    uint64_t targetSize;
    se::DeltaKind kind;
};

se::DeltaResult Decode(Io& io) {
    se::DeltaIo d;
    d.context = &io;
    d.readDelta = [](void* c, uint8_t* out, size_t size) -> long {
        Io& io = *static_cast<Io*>(c);
        size_t n = io.size - io.at;
        if (n > size) n = size;
        if (n > io.chunk) n = io.chunk;
        std::memcpy(out, io.delta + io.at, n);
        io.at += n;
        return static_cast<long>(n);
    };
    d.readBase = [](void* c, uint64_t offset, uint8_t* out, size_t size) {
        const Io& io = *static_cast<Io*>(c);
        if (offset > io.base.size() || size > io.base.size() - offset) __builtin_trap();
        std::memcpy(out, io.base.data() + offset, size);
        return true;
    };
    d.writeTarget = [](void* c, const uint8_t* data, size_t size) {
        Io& io = *static_cast<Io*>(c);
        if (size > se::kMaxDeltaWindow || io.target.size() + size > io.targetSize) __builtin_trap();
        io.target.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    d.baseSize = io.base.size();
    d.targetSize = io.targetSize;
    return se::DecodeDeltaOf(io.kind, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string base;
    for (int i = 0; i < 64; ++i) base += "0123456789ABCDEF"[i % 16];
    // The declared size from the input's length: some deltas go past it, some do not.
    const uint64_t declared = size % 3 == 0 ? UINT64_MAX : size * 4;
    for (const se::DeltaKind kind : {se::DeltaKind::kVcdiff, se::DeltaKind::kDifference,
                                     se::DeltaKind::kCodedDifference, se::DeltaKind::kLz}) {
        Io whole{data, size, 0, size + 1, base, {}, declared, kind};
        Io bytewise{data, size, 0, 1, base, {}, declared, kind};
        const se::DeltaResult a = Decode(whole), b = Decode(bytewise);
        if (a != b || whole.target != bytewise.target) __builtin_trap();
    }
    return 0;
}
