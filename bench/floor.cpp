// The floor of the installer's work, natively: the same data path, with nothing else.
//   floor PAYLOAD.gz WORKDIR
// The payload (already in memory, as the installer's is in its image) is written to a file,
// decompressed with one-byte gzread calls into a buffered stream (DecompressFile itself), the
// merge data file is read into fresh memory and deleted, each entry is written with its times
// into a temporary folder, then copied into a game folder and its temporary copy deleted.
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

    fd = open(mergePath.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 5;
    std::vector<uint8_t> image(static_cast<size_t>(st.st_size));  // zero-filled, like LMEM_ZEROINIT
    for (size_t at = 0; at < image.size();) {
        const ssize_t n = read(fd, image.data() + at, image.size() - at);
        if (n <= 0) return 5;
        at += static_cast<size_t>(n);
    }
    close(fd);
    unlink(mergePath.c_str());
    if (!se::CheckMergeImage(image.data(), static_cast<uint32_t>(image.size())).ok()) return 6;
    stage("load");

    const se::MergeHeader header = se::ReadMergeHeader(image.data());
    uint32_t cursor = se::MergeDataOffset(header.entryCount);
    std::vector<std::string> written;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), i);
        const std::string path = Path(tmp, e.fileName);
        fs::create_directories(fs::path(path).parent_path());
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || !WriteAll(fd, image.data() + cursor, e.sizeLow)) return 7;
        const struct timespec times[2] = {mkpayload::ToTimespec(e.lastAccessTime),
                                          mkpayload::ToTimespec(e.lastWriteTime)};
        futimens(fd, times);
        close(fd);
        cursor += e.sizeLow;
        written.push_back(e.fileName);
    }
    stage("extraction");
    for (const std::string& name : written) {
        const std::string from = Path(tmp, name.c_str()), to = Path(game, name.c_str());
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
