// Any bytes as a merge data file: the checks must never read outside the image, and what they
// accept must be safe to walk the way the installer and mkpayload walk it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload/diff_format.h"
#include "payload/merge_format.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // An exact-size copy, so the sanitizer sees any read past the end.
    std::vector<uint8_t> image(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size);
    const se::MergeCheck check = se::CheckPayloadImage(image.data(), length);
    if (check.ok()) {
        const se::MergeHeader header = se::ReadMergeHeader(image.data());
        uint32_t cursor = se::MergeDataOffset(header.entryCount);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < header.entryCount; ++i) {
            const se::MergeEntry entry = se::ReadMergeEntry(image.data(), i);
            if (std::strlen(entry.fileName) >= sizeof entry.fileName) __builtin_trap();
            if (se::CheckName(entry.fileName) != se::NameProblem::kNone) __builtin_trap();
            // Touch the first and last byte of the entry's data, as the writer would.
            if (entry.sizeLow > 0) sum += image[cursor] + image[cursor + entry.sizeLow - 1];
            cursor += entry.sizeLow;
        }
        (void)sum;
    }
    std::string listing;
    const mkpayload::Outcome listed = mkpayload::List(image, &listing);
    // The tool and the installer agree; without a code page the tool also asks for one before
    // it shows a name that is not plain ASCII.
    if (listed.ok && !check.ok()) __builtin_trap();
    if (!listed.ok && check.ok() && listed.message.find("not plain ASCII") == std::string::npos) {
        __builtin_trap();
    }
    // The staged check the installer's load step makes must agree with the full one.
    const se::MergeCheck layout = se::CheckHeaderAndTable(image.data(), length);
    if (check.ok() && !layout.ok()) __builtin_trap();
    return 0;
}
