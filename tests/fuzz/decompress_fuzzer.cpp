// Any bytes as a payload, through the block reader and through the one-byte reference: the same
// verdict on every input, and the same output for every input they accept (concatenated members,
// bytes after a member, data that is not gzip, header fields).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "payload/decompress.h"
#include "tests/common/one_byte_decompress.h"

namespace {

std::string Scratch(const char* name) {
    const char* folder = std::getenv("FUZZ_SCRATCH");
    return std::string(folder != nullptr ? folder : "/tmp") + "/decompress-" +
           std::to_string(getpid()) + "-" + name;
}

std::string Read(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = Scratch("in"), blocks = Scratch("blocks"),
                             bytes = Scratch("bytes");
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    // A small limit too, so that the size refusal is compared as well.
    se::DecompressOptions options;
    options.maxOutput = size > 0 ? data[0] * 64u : 0xFFFFFFFFu;
    for (const se::DecompressOptions& o : {se::DecompressOptions{}, options}) {
        const int byBlocks = se::DecompressFile(in.c_str(), blocks.c_str(), o);
        const int byBytes = testdata::DecompressOneByte(in.c_str(), bytes.c_str(), o);
        if (byBlocks != byBytes) __builtin_trap();
        if (byBlocks == se::kDecompressOk && Read(blocks) != Read(bytes)) __builtin_trap();
    }
    return 0;
}
