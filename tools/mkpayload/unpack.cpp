/*
 * Writes the entries of merge data in memory out as files below a folder. List checks the image
 * first, patches are then refused, and nothing is created before both steps are done. Each entry
 * then gets its folders, its bytes and its times in turn; the first failure stops the run and
 * leaves the files already written.
 */
#include "tools/mkpayload/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "payload/diff_format.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"

namespace fs = std::filesystem;

namespace mkpayload {

Outcome Unpack(const std::vector<uint8_t>& image, const std::string& dir,
               const std::string& codepage) {
    std::string listing;
    Outcome checked = List(image, &listing, codepage);
    if (!checked.ok) return checked;
    const se::MergeHeader header = se::ReadMergeHeader(image.data());
    if (se::IsPatchPayload(header)) {
        return Outcome::Fail(
            "a patch (made by diff): its deltas rebuild files from the old version's, so it is "
            "installed, not unpacked; list shows what it holds");
    }
    // Contents lie back to back in table order: if the data starts at D and the first two sizes
    // are 10 and 5, the second file starts at D+10 and the third at D+15.
    uint32_t cursor = se::MergeDataOffset(header.entryCount);
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), i);
        std::string relative = NameAsUtf8(e.fileName, codepage);
        // Done after the conversion because in some double-byte code pages the backslash's byte
        // can be the second half of a letter.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path target = fs::path(dir) / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Outcome::Fail(target.parent_path().string() + ": " + ec.message());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data() + cursor), e.sizeLow);
        // Closing flushes, so the test below also catches late write errors, and no later write
        // can disturb the times set afterwards.
        out.close();
        if (!out) return Outcome::Fail(target.string() + ": write failed");
        cursor += e.sizeLow;
        // Linux keeps no settable creation time; access and write times are restored.
        const struct timespec times[2] = {ToTimespec(e.lastAccessTime),
                                          ToTimespec(e.lastWriteTime)};
        if (utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
            return Outcome::Fail(target.string() + ": " + Errno());
        }
    }
    return {};
}

}  // namespace mkpayload
