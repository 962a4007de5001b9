// What both delta decoders read a delta with: its bytes through the caller's reader, counted,
// and a window's sections held in memory; both write integers as VCDIFF's varints. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "payload/delta_io.h"

namespace se {
namespace delta_input {

// A variable-length integer from any source of bytes (`Byte(uint8_t*)`): base 128, most
// significant digit first, at most 64 bits; false when it is cut short or larger.
template <typename Source>
bool ReadVarint(Source& source, uint64_t* out) {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        uint8_t b = 0;
        if (!source.Byte(&b)) return false;
        if (value > (UINT64_MAX >> 7)) return false;
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) {
            *out = value;
            return true;
        }
    }
    return false;
}

// The delta, read in blocks through the caller's reader, with the count of bytes taken.
class DeltaInput {
  public:
    explicit DeltaInput(const DeltaIo& io) : io_(io) {}

    // False at the end of the delta or on an error (`failed_` tells).
    bool Byte(uint8_t* out) {
        if (next_ == end_ && !Fill()) return false;
        *out = *next_++;
        ++taken_;
        return true;
    }
    bool Bytes(uint8_t* out, uint64_t size) {
        while (size > 0) {
            if (next_ == end_ && !Fill()) return false;
            const size_t n = size < size_t(end_ - next_) ? size_t(size) : size_t(end_ - next_);
            std::memcpy(out, next_, n);
            next_ += n;
            out += n;
            size -= n;
            taken_ += n;
        }
        return true;
    }
    bool Varint(uint64_t* out) { return ReadVarint(*this, out); }
    [[nodiscard]] uint64_t Taken() const { return taken_; }
    [[nodiscard]] bool Failed() const { return failed_; }

  private:
    bool Fill() {
        if (ended_) return false;
        const long n = io_.readDelta(io_.context, buffer_, sizeof buffer_);
        if (n <= 0) {
            failed_ = n < 0;
            ended_ = true;
            return false;
        }
        next_ = buffer_;
        end_ = buffer_ + n;
        return true;
    }

    const DeltaIo& io_;
    uint8_t buffer_[16384];
    const uint8_t* next_ = buffer_;
    const uint8_t* end_ = buffer_;
    uint64_t taken_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// A varint whose first byte was read already (a window's first, which told that the delta goes
// on).
struct Continued {
    DeltaInput& in;
    uint8_t first;
    bool taken = false;
    bool Byte(uint8_t* out) {
        if (taken) return in.Byte(out);
        taken = true;
        *out = first;
        return true;
    }
};

// The next `left` bytes of the delta, one at a time through Next (a coded block's, as the LZ
// coder reads it): false once they are taken.
struct Limited {
    DeltaInput& in;
    uint64_t left;
    static bool Next(void* context, uint8_t* out) {
        auto& l = *static_cast<Limited*>(context);
        if (l.left == 0) return false;
        --l.left;
        return l.in.Byte(out);
    }
};

// A delta of windows after its magic: `window(first)` for each window, `first` the window's first
// byte; the delta ends cleanly where a window would start, and a close asked for is heard between
// windows.
template <typename Window>
DeltaResult ReadWindows(const DeltaIo& io, DeltaInput& in, const uint8_t (&magic)[4],
                        Window window) {
    uint8_t read[sizeof magic] = {};
    if (!in.Bytes(read, sizeof read) || std::memcmp(read, magic, sizeof read) != 0) {
        return DeltaResult::kDamaged;
    }
    for (;;) {
        if (io.cancelled != nullptr && io.cancelled(io.context)) return DeltaResult::kCancelled;
        uint8_t first = 0;
        if (!in.Byte(&first)) return in.Failed() ? DeltaResult::kDamaged : DeltaResult::kOk;
        if (const DeltaResult r = window(first); r != DeltaResult::kOk) return r;
    }
}

// One section of a window in memory, read from the front.
struct Section {
    const uint8_t* next;
    const uint8_t* end;
    bool Byte(uint8_t* out) {
        if (next == end) return false;
        *out = *next++;
        return true;
    }
    bool Varint(uint64_t* out) { return ReadVarint(*this, out); }
};

// A buffer of at least `size` bytes (kept when it already is), its capacity in `capacity`; false
// when the memory cannot be had.
inline bool Reserve(std::unique_ptr<uint8_t[]>& buffer, uint64_t& capacity, uint64_t size) {
    if (size <= capacity && buffer) return true;
    buffer.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    capacity = buffer ? size : 0;
    return static_cast<bool>(buffer);
}

// A decoder (made from the io and `args`, its Run() called once) over the whole delta; damaged for
// an io without its reader and writer.
template <typename Decoder, typename... Args>
DeltaResult RunDecoder(const DeltaIo& io, Args... args) {
    if (io.readDelta == nullptr || io.readBase == nullptr || io.writeTarget == nullptr) {
        return DeltaResult::kDamaged;
    }
    std::unique_ptr<Decoder> decoder(new (std::nothrow) Decoder(io, args...));
    if (!decoder) return DeltaResult::kNoMemory;
    return decoder->Run();
}

}  // namespace delta_input
}  // namespace se
