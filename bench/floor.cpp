// The floor of the installer's work, natively: the same data path, with nothing else.
//   floor PAYLOAD.gz WORKDIR
// The payload (already in memory, as the installer's is in its image) is written to a file,
// decompressed with one-byte gzread calls into a buffered stream (DecompressFile itself), the
// merge data file's records are read and checked, each entry is streamed through a 1 MiB block
// with its times into a temporary copy named by its index, the merge data file is deleted, then
// each copy goes into a game folder and is deleted.
// Prints: FLOOR <milliseconds>, then STAGE <name> <milliseconds> for each step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "payload/decompress.h"
#include "payload/merge_format.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Path(const fs::path& folder, const char* name) {
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    return (folder / relative).string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor PAYLOAD.gz WORKDIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> payload((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    const fs::path work = argv[2], tmp = work / "tmp", game = work / "game";
    fs::remove_all(work);
    fs::create_directories(tmp);
    fs::create_directories(game);
    const std::string payloadPath = (tmp / "payload").string(),
                      mergePath = (tmp / "merge").string();

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<const char*, double>> stages;
    auto lap = start;
    auto stage = [&](const char* name) {
        const auto now = std::chrono::steady_clock::now();
        stages.emplace_back(name, std::chrono::duration<double, std::milli>(now - lap).count());
        lap = now;
    };
    int fd = open(payloadPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteAll(fd, payload.data(), payload.size()) || close(fd) != 0) return 3;
    stage("payload write");
    if (se::DecompressFile(payloadPath.c_str(), mergePath.c_str()) != se::kDecompressOk) return 4;
    unlink(payloadPath.c_str());
    stage("decompression");

    // The header and the record table into memory and checked; the entries' data stay in the
    // merge data file and go out through one block, as the installer's do.
    const int merge = open(mergePath.c_str(), O_RDONLY);
    struct stat st {};
    if (merge < 0 || fstat(merge, &st) != 0) return 5;
    const auto readAll = [&](uint8_t* into, size_t size) {
        for (size_t at = 0; at < size;) {
            const ssize_t n = read(merge, into + at, size - at);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    };
    std::vector<uint8_t> records(se::kMergeHeaderSize);
    if (!readAll(records.data(), records.size())) return 5;
    const uint32_t count = se::ReadMergeHeader(records.data()).entryCount;
    if (!se::CheckTableFits(count, static_cast<uint32_t>(st.st_size)).ok()) return 6;
    records.resize(se::MergeDataOffset(count));
    if (!readAll(records.data() + se::kMergeHeaderSize, records.size() - se::kMergeHeaderSize)) {
        return 5;
    }
    std::vector<se::MergeEntry> table(count);
    for (uint32_t i = 0; i < count; ++i) {
        table[i] = se::ReadMergeEntry(records.data(), i);
        if (!se::CheckEntryName(table[i], i).ok()) return 6;
    }
    if (!se::CheckDuplicateNames(table.data(), count).ok() ||
        !se::CheckDataFits(table.data(), count, static_cast<uint32_t>(st.st_size)).ok()) {
        return 6;
    }
    stage("load");

    std::vector<uint8_t> block(1 << 20);
    std::vector<std::string> written;
    for (uint32_t i = 0; i < count; ++i) {
        const se::MergeEntry& e = table[i];
        const std::string path = (tmp / (std::to_string(i) + ".new")).string();
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return 7;
        for (uint32_t left = e.sizeLow; left > 0;) {
            const size_t part = left < block.size() ? left : block.size();
            if (!readAll(block.data(), part) || !WriteAll(fd, block.data(), part)) return 7;
            left -= static_cast<uint32_t>(part);
        }
        const struct timespec times[2] = {mkpayload::ToTimespec(e.lastAccessTime),
                                          mkpayload::ToTimespec(e.lastWriteTime)};
        futimens(fd, times);
        close(fd);
        written.push_back(e.fileName);
    }
    close(merge);
    unlink(mergePath.c_str());
    stage("extraction");
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string from = (tmp / (std::to_string(i) + ".new")).string(),
                          to = Path(game, written[i].c_str());
        fs::create_directories(fs::path(to).parent_path());  // the game has its folders
        if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing)) return 8;
        unlink(from.c_str());
    }
    stage("copy");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("FLOOR %.1f\n", ms);
    for (const auto& [name, took] : stages) std::printf("STAGE %s %.1f\n", name, took);
    return 0;
}
