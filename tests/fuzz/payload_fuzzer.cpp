// Any bytes as the payload temp file: DecompressFile turns it into the merge temp file with the
// installer's error rules (a damaged gzip stream is refused), then the merge data file checks;
// and the packer's reader of the code page recorded in a gzip header.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/decompress.h"
#include "payload/merge_format.h"
#include "tools/mkpayload/codepages.h"

namespace {

std::string Scratch(const char* what) {
    const char* dir = std::getenv("FUZZ_SCRATCH");
    return std::string(dir ? dir : "/tmp") + "/payload-fuzz-" + std::to_string(getpid()) + "." +
           what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = Scratch("gz"), output = Scratch("merge");
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The packer's reader of the code page record in the header: any bytes, no read past them.
    const std::string codepage = mkpayload::RecordedCodepage(data, size);
    if (codepage.size() > size) __builtin_trap();

    const int result = se::DecompressFile(input.c_str(), output.c_str());
    if (result != se::kDecompressOk && result != se::kDecompressDamagedInput) __builtin_trap();
    if (result == se::kDecompressOk) {
        std::vector<uint8_t> image;
        if (std::FILE* m = std::fopen(output.c_str(), "rb")) {
            uint8_t block[65536];
            size_t n;
            while ((n = std::fread(block, 1, sizeof block, m)) > 0 && image.size() < (64u << 20)) {
                image.insert(image.end(), block, block + n);
            }
            std::fclose(m);
        }
        // Input that is not gzip data passes through unchanged.
        if (size >= 2 && !(data[0] == 0x1F && data[1] == 0x8B) &&
            image != std::vector<uint8_t>(data, data + size)) {
            __builtin_trap();
        }
        (void)se::CheckMergeImage(image.data(), static_cast<uint32_t>(image.size()));
    }
    std::remove(output.c_str());
    return 0;
}
