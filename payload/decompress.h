// Turns the payload temp file (one gzip member, or several joined) into the merge temp file.
// Portable: zlib's gzip file reader and the C runtime's streams, nothing of Win32.
#pragma once

#include <zlib.h>

namespace se {

enum DecompressResult : int {
    kDecompressOk = 0,
    kDecompressCannotCreateOutput = 1,
    kDecompressCannotOpenInput = 2,
    kDecompressDamagedInput = 3,  // the gzip reader reported an error (bad data, CRC, truncation)
    kDecompressShortWrite = 4,    // the output could not be written in full
};

constexpr int kChunkBufferSize = 1024;
constexpr int kChunkRequest = 1023;  // ReadChunk stores at most one byte fewer: 1022

// Reads one decompressed byte per gzread call into buffer, at most capacity - 1 bytes.
// Returns buffer when it stored at least one byte, otherwise null; count is set first to 0.
char* ReadChunk(gzFile file, char* buffer, int capacity, int* count);

[[nodiscard]] int DecompressFile(const char* inputPath, const char* outputPath);

}  // namespace se
