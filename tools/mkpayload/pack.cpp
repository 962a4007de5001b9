#include "tools/mkpayload/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "payload/limits.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/parallel_gzip.h"

namespace fs = std::filesystem;

namespace mkpayload {
namespace {

// The name as the installer will see it, or an explanation.
Outcome StoredName(const std::string& path, const std::string& relative,
                   const std::string& codepage, std::string* stored) {
    for (unsigned char c : relative) {
        if (c == '\\') {
            return Outcome::Fail(path +
                                 ": the name holds a backslash, which Windows reads as a "
                                 "folder separator");
        }
        if (c >= 0x80 && codepage.empty()) {
            return Outcome::Fail(path +
                                 ": the name is not plain ASCII; name the players' code page "
                                 "with --codepage (CP1252, CP949...) to store it");
        }
    }
    if (codepage.empty()) {
        *stored = relative;
    } else if (!ConvertName(relative, "UTF-8", codepage, stored)) {
        return Outcome::Fail(path + ": the name cannot be written in code page " + codepage);
    }
    std::replace(stored->begin(), stored->end(), '/', '\\');
    return {};
}

}  // namespace

Outcome ScanFolder(const std::string& dir, const PackOptions& options,
                   std::vector<SourceFile>* files) {
    files->clear();
    const std::string& codepage = options.codepage;
    if (!codepage.empty() && !KnownCodepage(codepage)) {
        return Outcome::Fail("unknown code page " + codepage);
    }
    se::LeadBytes leadBytes;
    std::string foldContext;
    const se::NameOptions names = NameOptionsFor(codepage, &leadBytes, &foldContext);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return Outcome::Fail(dir + ": not a folder");
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return Outcome::Fail(dir + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return Outcome::Fail(dir + ": " + ec.message());
        const std::string path = it->path().string();
        // Links are never followed: what a link names is not what the folder holds under that
        // name. Anything else that is not a plain file or folder has no place in a payload.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return Outcome::Fail(path + ": " + ec.message());
        if (fs::is_symlink(status)) {
            return Outcome::Fail(path +
                                 ": a symbolic link; mkpayload packs regular files and "
                                 "does not follow links");
        }
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            return Outcome::Fail(path +
                                 ": a special file (a fifo, socket or device), not a "
                                 "regular file");
        }
        SourceFile file;
        file.path = path;
        std::string name;
        Outcome named =
            StoredName(file.path, fs::relative(it->path(), dir).generic_string(), codepage, &name);
        if (!named.ok) return named;
        if (name.size() > se::kMaxNameLength) {
            return Outcome::Fail(file.path + ": the name is " + std::to_string(name.size()) +
                                 " bytes; at most " + std::to_string(se::kMaxNameLength) +
                                 " fit in an install path");
        }
        const se::NameProblem problem = se::CheckName(name.c_str(), names.leadBytes);
        if (problem != se::NameProblem::kNone) {
            return Outcome::Fail(file.path + ": " + se::DescribeNameProblem(problem));
        }
        struct stat st {};
        if (stat(file.path.c_str(), &st) != 0) return Outcome::Fail(file.path + ": " + Errno());
        if (st.st_size == 0) {
            return Outcome::Fail(file.path +
                                 ": the file is empty; the installer refuses entries of size 0");
        }
        file.name = name;
        file.size = static_cast<uint64_t>(st.st_size);
        file.lastWrite = StoredTime(st.st_mtim, options.sourceDateEpoch);
        if (options.keepTimes) {
            file.lastAccess = StoredTime(st.st_atim, options.sourceDateEpoch);
            file.creation = StoredTime(BirthTime(file.path, st), options.sourceDateEpoch);
        } else {
            file.lastAccess = file.creation = file.lastWrite;
        }
        files->push_back(std::move(file));
    }
    if (files->empty()) return Outcome::Fail(dir + ": no files to pack");
    std::sort(files->begin(), files->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    uint32_t first = 0, second = 0;
    const auto nameOf = [](uint32_t i, void* list) {
        return (*static_cast<std::vector<SourceFile>*>(list))[i].name.c_str();
    };
    if (files->size() <= UINT32_MAX &&
        se::FindDuplicateNames(static_cast<uint32_t>(files->size()), nameOf, files, names.fold,
                               names.foldContext, &first, &second)) {
        return Outcome::Fail((*files)[first].path + " and " + (*files)[second].path +
                             ": two files that Windows takes for the same one (names are "
                             "compared without regard to case)");
    }

    uint64_t total = uint64_t{se::kMergeHeaderSize} + uint64_t{se::kMergeEntrySize} * files->size();
    for (const SourceFile& f : *files) total += f.size;
    if (total > UINT32_MAX) {
        return Outcome::Fail(dir + ": the merge data file would be " + std::to_string(total) +
                             " bytes; it must stay below 4 GiB");
    }
    return {};
}

Outcome Pack(const std::string& dir, const std::string& output, const PackOptions& options,
             std::vector<std::string>* warnings) {
    std::vector<SourceFile> files;
    Outcome scanned = ScanFolder(dir, options, &files);
    if (!scanned.ok) return scanned;
    if (warnings != nullptr) {
        std::vector<std::string> names;
        for (const SourceFile& f : files) {
            std::string utf8 = f.name;
            if (!options.codepage.empty())
                (void)ConvertName(f.name, options.codepage, "UTF-8", &utf8);
            names.push_back(utf8);
        }
        for (std::string& w : PathWarnings(names)) warnings->push_back(std::move(w));
    }

    se::MergeHeader header{};
    header.entryCount = static_cast<uint32_t>(files.size());
    const std::string headerName = options.headerName.empty() ? files[0].name : options.headerName;
    if (headerName.size() >= sizeof(header.headerName)) {
        return Outcome::Fail("the header name must be shorter than 260 bytes");
    }
    std::memcpy(header.headerName, headerName.data(), headerName.size());

    // Written beside the target and renamed at the end, so a failure leaves no output file.
    const std::string partial = output + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) return Outcome::Fail(output + ": " + Errno());
    auto fail = [&](const std::string& message) {
        std::fclose(out);
        std::remove(partial.c_str());
        return Outcome::Fail(message);
    };

    ParallelGzipWriter gz(out, options.level, options.threads);
    uint8_t record[se::kMergeEntrySize];
    uint8_t headerBytes[se::kMergeHeaderSize];
    se::StoreMergeHeader(header, headerBytes);
    if (!gz.Write(headerBytes, sizeof headerBytes)) return fail(output + ": write failed");
    for (const SourceFile& f : files) {
        se::MergeEntry entry{};
        entry.creationTime = f.creation;
        entry.lastAccessTime = f.lastAccess;
        entry.lastWriteTime = f.lastWrite;
        entry.sizeLow = static_cast<uint32_t>(f.size);
        std::memcpy(entry.fileName, f.name.data(), f.name.size());
        se::StoreMergeEntry(entry, record);
        if (!gz.Write(record, sizeof record)) return fail(output + ": write failed");
    }
    std::vector<char> buffer(1 << 20);
    for (const SourceFile& f : files) {
        // Reading must not move the access times just recorded: the same folder packs to
        // the same bytes. O_NOATIME is refused for files of other owners; then read plainly.
        int in = open(f.path.c_str(), O_RDONLY | O_NOATIME);
        if (in < 0) in = open(f.path.c_str(), O_RDONLY);
        if (in < 0) return fail(f.path + ": " + Errno());
        uint64_t copied = 0;
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            copied += static_cast<uint64_t>(n);
            if (copied > f.size || !gz.Write(buffer.data(), static_cast<size_t>(n))) break;
        }
        const bool readError = n < 0;
        close(in);
        if (readError || copied != f.size) {
            return fail(f.path + ": the file changed or could not be read while packing");
        }
    }
    if (!gz.Finish()) return fail(output + ": write failed");
    if (std::fclose(out) != 0) {
        std::remove(partial.c_str());
        return Outcome::Fail(output + ": write failed");
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        return Outcome::Fail(output + ": " + Errno());
    }
    return {};
}

}  // namespace mkpayload
