// DecompressFile (blocks of 64 KiB through the installer's gzip reader, a 1 MiB output buffer)
// against the one-byte reader it replaced (one gzread call per byte, chunks of at most 1,022
// bytes; tests/common/one_byte_decompress.h) and against zlib's block inflate of the same payload
// (gzread in 256 KiB blocks: the floor): file to file, alternated rounds.
//   decompress_bench PAYLOAD.gz SCRATCH_DIR [ROUNDS]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/decompress.h"
#include "tests/common/one_byte_decompress.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor of decompression: gzread in 256 KiB blocks, fwrite each.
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

struct Figures {
    std::vector<double> times;
    double Min() const { return *std::min_element(times.begin(), times.end()); }
    double Median() const {
        std::vector<double> t = times;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string out = std::string(argv[2]) + "/decompress-bench.out";
    Figures decompress, oneByte, block;
    long long bytes = 0;
    // Each way starts on no file (removing the last round's output is not timed), and the
    // order turns each round.
    auto timed = [&](int way) {
        std::remove(out.c_str());
        const auto t = std::chrono::steady_clock::now();
        bool ok = true;
        if (way == 0) {
            ok = se::DecompressFile(argv[1], out.c_str()) == se::kDecompressOk;
            decompress.times.push_back(Seconds(t));
        } else if (way == 1) {
            ok = testdata::DecompressOneByte(argv[1], out.c_str()) == se::kDecompressOk;
            oneByte.times.push_back(Seconds(t));
        } else {
            bytes = BlockInflate(argv[1], out.c_str());
            block.times.push_back(Seconds(t));
        }
        return ok;
    };
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            if (!timed((round + i) % 3)) return 1;
        }
    }
    std::remove(out.c_str());
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("output %.1f MB, %d rounds (min / median seconds):\n", mb, rounds);
    std::printf("  DecompressFile (blocks)        %.3f / %.3f  (%.0f MB/s)\n", decompress.Min(),
                decompress.Median(), mb / decompress.Median());
    std::printf("  one byte per gzread (before)   %.3f / %.3f  (%.0f MB/s)\n", oneByte.Min(),
                oneByte.Median(), mb / oneByte.Median());
    std::printf("  block inflate (the floor)      %.3f / %.3f  (%.0f MB/s)\n", block.Min(),
                block.Median(), mb / block.Median());
    std::printf("  DecompressFile: %.2f x the one-byte reader's speed, %.0f%% of the floor's\n",
                oneByte.Median() / decompress.Median(),
                100.0 * block.Median() / decompress.Median());
    return 0;
}
