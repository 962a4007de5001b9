// Turns the payload temp file (one gzip member, or several joined) into the merge temp file.
// Portable: zlib's gzip file reader and the C runtime's streams, nothing of Win32.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace se {

enum DecompressResult : int {
    kDecompressOk = 0,
    kDecompressCannotCreateOutput = 1,
    kDecompressCannotOpenInput = 2,
    kDecompressDamagedInput = 3,  // the gzip reader reported an error (bad data, CRC, truncation)
    kDecompressShortWrite = 4,    // the output could not be written in full (a full disk)
    kDecompressCancelled = 5,     // the caller's cancel test said stop
    kDecompressTooLarge = 6,      // the output would reach maxOutput bytes
};

constexpr int kChunkBufferSize = 1024;
constexpr int kChunkRequest = 1023;            // ReadChunk stores at most one byte fewer: 1022
constexpr size_t kOutputBufferSize = 1 << 20;  // the output stream's buffer

// A merge data file must stay below 4 GiB: its offsets and sizes are 32-bit.
constexpr uint64_t kMaxMergeFileSize = 0xFFFFFFFFu;

struct DecompressOptions {
    // Asked every kCancelPollBytes of output; true stops the decompression.
    bool (*cancelled)(void* context) = nullptr;
    void* context = nullptr;
    uint64_t maxOutput = kMaxMergeFileSize;   // an output of more bytes is refused
    size_t outputBuffer = kOutputBufferSize;  // the output stream's buffer; 0: the runtime's own
};
constexpr uint64_t kCancelPollBytes = 256 * 1024;

// Reads one decompressed byte per gzread call into buffer, at most capacity - 1 bytes.
// Returns buffer when it stored at least one byte, otherwise null; count is set first to 0.
char* ReadChunk(gzFile file, char* buffer, int capacity, int* count);

[[nodiscard]] int DecompressFile(const char* inputPath, const char* outputPath,
                                 const DecompressOptions& options = DecompressOptions{});
// The same into a stream the caller opened for writing and closes; its last flush is checked.
[[nodiscard]] int DecompressToStream(const char* inputPath, std::FILE* output,
                                     const DecompressOptions& options = DecompressOptions{});

}  // namespace se
