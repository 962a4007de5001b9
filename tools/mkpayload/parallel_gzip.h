// One gzip member written from a stream of bytes, compressed on several threads.
//
// The stream is cut into blocks of a fixed size; each block is compressed on its own with
// libdeflate, its last deflate block is made non-final and it ends with an empty stored block
// (what a sync flush writes), so the blocks join into one deflate stream. The CRC-32s of the
// blocks are joined with crc32_combine. Block boundaries depend only on the input, never on the
// number of threads or their timing: the same input and level give the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace mkpayload {

// Small enough that a few MiB keep every core busy; each boundary loses the 32 KiB history of
// the block before, which costs about 0.2% of the output against 4 MiB blocks.
constexpr size_t kParallelBlockSize = 1 << 20;

class ParallelGzipWriter {
  public:
    // threads 0: one per core. extra, when not empty, is the header's extra field (its
    // subfields, without the field's own two length bytes).
    ParallelGzipWriter(std::FILE* out, int level, unsigned threads,
                       size_t blockSize = kParallelBlockSize,
                       const std::vector<uint8_t>& extra = {});
    ~ParallelGzipWriter();
    ParallelGzipWriter(const ParallelGzipWriter&) = delete;
    ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;

    [[nodiscard]] bool Write(const void* data, size_t size);
    // The last block and the trailer; false when anything failed on the way.
    [[nodiscard]] bool Finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace mkpayload
