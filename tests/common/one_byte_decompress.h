// The reader the installer used before it read blocks: gzread asked for one byte per call, 1,022
// bytes to a chunk. Kept as the reference the block reader must match: the same output for every
// input it accepts, the same verdict for every input.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include "payload/decompress.h"

namespace testdata {

constexpr int kChunkBufferSize = 1024;
constexpr int kChunkRequest = 1023;  // ReadChunk stores at most one byte fewer: 1022

// Reads one decompressed byte per gzread call into buffer, at most capacity - 1 bytes.
// Returns buffer when it stored at least one byte, otherwise null; count is set first to 0.
inline char* ReadChunk(gzFile file, char* buffer, int capacity, int* count) {
    *count = 0;
    if (buffer == nullptr || capacity <= 0) return nullptr;
    char* next = buffer;
    for (;;) {
        --capacity;
        if (capacity <= 0) break;
        if (gzread(file, next, 1) != 1) break;
        ++next;
        ++*count;
    }
    return *count > 0 ? buffer : nullptr;
}

inline int DecompressOneByte(const char* inputPath, const char* outputPath,
                             const se::DecompressOptions& options = se::DecompressOptions{}) {
    std::FILE* output = std::fopen(outputPath, "wb");
    if (output == nullptr) return se::kDecompressCannotCreateOutput;
    if (options.outputBuffer != 0) std::setvbuf(output, nullptr, _IOFBF, options.outputBuffer);
    gzFile input = gzopen(inputPath, "rb");
    if (input == nullptr) {
        std::fclose(output);
        return se::kDecompressCannotOpenInput;
    }
    char chunk[kChunkBufferSize];
    int count = 0;
    int result = se::kDecompressOk;
    uint64_t written = 0;
    uint64_t nextPoll = se::kCancelPollBytes;
    while (ReadChunk(input, chunk, kChunkRequest, &count) != nullptr) {
        if (std::fwrite(chunk, 1, static_cast<size_t>(count), output) !=
            static_cast<size_t>(count)) {
            result = se::kDecompressShortWrite;
            break;
        }
        written += static_cast<uint64_t>(count);
        if (written > options.maxOutput) {
            result = se::kDecompressTooLarge;
            break;
        }
        if (written >= nextPoll) {
            nextPoll += se::kCancelPollBytes;
            if (options.cancelled != nullptr && options.cancelled(options.context)) {
                result = se::kDecompressCancelled;
                break;
            }
        }
    }
    if (result == se::kDecompressOk) {
        int gzErrorCode = Z_OK;
        gzerror(input, &gzErrorCode);
        if (gzErrorCode != Z_OK) result = se::kDecompressDamagedInput;
    }
    gzclose(input);
    if (std::fflush(output) != 0 && result == se::kDecompressOk) result = se::kDecompressShortWrite;
    if (std::fclose(output) != 0 && result == se::kDecompressOk) result = se::kDecompressShortWrite;
    return result;
}

}  // namespace testdata
