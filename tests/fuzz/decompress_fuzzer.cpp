// Any bytes as a payload, through the block reader and through the one-byte reference: the same
// verdict on every input, and the same output for every input they accept (concatenated members,
// bytes after a member, data that is not gzip, header fields). Two differences are the
// reference's, and only they may differ:
// - zlib's gzip file reader ends a read where its input is used up and its output window is
//   empty, even inside a member: a member cut there passes with it for a whole one. The block
//   reader then says damaged, and hands out more of the member than the reference did.
// - Damaged data over the size limit: zlib's reader drops the output of the window in which it
//   meets the damage, so which of the two faults the reference meets first depends on its 16 KiB
//   window. The block reader must refuse it too; the installer shows the one message it has for
//   a payload it cannot decompress.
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

bool IsDamagedOrTooLarge(int verdict) {
    return verdict == se::kDecompressDamagedInput || verdict == se::kDecompressTooLarge;
}

// The reference took a cut member for whole: it stopped early, where the block reader went on.
bool ReferenceStoppedEarly(int byBlocks, const std::string& blocks, int byBytes,
                           const std::string& bytes) {
    return byBytes == se::kDecompressOk && byBlocks == se::kDecompressDamagedInput &&
           bytes.size() < blocks.size() && blocks.compare(0, bytes.size(), bytes) == 0;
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
    const se::DecompressOptions runs[] = {se::DecompressOptions{}, options};
    bool damaged = false;  // the first run has no limit: it tells damaged data apart
    for (const se::DecompressOptions& o : runs) {
        const int byBlocks = se::DecompressFile(in.c_str(), blocks.c_str(), o);
        const int byBytes = testdata::DecompressOneByte(in.c_str(), bytes.c_str(), o);
        if (&o != runs && damaged) {
            if (!IsDamagedOrTooLarge(byBlocks)) __builtin_trap();
            continue;
        }
        if (&o == runs) damaged = byBlocks == se::kDecompressDamagedInput;
        if (byBlocks == byBytes) {
            if (byBlocks == se::kDecompressOk && Read(blocks) != Read(bytes)) __builtin_trap();
        } else if (&o != runs ||
                   !ReferenceStoppedEarly(byBlocks, Read(blocks), byBytes, Read(bytes))) {
            __builtin_trap();
        }
    }
    return 0;
}
