// SHA-256 (FIPS 180-4), streamed: the installer checks a game file before a delta is applied to
// it, and the file a delta rebuilt, with it. Win32-free, so mkpayload and the tests use the same.
// The 64-byte blocks are compressed by the processor's SHA instructions where it has them (x86
// since about 2017, asked at run time) and by portable code otherwise; both give the same digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

constexpr size_t kSha256Size = 32;

// Compresses `count` 64-byte blocks into `state`.
using Sha256Blocks = void (*)(uint32_t (&state)[8], const uint8_t* blocks, size_t count);

// The portable compression, and the one of the processor's SHA instructions: null where the
// processor (or the compiler) has none.
void PortableSha256Blocks(uint32_t (&state)[8], const uint8_t* blocks, size_t count);
Sha256Blocks ProcessorSha256Blocks();

// A digest as 64 lower-case hexadecimal digits, ended.
void Sha256Hex(const uint8_t* digest, char (&hex)[2 * kSha256Size + 1]);
// The SHA-256 of bytes in memory, so written.
void Sha256HexOf(const void* data, size_t size, char (&hex)[2 * kSha256Size + 1]);

class Sha256 {
  public:
    // With the fastest compression this processor has, or the one given.
    Sha256();
    explicit Sha256(Sha256Blocks blocks);
    void Update(const void* data, size_t size);
    // The digest of everything given; the object is then spent.
    void Finish(uint8_t (&digest)[kSha256Size]);

  private:
    Sha256Blocks blocks_;
    uint32_t state_[8];
    uint64_t length_ = 0;  // bytes given so far
    uint8_t buffer_[64];
    size_t buffered_ = 0;
};

}  // namespace se
