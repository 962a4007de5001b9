// Any bytes as a payload: DecompressFile turns it into the merge temp file with the
// installer's error rules (a damaged gzip stream is refused), then the merge data file checks;
// and the packer's reader of the code page recorded in a gzip header. A patch's deltas are then
// applied as the installer applies them, to a base of zeros of the size each one names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "payload/decompress.h"
#include "payload/diff_format.h"
#include "payload/merge_format.h"
#include "payload/vcdiff.h"
#include "tools/mkpayload/codepages.h"

namespace {

std::string Scratch(const char* what) {
    const char* dir = std::getenv("FUZZ_SCRATCH");
    return std::string(dir ? dir : "/tmp") + "/payload-fuzz-" + std::to_string(getpid()) + "." +
           what;
}

// Applies each delta of a checked patch to a base of zeros: the decoder must never read past the
// delta, the base or its own buffers, whatever the entry holds.
void ApplyDeltas(const std::vector<uint8_t>& image) {
    const se::MergeHeader header = se::ReadMergeHeader(image.data());
    if (!se::IsPatchPayload(header)) return;
    uint64_t cursor = se::MergeDataOffset(header.entryCount);
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const se::MergeEntry entry = se::ReadMergeEntry(image.data(), i);
        se::PatchHead head;
        const bool delta = se::ReadPatchHead(entry, image.data() + cursor, entry.sizeLow, &head) &&
                           se::IsDeltaEntry(head.kind);
        for (uint32_t b = 0; delta && b < head.baseCount; ++b) {
            if (head.bases[b].size > (1u << 20)) continue;
            struct Io {
                const uint8_t* delta;
                size_t left;
                uint64_t written;
            } io{image.data() + cursor + head.bases[b].deltaOffset, head.bases[b].deltaLength, 0};
            se::DeltaIo d;
            d.context = &io;
            d.readDelta = [](void* c, uint8_t* out, size_t size) -> long {
                Io& s = *static_cast<Io*>(c);
                const size_t n = size < s.left ? size : s.left;
                std::memcpy(out, s.delta, n);
                s.delta += n;
                s.left -= n;
                return static_cast<long>(n);
            };
            d.readBase = [](void*, uint64_t, uint8_t* out, size_t size) {
                std::memset(out, 0, size);
                return true;
            };
            d.baseSize = head.bases[b].size;
            d.writeTarget = [](void* c, const uint8_t*, size_t size) {
                static_cast<Io*>(c)->written += size;
                return true;
            };
            (void)se::DecodeDeltaOf(head.bases[b].deltaKind, d);
        }
        cursor += entry.sizeLow;
    }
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
        if (se::CheckPayloadImage(image.data(), static_cast<uint32_t>(image.size())).ok()) {
            ApplyDeltas(image);
        }
    }
    std::remove(output.c_str());
    return 0;
}
