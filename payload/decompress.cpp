#include "payload/decompress.h"

#include <cstdio>

namespace se {

char* ReadChunk(gzFile file, char* buffer, int capacity, int* count) {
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

int DecompressFile(const char* inputPath, const char* outputPath,
                   const DecompressOptions& options) {
    std::FILE* output = std::fopen(outputPath, "wb");
    if (output == nullptr) return kDecompressCannotCreateOutput;
    int result = DecompressToStream(inputPath, output, options);
    if (std::fclose(output) != 0 && result == kDecompressOk) result = kDecompressShortWrite;
    return result;
}

int DecompressToStream(const char* inputPath, std::FILE* output, const DecompressOptions& options) {
    // The chunks stay at most 1,022 bytes and gzread still gives one byte per call; only the
    // stream's own buffer grows, so the output goes to the disk in 1 MiB writes, not 4 KiB ones.
    if (options.outputBuffer != 0) std::setvbuf(output, nullptr, _IOFBF, options.outputBuffer);
    gzFile input = gzopen(inputPath, "rb");
    if (input == nullptr) return kDecompressCannotOpenInput;

    char chunk[kChunkBufferSize];
    int count = 0;
    int result = kDecompressOk;
    uint64_t written = 0;
    uint64_t nextPoll = kCancelPollBytes;
    while (ReadChunk(input, chunk, kChunkRequest, &count) != nullptr) {
        // A disk that is full stays full: stop at the first write that falls short.
        if (std::fwrite(chunk, 1, static_cast<size_t>(count), output) !=
            static_cast<size_t>(count)) {
            result = kDecompressShortWrite;
            break;
        }
        written += static_cast<uint64_t>(count);
        if (written > options.maxOutput) {
            result = kDecompressTooLarge;
            break;
        }
        if (written >= nextPoll) {
            nextPoll += kCancelPollBytes;
            if (options.cancelled != nullptr && options.cancelled(options.context)) {
                result = kDecompressCancelled;
                break;
            }
        }
    }

    // A chunk ends at the end of the data and at a read error alike; only the reader's error
    // state tells them apart. A damaged payload must never pass as a complete one.
    if (result == kDecompressOk) {
        int gzErrorCode = Z_OK;
        gzerror(input, &gzErrorCode);
        if (gzErrorCode != Z_OK) result = kDecompressDamagedInput;
    }
    gzclose(input);
    // Up to a buffer's worth of output is still in the stream. Flush it on its own and look at
    // the answer: some C runtimes (Wine's msvcrt among them) let fclose report success when
    // its own last flush fell short on a full disk.
    if (std::fflush(output) != 0 && result == kDecompressOk) result = kDecompressShortWrite;
    return result;
}

}  // namespace se
