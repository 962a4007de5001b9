#include "payload/decompress.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "payload/gzip_reader.h"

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
    std::FILE* file = std::fopen(inputPath, "rb");
    if (file == nullptr) return kDecompressCannotOpenInput;
    // The reader fills its own buffer with large reads, so the stream needs none.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const int result = DecompressSource(StreamSource(file), output, options);
    std::fclose(file);
    return result;
}

int DecompressSource(GzipSource source, std::FILE* output, const DecompressOptions& options) {
    // The output goes to the disk in 1 MiB writes, not 4 KiB ones.
    if (options.outputBuffer != 0) std::setvbuf(output, nullptr, _IOFBF, options.outputBuffer);
    int result = kDecompressOk;
    {
        GzipReader input(source, kReadBufferSize);
        std::unique_ptr<unsigned char[]> heap(new (std::nothrow) unsigned char[kReadBlockSize]);
        unsigned char fallback[1024];
        unsigned char* block = heap ? heap.get() : fallback;
        const unsigned capacity = heap ? kReadBlockSize : sizeof fallback;

        uint64_t written = 0;
        uint64_t nextPoll = kCancelPollBytes;
        for (;;) {
            // Never more than one byte past the limit, whatever the block.
            const uint64_t room = options.maxOutput - std::min(written, options.maxOutput) + 1;
            unsigned count = 0;
            const GzipReader::Status status = input.Read(
                block, static_cast<unsigned>(std::min<uint64_t>(capacity, room)), &count);
            // A disk that is full stays full: stop at the first write that falls short.
            if (count > 0 && std::fwrite(block, 1, count, output) != count) {
                result = kDecompressShortWrite;
                break;
            }
            written += count;
            if (written > options.maxOutput) {
                result = kDecompressTooLarge;
                break;
            }
            // A damaged payload must never pass as a complete one.
            if (status == GzipReader::kDamaged) result = kDecompressDamagedInput;
            if (status != GzipReader::kMore) break;
            if (written >= nextPoll) {
                nextPoll = (written / kCancelPollBytes + 1) * kCancelPollBytes;
                if (options.cancelled != nullptr && options.cancelled(options.context)) {
                    result = kDecompressCancelled;
                    break;
                }
            }
        }
    }
    // Up to a buffer's worth of output is still in the stream. Flush it on its own and look at
    // the answer: some C runtimes (Wine's msvcrt among them) let fclose report success when
    // its own last flush fell short on a full disk.
    if (std::fflush(output) != 0 && result == kDecompressOk) result = kDecompressShortWrite;
    return result;
}

}  // namespace se
