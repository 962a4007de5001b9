// Turns a payload (one gzip member, or several joined) into the merge temp file.
// Portable: zlib's inflate and the C runtime's streams, nothing of Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "payload/gzip_reader.h"

namespace se {

enum DecompressResult : int {
    kDecompressOk = 0,
    kDecompressCannotCreateOutput = 1,
    kDecompressCannotOpenInput = 2,
    kDecompressDamagedInput = 3,  // bad data, a bad trailer, a cut-off member, a read error
    kDecompressShortWrite = 4,    // the output could not be written in full (a full disk)
    kDecompressCancelled = 5,     // the caller's cancel test said stop
    kDecompressTooLarge = 6,      // the output would reach maxOutput bytes
};

constexpr unsigned kReadBlockSize = 64 * 1024;    // the output handed out at a time
constexpr unsigned kReadBufferSize = 128 * 1024;  // the buffer for the compressed input
constexpr size_t kOutputBufferSize = 1 << 20;     // the output stream's buffer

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
static_assert(kReadBlockSize <= kCancelPollBytes, "a cancel is asked at least once per poll");

[[nodiscard]] int DecompressFile(const char* inputPath, const char* outputPath,
                                 const DecompressOptions& options = DecompressOptions{});
// The same into a stream the caller opened for writing and closes; its last flush is checked.
[[nodiscard]] int DecompressToStream(const char* inputPath, std::FILE* output,
                                     const DecompressOptions& options = DecompressOptions{});
// The same from the payload where it lies (kDecompressCannotOpenInput is not among the answers).
[[nodiscard]] int DecompressSource(GzipSource input, std::FILE* output,
                                   const DecompressOptions& options = DecompressOptions{});

}  // namespace se
