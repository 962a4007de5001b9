#include "payload/decompress.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace se {

int DecompressFile(const char* inputPath, const char* outputPath,
                   const DecompressOptions& options) {
    std::FILE* output = std::fopen(outputPath, "wb");
    if (output == nullptr) return kDecompressCannotCreateOutput;
    int result = DecompressToStream(inputPath, output, options);
    if (std::fclose(output) != 0 && result == kDecompressOk) result = kDecompressShortWrite;
    return result;
}

int DecompressToStream(const char* inputPath, std::FILE* output, const DecompressOptions& options) {
    // The output goes to the disk in 1 MiB writes, not 4 KiB ones.
    if (options.outputBuffer != 0) std::setvbuf(output, nullptr, _IOFBF, options.outputBuffer);
    gzFile input = gzopen(inputPath, "rb");
    if (input == nullptr) return kDecompressCannotOpenInput;
    // zlib reads the payload in large reads too, and hands the data out in blocks.
    (void)gzbuffer(input, kReadBufferSize);
    std::unique_ptr<char[]> heap(new (std::nothrow) char[kReadBlockSize]);
    char fallback[1024];
    char* block = heap ? heap.get() : fallback;
    const unsigned capacity = heap ? kReadBlockSize : sizeof fallback;

    int result = kDecompressOk;
    uint64_t written = 0;
    uint64_t nextPoll = kCancelPollBytes;
    for (;;) {
        // Never more than one byte past the limit, whatever the block.
        const uint64_t room = options.maxOutput - std::min(written, options.maxOutput) + 1;
        const int count =
            gzread(input, block, static_cast<unsigned>(std::min<uint64_t>(capacity, room)));
        if (count <= 0) break;
        // A disk that is full stays full: stop at the first write that falls short.
        if (std::fwrite(block, 1, static_cast<size_t>(count), output) !=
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
            nextPoll = (written / kCancelPollBytes + 1) * kCancelPollBytes;
            if (options.cancelled != nullptr && options.cancelled(options.context)) {
                result = kDecompressCancelled;
                break;
            }
        }
    }

    // A read ends at the end of the data and at a read error alike; only the reader's error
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
