// DecompressFile (one byte per gzread, in chunks of at most 1022 bytes) against zlib's block
// inflate of the same payload, file to file, natively.
//   decompress_bench PAYLOAD.gz SCRATCH_DIR
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/decompress.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor: gzread in 256 KiB blocks, fwrite each.
long long BlockInflate(const char* in, const char* out) {
    gzFile gz = gzopen(in, "rb");
    std::FILE* f = std::fopen(out, "wb");
    std::vector<char> block(256 * 1024);
    long long total = 0;
    int n;
    while ((n = gzread(gz, block.data(), static_cast<unsigned>(block.size()))) > 0) {
        std::fwrite(block.data(), 1, static_cast<size_t>(n), f);
        total += n;
    }
    gzclose(gz);
    std::fclose(f);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string out = std::string(argv[2]) + "/decompress-bench.out";
    double best[2] = {1e9, 1e9};
    long long bytes = 0;
    for (int round = 0; round < 3; ++round) {
        auto t = std::chrono::steady_clock::now();
        if (se::DecompressFile(argv[1], out.c_str()) != se::kDecompressOk) return 1;
        best[0] = std::min(best[0], Seconds(t));
        t = std::chrono::steady_clock::now();
        bytes = BlockInflate(argv[1], out.c_str());
        best[1] = std::min(best[1], Seconds(t));
    }
    std::remove(out.c_str());
    const double mb = bytes / 1e6;
    std::printf(
        "output %.1f MB: DecompressFile %.3f s (%.0f MB/s), block inflate %.3f s (%.0f MB/s), "
        "ratio %.1f\n",
        mb, best[0], mb / best[0], best[1], mb / best[1], best[0] / best[1]);
    return 0;
}
