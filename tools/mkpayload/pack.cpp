/*
 * Packs a folder into one gzip payload: a merge header, a table of entry records, then the bytes
 * of each file in the same order as the table. Pack drives it: the folder is scanned and checked
 * first, and the output is opened only once nothing in the input is refused. The scan fixes the
 * names, sizes and times that go into the table, and the later copy of the data must match those
 * sizes. Output goes to a ".partial" file that takes its final name in the last step; failures,
 * and the signals handled here, remove it instead. Checks report by Outcome, so the first one that
 * is not ok ends the run with its message.
 */
#include "tools/mkpayload/pack.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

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
    // The check runs on the UTF-8 form, where a byte below 0x80 is always a character of its own.
    // After conversion it could misfire, since some double-byte code pages use the backslash's
    // value as a second byte.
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

// Why a file or folder is left out of the payload, or null when it is packed.
const char* LeftOutBecause(const std::string& relative, bool directory,
                           const PackOptions& options) {
    // With no flags fnmatch lets '*' cross '/', and the pattern must match the whole relative
    // path: "*.bak" also matches "old/x/a.bak", while "a.bak" matches only at the top of the
    // folder. Patterns are tried before includeAll, so an exclusion holds even when that is set.
    for (const std::string& pattern : options.excludes) {
        if (fnmatch(pattern.c_str(), relative.c_str(), 0) == 0) return "--exclude";
    }
    if (options.includeAll) return nullptr;
    // Only the last component is compared below, so these names are left out at any depth.
    const std::string name = fs::path(relative).filename().string();
    if (directory) {
        for (const char* vcs : {".git", ".svn", ".hg"}) {
            if (name == vcs) return "a version-control folder; --include-all packs it";
        }
        return nullptr;
    }
    for (const char* litter : {"Thumbs.db", "desktop.ini", ".DS_Store"}) {
        if (strcasecmp(name.c_str(), litter) == 0) {
            return "a file the desktop keeps for itself; --include-all packs it";
        }
    }
    return nullptr;
}

// The partial output a signal must not leave behind (a fixed buffer: the handler may only make
// async-signal-safe calls).
char g_partial[4096];

// Ends the process by the same signal it received, so the caller sees an interrupted run and not
// an ordinary exit code. The default action has to be restored before raise, or the signal would
// come back to this handler.
void RemovePartialAndEnd(int signal) {
    if (g_partial[0] != '\0') unlink(g_partial);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

// The path is in place before the first handler is installed, so a signal arriving in between
// never finds an old or half-written path. The buffer is shared by the whole process, so only one
// of these objects may be alive at a time.
PartialOutput::PartialOutput(const std::string& path) {
    std::snprintf(g_partial, sizeof g_partial, "%s", path.c_str());
    for (int s : {SIGINT, SIGTERM, SIGHUP}) previous_.push_back(::signal(s, RemovePartialAndEnd));
}

// Puts the earlier handlers back in the order the constructor saved them; both lists of signals
// must stay the same. The path is cleared last, when this object's handler is no longer installed.
PartialOutput::~PartialOutput() {
    int i = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, previous_[i++]);
    g_partial[0] = '\0';
}

// When the open fails the constructor returns at once with no writer made, and Pack reads errno
// straight after it for the message; nothing that changes errno may be added on that path.
PayloadFile::PayloadFile(const std::string& output, int level, unsigned threads,
                         const std::string& codepage, const se::PayloadVersions& versions)
    : output_(output), partial_(output + ".partial"), interruptible_(partial_) {
    file_ = std::fopen(partial_.c_str(), "wb");
    if (file_ == nullptr) return;
    // The code page record, if there is one, comes first in the extra data and the version records
    // follow it.
    std::vector<uint8_t> extra =
        codepage.empty() ? std::vector<uint8_t>{} : CodepageRecord(codepage);
    const std::vector<uint8_t> recorded = se::VersionRecords(versions);
    extra.insert(extra.end(), recorded.begin(), recorded.end());
    gz_ = std::make_unique<ParallelGzipWriter>(file_, level, threads, kParallelBlockSize, extra);
}

// Looks only at the first 256 bytes of the marker. A shorter file makes read stop early, which is
// no error here: gcount gives the bytes that were really read. A marker that cannot be opened
// gives an empty version.
std::string FolderVersion(const std::string& dir, const std::string& markerName) {
    std::ifstream in(dir + "/" + markerName, std::ios::binary);
    if (!in) return {};
    char first[256] = {};
    in.read(first, sizeof first);
    return se::MarkerVersion(reinterpret_cast<const uint8_t*>(first),
                             static_cast<size_t>(in.gcount()));
}

// A file still open here means that neither Finish nor Fail closed it, so the partial output is
// dropped. The writer goes first because it was built on this FILE.
PayloadFile::~PayloadFile() {
    gz_.reset();
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(partial_.c_str());
    }
}

// Hands back the outcome it was given, so a caller can clean up and return in one statement. The
// message is built from errno before the call, and so before the closing and removing here can
// change it. Clearing file_ keeps the destructor from closing the file a second time.
Outcome PayloadFile::Fail(const Outcome& outcome) {
    gz_.reset();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::remove(partial_.c_str());
    return outcome;
}

// Ends the gzip stream, measures it, closes the file and only then renames it, so the output name
// never shows a half-written payload. An older output stays untouched until the rename replaces
// it. The size is set on success only.
Outcome PayloadFile::Finish(uint64_t maxBytes, uint64_t* size) {
    if (!gz_->Finish() || std::fflush(file_) != 0) return Fail(OutputFailed(output_, errno));
    // The length is the compressed one, and it is right only after the writer has finished and the
    // stream is flushed.
    const long length = std::ftell(file_);
    if (length < 0 || static_cast<uint64_t>(length) > maxBytes) {
        return Fail(Outcome::Fail(output_ + ": the payload would be " + std::to_string(length) +
                                  " bytes; the installer can carry at most " +
                                  std::to_string(maxBytes) +
                                  " (4 GiB less a byte: the installer reads no more)"));
    }
    gz_.reset();
    // Closing can still report a failed write, so its result decides whether the rename happens.
    // file_ is cleared either way, because a FILE must not be used after fclose even when that
    // fails.
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        // Saved first, since remove may change errno.
        const int error = errno;
        std::remove(partial_.c_str());
        return OutputFailed(output_, error);
    }
    if (std::rename(partial_.c_str(), output_.c_str()) != 0) {
        const Outcome failed = Outcome::Fail(output_ + ": " + Errno());
        std::remove(partial_.c_str());
        return failed;
    }
    *size = static_cast<uint64_t>(length);
    return {};
}

Outcome OutputFailed(const std::string& output, int error) {
    return Outcome::Fail(output + ": the payload cannot be written there (" + std::strerror(error) +
                         ")");
}

namespace {

// What the walk met, when it is no file to pack: an error (a link, a special file, a folder that
// cannot be read), or nothing to say (a readable folder). `*isFile` tells a regular file.
Outcome CheckKind(const std::string& path, const fs::file_status& status, bool* isFile) {
    *isFile = false;
    // A folder or file that cannot be read is an error, never a quiet omission.
    if (fs::is_directory(status) && access(path.c_str(), R_OK | X_OK) != 0) {
        return Outcome::Fail(path + ": the folder cannot be read (" + Errno() + ")");
    }
    // Links are never followed: what a link names is not what the folder holds under that name.
    // Anything else that is not a plain file or folder has no place in a payload.
    if (fs::is_symlink(status)) {
        return Outcome::Fail(path +
                             ": a symbolic link; mkpayload packs regular files and "
                             "does not follow links");
    }
    // A readable folder is ok with isFile left false; the caller skips it and the walk goes on
    // into it.
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) {
        return Outcome::Fail(path +
                             ": a special file (a fifo, socket or device), not a "
                             "regular file");
    }
    *isFile = true;
    return {};
}

// One regular file as it will be stored: its name (checked against the installer's name rule),
// its size and its times.
Outcome DescribeFile(const std::string& path, const std::string& relative,
                     const PackOptions& options, const se::NameOptions& names, SourceFile* file) {
    file->path = path;
    std::string name;
    Outcome named = StoredName(path, relative, options.codepage, &name);
    if (!named.ok) return named;
    // Counts the stored bytes, not the UTF-8 ones: a Hangul syllable takes three bytes in UTF-8
    // but two in CP949, so 100 of them count as 200. EntryOf copies the name into its record
    // without a check of its own and relies on this limit.
    if (name.size() > se::kMaxNameLength) {
        return Outcome::Fail(path + ": the name is " + std::to_string(name.size()) +
                             " bytes; at most " + std::to_string(se::kMaxNameLength) +
                             " fit in an install path");
    }
    const se::NameProblem problem = se::CheckName(name.c_str(), names.leadBytes);
    if (problem != se::NameProblem::kNone) {
        return Outcome::Fail(path + ": " + se::DescribeNameProblem(problem));
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Outcome::Fail(path + ": " + Errno());
    if (access(path.c_str(), R_OK) != 0) {
        return Outcome::Fail(path + ": the file cannot be read (" + Errno() + ")");
    }
    // Only a patch scan lets an empty file through.
    if (st.st_size == 0 && !options.patch) {
        return Outcome::Fail(path + ": the file is empty; the installer refuses entries of size 0");
    }
    file->name = name;
    file->size = static_cast<uint64_t>(st.st_size);
    file->lastWrite = StoredTime(st.st_mtim, options.sourceDateEpoch);
    // A negative fixedTime means none was asked for. Zero or more replaces all three times,
    // including the last write time set just above.
    if (options.fixedTime >= 0) {
        file->creation = file->lastAccess = file->lastWrite = ToFileTime(options.fixedTime, 0);
    } else if (options.keepTimes) {
        file->lastAccess = StoredTime(st.st_atim, options.sourceDateEpoch);
        file->creation = StoredTime(BirthTime(path, st), options.sourceDateEpoch);
    } else {
        // By default all three times come from the last write time, so that reading the folder,
        // which may move access times, does not change the payload.
        file->lastAccess = file->creation = file->lastWrite;
    }
    return {};
}

// The checks on the whole set: sorted by stored name, no two names Windows takes for one file,
// a merge data file below 4 GiB.
Outcome CheckTheSet(const std::string& dir, const se::NameOptions& names, bool patch,
                    std::vector<SourceFile>* files) {
    if (files->empty()) return Outcome::Fail(dir + ": no files to pack");
    // Sorting by the stored bytes makes the table independent of the order in which the file
    // system lists the folder. It also decides files[0], which Pack uses as the default header
    // name.
    std::sort(files->begin(), files->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    uint32_t first = 0, second = 0;
    const auto nameOf = [](uint32_t i, void* list) {
        return (*static_cast<std::vector<SourceFile>*>(list))[i].name.c_str();
    };
    // The duplicate search counts in 32 bits, so it runs only when the cast keeps the whole count.
    if (files->size() <= UINT32_MAX &&
        se::FindDuplicateNames(static_cast<uint32_t>(files->size()), nameOf, files, names.fold,
                               names.foldContext, &first, &second)) {
        return Outcome::Fail((*files)[first].path + " and " + (*files)[second].path +
                             ": two files that Windows takes for the same one (names are "
                             "compared without regard to case)");
    }
    // Adds the header, one record per file and all the data, in 64 bits so that the sum can pass 4
    // GiB and be seen. Outside a patch scan this also ensures that each file size and the entry
    // count fit the 32-bit fields Pack fills.
    uint64_t total = uint64_t{se::kMergeHeaderSize} + uint64_t{se::kMergeEntrySize} * files->size();
    for (const SourceFile& f : *files) total += f.size;
    if (total > UINT32_MAX && !patch) {
        return Outcome::Fail(dir + ": the merge data file would be " + std::to_string(total) +
                             " bytes; it must stay below 4 GiB");
    }
    return {};
}

}  // namespace

Outcome ScanFolder(const std::string& dir, const PackOptions& options,
                   std::vector<SourceFile>* files, std::vector<std::string>* leftOut) {
    files->clear();
    se::LeadBytes leadBytes;
    std::string foldContext;
    const se::NameOptions names = NameOptionsFor(options.codepage, &leadBytes, &foldContext);
    std::error_code ec;
    // This follows links, so the folder named by the user may itself be a link; links found inside
    // it are refused.
    if (!fs::is_directory(dir, ec)) return Outcome::Fail(dir + ": not a folder");
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return Outcome::Fail(dir + ": " + ec.message());
    // Every file refused is named in one pass, one line each: a patch team fixes them all at once.
    std::vector<std::string> refused;
    for (; it != end; it.increment(ec)) {
        if (ec) return Outcome::Fail(dir + ": " + ec.message());
        const std::string path = it->path().string();
        // Asks about the entry itself and not a link's target; otherwise CheckKind could never see
        // a link.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return Outcome::Fail(path + ": " + ec.message());
        const std::string relative = fs::relative(it->path(), dir).generic_string();
        const bool folder = fs::is_directory(status);
        // Comes before the checks that refuse, so that something left out, such as a fifo or an
        // unreadable folder, does not fail the scan.
        if (const char* why = LeftOutBecause(relative, folder, options)) {
            if (leftOut != nullptr) {
                leftOut->push_back("left out " + relative + (folder ? "/" : "") + " (" + why + ")");
            }
            // Nothing below a left-out folder is visited, so the folder gets one line and its
            // files get none.
            if (folder) it.disable_recursion_pending();
            continue;
        }
        bool isFile = false;
        if (Outcome kind = CheckKind(path, status, &isFile); !kind.ok) {
            refused.push_back(kind.message);
            // Keeps the walk from trying to open a folder that has just been found unreadable, so
            // the entries after it are still checked.
            if (folder) it.disable_recursion_pending();
            continue;
        }
        // Folders get no entry of their own, so an empty one leaves no trace in the payload.
        if (!isFile) continue;
        SourceFile file;
        if (Outcome described = DescribeFile(path, relative, options, names, &file);
            !described.ok) {
            refused.push_back(described.message);
            continue;
        }
        files->push_back(std::move(file));
    }
    // One refused file fails the whole scan. The checks on the set are not reached then, as they
    // would judge an incomplete list.
    if (!refused.empty()) {
        std::string lines;
        for (const std::string& line : refused) lines += (lines.empty() ? "" : "\n") + line;
        return Outcome::Fail(lines);
    }
    return CheckTheSet(dir, names, options.patch, files);
}

Outcome OutputOutsideTheFolder(const std::string& dir, const std::string& output) {
    std::error_code ec;
    // The output usually does not exist yet, so the weak form is needed: it resolves the part of
    // the path that exists and keeps the rest.
    const fs::path folder = fs::weakly_canonical(dir, ec);
    const fs::path target = fs::weakly_canonical(fs::absolute(output, ec), ec);
    if (!folder.empty() && !target.empty()) {
        // Compares whole path components, not characters. For the folder "/g/data", the output
        // "/g/data/out.bin" uses up the folder's components and has one left, so it is inside;
        // "/g/data2/out.bin" differs at "data2" and is outside.
        const auto [inFolder, inTarget] =
            std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
        if (inFolder == folder.end() && inTarget != target.end()) {
            return Outcome::Fail(output + ": the output is inside the folder being packed (" + dir +
                                 "): it would overwrite an input or be packed by the next run");
        }
    }
    return {};
}

namespace {

// What a patch team should read: what was left out, and the warnings on the stored paths.
void AddWarnings(std::vector<std::string>& leftOut, const std::vector<SourceFile>& files,
                 const std::string& codepage, bool foldersCreated,
                 std::vector<std::string>* warnings) {
    // Moves the strings out, so leftOut holds nothing useful afterwards.
    for (std::string& l : leftOut) warnings->push_back(std::move(l));
    std::vector<std::string> names;
    for (const SourceFile& f : files) names.push_back(NameAsUtf8(f.name, codepage));
    for (std::string& w : PathWarnings(names, foldersCreated)) warnings->push_back(std::move(w));
}

// A whole file's record.
se::MergeEntry EntryOf(const SourceFile& f) {
    // Starts from an all-zero record, so the bytes after the copied name are zero. The 32-bit size
    // loses nothing because CheckTheSet has kept the total within 32 bits for a scan that is not a
    // patch.
    se::MergeEntry entry{};
    entry.creationTime = f.creation;
    entry.lastAccessTime = f.lastAccess;
    entry.lastWriteTime = f.lastWrite;
    entry.sizeLow = static_cast<uint32_t>(f.size);
    std::memcpy(entry.fileName, f.name.data(), f.name.size());
    return entry;
}

}  // namespace

// Writes the records in the order given. The file data must follow in that same order, which Pack
// ensures by building the entries and copying the data from one list.
bool WriteMergeTable(ParallelGzipWriter& gz, const se::MergeHeader& header,
                     const std::vector<se::MergeEntry>& entries) {
    uint8_t headerBytes[se::kMergeHeaderSize];
    se::StoreMergeHeader(header, headerBytes);
    if (!gz.Write(headerBytes, sizeof headerBytes)) return false;
    uint8_t record[se::kMergeEntrySize];
    for (const se::MergeEntry& entry : entries) {
        se::StoreMergeEntry(entry, record);
        if (!gz.Write(record, sizeof record)) return false;
    }
    return true;
}

// Has three results: a message when the input failed, an empty string with outputFailed set when
// the output failed, and an empty string alone when the file was written. The caller has to look
// at outputFailed first, since the string is empty in that case too. The buffer must not be empty,
// as its size is the size of each read.
std::string WriteFileData(ParallelGzipWriter& gz, const SourceFile& f, std::vector<char>& buffer,
                          bool* outputFailed, int* outputError) {
    *outputFailed = false;
    // Reading must not move the access times just recorded: the same folder packs to the same
    // bytes. O_NOATIME is refused for files of other owners; then read plainly.
    int in = open(f.path.c_str(), O_RDONLY | O_NOATIME);
    if (in < 0) in = open(f.path.c_str(), O_RDONLY);
    if (in < 0) return f.path + ": " + Errno();
    uint64_t copied = 0;
    ssize_t n;
    while ((n = read(in, buffer.data(), buffer.size())) > 0) {
        copied += static_cast<uint64_t>(n);
        // The table already promises f.size bytes, so a file that has grown is stopped before the
        // extra chunk is written. With a size of 10 and a read of 12, copied is 12, the loop ends,
        // and the comparison below refuses the file.
        if (copied > f.size) break;
        if (!gz.Write(buffer.data(), static_cast<size_t>(n))) {
            *outputError = errno;  // the output's fault, not the input's
            *outputFailed = true;
            close(in);
            return "";
        }
    }
    const bool readError = n < 0;
    close(in);
    if (readError || copied != f.size) {
        return f.path + ": the file changed or could not be read while packing";
    }
    return "";
}

Outcome Pack(const std::string& dir, const std::string& output, const PackOptions& options,
             std::vector<std::string>* warnings, PackStats* stats) {
    if (Outcome outside = OutputOutsideTheFolder(dir, output); !outside.ok) return outside;
    // The code page as the rest of the run names it ("CP949"), whatever form it was given in.
    PackOptions scanOptions = options;
    if (!options.codepage.empty() && !AnsiCodepage(options.codepage, &scanOptions.codepage)) {
        return Outcome::Fail(UnsupportedCodepage(options.codepage));
    }
    // From here on the resolved name is used, not options.codepage, so that the scan, the warnings
    // and the record in the payload agree.
    const std::string& codepage = scanOptions.codepage;
    std::vector<SourceFile> files;
    std::vector<std::string> leftOut;
    Outcome scanned = ScanFolder(dir, scanOptions, &files, &leftOut);
    if (!scanned.ok) return scanned;
    if (warnings != nullptr) {
        AddWarnings(leftOut, files, codepage, options.foldersCreated, warnings);
    }

    se::MergeHeader header{};
    header.entryCount = static_cast<uint32_t>(files.size());
    // files[0] exists because the scan refuses an empty set; it is the first name in stored byte
    // order.
    const std::string headerName = options.headerName.empty() ? files[0].name : options.headerName;
    // A name must leave at least one byte of the zeroed field free, which ends it.
    if (headerName.size() >= sizeof(header.headerName)) {
        return Outcome::Fail("the header name must be shorter than 260 bytes");
    }
    std::memcpy(header.headerName, headerName.data(), headerName.size());

    // The code page travels with the payload, so that list and unpack need not be told it; the
    // version, so that an installer refuses a game newer than the update.
    se::PayloadVersions versions;
    versions.version = FolderVersion(dir, options.markerName);
    // Opened only after the scan has passed, so a refused folder does not even create a partial
    // file. Failures from here until Finish go through out.Fail, which removes it.
    PayloadFile out(output, options.level, options.threads, codepage, versions);
    if (!out.ok()) return OutputFailed(output, errno);
    ParallelGzipWriter& gz = out.gz();
    std::vector<se::MergeEntry> entries;
    for (const SourceFile& f : files) entries.push_back(EntryOf(f));
    if (!WriteMergeTable(gz, header, entries)) return out.Fail(OutputFailed(output, errno));
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0, done = 0;
    for (const SourceFile& f : files) total += f.size;
    for (const SourceFile& f : files) {
        bool outputFailed = false;
        int outputError = 0;
        const std::string refused = WriteFileData(gz, f, buffer, &outputFailed, &outputError);
        if (outputFailed) return out.Fail(OutputFailed(output, outputError));
        if (!refused.empty()) return out.Fail(Outcome::Fail(refused));
        done += f.size;
        // Progress counts file bytes before compression, once per finished file, so the last call
        // has done equal to total.
        if (options.progress) options.progress(done, total);
    }
    uint64_t size = 0;
    if (Outcome finished = out.Finish(options.maxPayloadBytes, &size); !finished.ok)
        return finished;
    // The total is the files' data without header and table; size is the compressed payload.
    // Neither is reported when a step fails.
    if (stats != nullptr) *stats = {files.size(), total, size};
    return {};
}

}  // namespace mkpayload
