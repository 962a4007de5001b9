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

int DecompressFile(const char* inputPath, const char* outputPath) {
    std::FILE* output = std::fopen(outputPath, "wb");
    if (output == nullptr) return kDecompressCannotCreateOutput;
    gzFile input = gzopen(inputPath, "rb");
    if (input == nullptr) {
        std::fclose(output);
        return kDecompressCannotOpenInput;
    }

    char chunk[kChunkBufferSize];
    int count = 0;
    bool shortWrite = false;
    while (ReadChunk(input, chunk, kChunkRequest, &count) != nullptr) {
        if (std::fwrite(chunk, 1, static_cast<size_t>(count), output) !=
            static_cast<size_t>(count)) {
            shortWrite = true;
        }
    }

    // A chunk ends at the end of the data and at a read error alike; only the reader's error
    // state tells them apart. A damaged payload must never pass as a complete one.
    int gzErrorCode = Z_OK;
    gzerror(input, &gzErrorCode);
    const bool damaged = gzErrorCode != Z_OK;
    gzclose(input);
    if (std::fclose(output) != 0) shortWrite = true;

    if (damaged) return kDecompressDamagedInput;
    if (shortWrite) return kDecompressShortWrite;
    return kDecompressOk;
}

}  // namespace se
