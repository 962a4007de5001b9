// SHA-256 throughput: the portable compression against the processor's SHA instructions (where
// it has them), over the same bytes held in memory, alternated rounds; the median and the best
// of the rounds in MB/s (10^6 bytes a second).
//   sha256_bench [MIB] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/sha256.h"

namespace {

double HashSeconds(se::Sha256Blocks blocks, const std::vector<unsigned char>& data) {
    const auto start = std::chrono::steady_clock::now();
    se::Sha256 sha(blocks);
    // In pieces of 1 MiB, as the installer hashes what it reads.
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
        sha.Update(data.data() + at, std::min<size_t>(data.size() - at, 1 << 20));
    }
    uint8_t digest[se::kSha256Size];
    sha.Finish(digest);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<unsigned char> data(mib << 20);
    unsigned state = 1;
    for (unsigned char& b : data)
        b = static_cast<unsigned char>((state = state * 1103515245 + 12345) >> 16);

    struct Side {
        const char* name;
        se::Sha256Blocks blocks;
        std::vector<double> seconds;
    };
    std::vector<Side> sides = {{"portable", &se::PortableSha256Blocks, {}}};
    if (const se::Sha256Blocks processor = se::ProcessorSha256Blocks()) {
        sides.push_back({"SHA instructions", processor, {}});
    } else {
        std::printf("SHA instructions: none on this processor\n");
    }
    for (int r = 0; r < rounds; ++r) {
        for (Side& side : sides) side.seconds.push_back(HashSeconds(side.blocks, data));
    }
    for (Side& side : sides) {
        std::sort(side.seconds.begin(), side.seconds.end());
        const double bytes = static_cast<double>(data.size());
        std::printf("%s: median %.0f MB/s, best %.0f MB/s (%zu MiB, %d rounds)\n", side.name,
                    bytes / side.seconds[side.seconds.size() / 2] / 1e6,
                    bytes / side.seconds.front() / 1e6, mib, rounds);
    }
    return 0;
}
