// SHA-256 (FIPS 180-4), streamed: the installer checks a game file before a delta is applied to
// it, and the file a delta rebuilt, with it. Win32-free, so mkpayload and the tests use the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

constexpr size_t kSha256Size = 32;

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, size_t size);
    // The digest of everything given; the object is then spent.
    void Finish(uint8_t (&digest)[kSha256Size]);

  private:
    void Block(const uint8_t* block);
    uint32_t state_[8];
    uint64_t length_ = 0;  // bytes given so far
    uint8_t buffer_[64];
    size_t buffered_ = 0;
};

}  // namespace se
