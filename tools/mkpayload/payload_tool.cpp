/*
 * Turns a folder into a payload and back: a gzip-compressed merge data file holding a header, a
 * table of records and then the files' bytes. ScanFolder settles stored names, sizes and times,
 * and Pack relies on its limits when it narrows sizes to 32 bits and copies names into records.
 * Pack streams through ParallelGzipWriter into a file beside the target, renamed at the end. In
 * the other direction ReadPayload inflates a payload, bare or inside a built installer, into one
 * memory image, which Unpack has List check before it creates files. Names are UTF-8 on the host
 * and in the players' code page in the payload, so both directions convert through iconv.
 */
#include "tools/mkpayload/payload_tool.h"

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/parallel_gzip.h"
#include "tools/mkpayload/pe_resource.h"

namespace fs = std::filesystem;

namespace mkpayload {
namespace {

constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

std::string Errno() { return std::strerror(errno); }

// Creation time where the file system keeps one, else the last write time.
struct timespec BirthTime(const std::string& path, const struct stat& st) {
#ifdef STATX_BTIME
    struct statx sx {};
    // A successful statx does not mean the creation time was filled in: the kernel sets
    // STATX_BTIME in stx_mask just when the file system supplied it, so both are tested.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        return {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    }
#else
    (void)path;
#endif
    return st.st_mtim;
}

// A host time as stored: no later than SOURCE_DATE_EPOCH when one is given.
se::MergeFileTime StoredTime(const struct timespec& t, int64_t sourceDateEpoch) {
    // The test is >= so that a time within the limit second also loses its fraction: with a limit
    // of 1700000000, a file written at 1700000000.5 is stored as 1700000000.0. A negative limit
    // means none.
    if (sourceDateEpoch >= 0 && t.tv_sec >= sourceDateEpoch) return ToFileTime(sourceDateEpoch, 0);
    return ToFileTime(t.tv_sec, t.tv_nsec);
}

}  // namespace

// Counts 100 ns ticks since 1601 and splits the count into two 32-bit halves. For 1970-01-01,
// seconds is 0 and the count is 11644473600 * 10000000 = 116444736000000000, so high is 0x019DB1DE
// and low 0xD53E8000. The sum is made unsigned, so seconds must not lie before 1601.
se::MergeFileTime ToFileTime(int64_t seconds, int64_t nanoseconds) {
    const uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000u +
                           static_cast<uint64_t>(nanoseconds / 100);
    return se::MergeFileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// The inverse of ToFileTime, exact to 100 ns.
struct timespec ToTimespec(const se::MergeFileTime& t) {
    const uint64_t ticks = (uint64_t{t.high} << 32) | t.low;
    struct timespec ts {};
    // The whole seconds become signed before the subtraction, so a time between 1601 and 1970
    // gives a negative tv_sec instead of wrapping; tv_nsec stays between 0 and 999999900, as
    // timespec requires.
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000u) - kEpochDifference);
    ts.tv_nsec = static_cast<long>((ticks % 10000000u) * 100);
    return ts;
}

std::string FormatFileTime(const se::MergeFileTime& t) {
    const struct timespec ts = ToTimespec(t);
    // Seven digits are the full precision of a tick: 123456700 ns prints as .1234567.
    const unsigned fraction = static_cast<unsigned>(ts.tv_nsec / 100);
    const time_t tt = ts.tv_sec;
    struct tm tm {};
    if (gmtime_r(&tt, &tm) == nullptr) return "(out of range)";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
    return text;
}

// Converts the whole text or fails: a character that is invalid in `from` or that iconv cannot
// write in `to` gives false. `out` is assigned on success alone, and Pack and Unpack count on
// that: they preset it with the unconverted name and ignore the result.
bool ConvertName(const std::string& text, const std::string& from, const std::string& to,
                 std::string* out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = text;
    // iconv does not grow its output, so room is set aside first: four bytes for each input byte,
    // and four more so that the buffer is never empty.
    std::string result(text.size() * 4 + 4, '\0');
    char* in = &input[0];
    size_t inLeft = input.size();
    char* outPtr = &result[0];
    size_t outLeft = result.size();
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    // outLeft is the room not used. A two-byte UTF-8 "é" gets a 12-byte buffer; CP1252 needs one
    // byte, outLeft ends at 11, and the result is cut to 1.
    result.resize(result.size() - outLeft);
    *out = result;
    return true;
}

// Both directions must open, since names are converted into the code page for storing and back to
// UTF-8 for comparing and for warnings.
bool KnownCodepage(const std::string& codepage) {
    for (const auto& [to, from] :
         {std::pair{codepage, std::string("UTF-8")}, std::pair{std::string("UTF-8"), codepage}}) {
        iconv_t cd = iconv_open(to.c_str(), from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_close(cd);
    }
    return true;
}

// Fills the table of bytes that begin a two-byte character and returns true for the double-byte
// code pages listed here, whatever the case of the name. For other names it returns false with the
// table cleared. The distinction matters because a second byte can equal '\': in CP932 the bytes
// 0x83 0x5C are one character, not a folder separator.
bool LeadBytesOf(const std::string& codepage, se::LeadBytes* leadBytes) {
    std::string cp = codepage;
    for (char& c : cp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The double-byte code pages of Windows, by the names iconv knows them by, with the ranges
    // of their lead bytes (up to three; an empty range is {0, -1}).
    struct DoubleByte {
        const char* name;
        int ranges[3][2];
    };
    static const DoubleByte kTable[] = {
        {"CP932", {{0x81, 0x9F}, {0xE0, 0xFC}, {0, -1}}},
        {"SHIFT_JIS", {{0x81, 0x9F}, {0xE0, 0xFC}, {0, -1}}},
        {"CP936", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"GBK", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP949", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"UHC", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP950", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"BIG5", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP1361", {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
        {"JOHAB", {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
    };
    std::fill(std::begin(leadBytes->lead), std::end(leadBytes->lead), false);
    for (const DoubleByte& d : kTable) {
        if (cp != d.name) continue;
        for (const auto& range : d.ranges) {
            // The filler range {0, -1} runs this loop zero times, so byte 0 is never marked.
            for (int b = range[0]; b <= range[1]; ++b) leadBytes->lead[b] = true;
        }
        return true;
    }
    return false;
}

namespace {

// Folds a name to one case for comparison, as Windows compares file names: through Unicode.
// The context is the code page the name is written in (empty: the name is UTF-8 already).
size_t FoldUnicode(const char* name, uint8_t* out, size_t capacity, void* context) {
    const std::string& codepage = *static_cast<const std::string*>(context);
    std::string utf8 = name;
    if (!codepage.empty() && !ConvertName(name, codepage, "UTF-8", &utf8)) return 0;
    // Created once and kept for the life of the process. Naming the locale here keeps the folding
    // independent of the user's own locale settings.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (unicode == nullptr) return 0;
    size_t length = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
    while (*p != 0) {
        // One UTF-8 sequence (iconv wrote it, so it is well formed).
        const int extra = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
        // The mask drops the length marker of the first byte: 0x1F, 0x0F or 0x07 for one, two or
        // three following bytes. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9, "é", which
        // folds to 0xC9 and is written as 00 00 00 C9.
        uint32_t c = extra == 0 ? *p : *p & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i) {
            // The terminating zero fails this test too, so a sequence cut short at the end of the
            // name does not carry the reading past it.
            if ((p[i] & 0xC0) != 0x80) return 0;
            c = (c << 6) | (p[i] & 0x3Fu);
        }
        p += 1 + extra;
        c = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        if (length + 4 > capacity) return 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            out[length++] = static_cast<uint8_t>(c >> shift);
    }
    return length;
}

// The name as the installer will see it, or an explanation.
Outcome StoredName(const std::string& path, const std::string& relative,
                   const std::string& codepage, std::string* stored) {
    // Runs on the UTF-8 name, before conversion, where a 0x5C byte is a real backslash; in a
    // double-byte code page it could be half of a character.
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
    // Replacing bytes after the conversion cannot split a character: '/' is 0x2F, below the second
    // bytes used by the double-byte pages LeadBytesOf knows.
    std::replace(stored->begin(), stored->end(), '/', '\\');
    return {};
}

}  // namespace

// Builds the naming rules for one code page. The result holds pointers to `leadBytes` and
// `foldContext`, so the caller must keep both alive and unchanged for as long as it uses the
// options.
se::NameOptions NameOptionsFor(const std::string& codepage, se::LeadBytes* leadBytes,
                               std::string* foldContext) {
    se::NameOptions options;
    options.leadBytes = LeadBytesOf(codepage, leadBytes) ? leadBytes : nullptr;
    *foldContext = codepage;
    // Without a code page the stored names are plain ASCII, as StoredName enforces, so ASCII
    // folding is enough.
    options.fold = codepage.empty() ? &se::FoldAscii : &FoldUnicode;
    options.foldContext = foldContext;
    return options;
}

// Walks the tree and stops at the first entry it must refuse, so `files` may hold a partial list
// after a failure. The checks on a single file come during the walk; those that need the complete
// list, duplicates and total size, follow the sort.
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
        // Folders get no record of their own; the walk still descends into them, and their names
        // survive in the paths of their files. An empty folder therefore leaves no trace in the
        // payload.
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
        // Measured after conversion, in stored bytes: Pack copies the name into a fixed-size
        // record field without checking its length again.
        if (name.size() > kMaxNameLength) {
            return Outcome::Fail(file.path + ": the name is " + std::to_string(name.size()) +
                                 " bytes; at most " + std::to_string(kMaxNameLength) +
                                 " fit in an install path");
        }
        const se::NameProblem problem = se::CheckName(name.c_str(), names.leadBytes);
        if (problem != se::NameProblem::kNone) {
            return Outcome::Fail(file.path + ": " + se::DescribeNameProblem(problem));
        }
        struct stat st {};
        if (stat(file.path.c_str(), &st) != 0) return Outcome::Fail(file.path + ": " + Errno());
        // Refused here, during the scan, so that the problem shows before an output file exists.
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
            // Reading a file can move its access time and a fresh checkout changes its creation
            // time, so by default neither reaches the payload.
            file.lastAccess = file.creation = file.lastWrite;
        }
        files->push_back(std::move(file));
    }
    if (files->empty()) return Outcome::Fail(dir + ": no files to pack");
    // The order in which a folder is listed depends on the file system. Sorting by stored name
    // fixes the order of records and data, and also which file comes first and so supplies the
    // default header name.
    std::sort(files->begin(), files->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    uint32_t first = 0, second = 0;
    // Captures nothing, so it can be passed as a plain function; the list reaches it through the
    // void pointer.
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

    // Summed in 64 bits so that the total cannot wrap before it is compared. A total of 4294967295
    // bytes passes and 4294967296 is refused. The limit also covers each single size and the
    // number of files, which is what lets Pack cast both to 32 bits without loss.
    uint64_t total = uint64_t{se::kMergeHeaderSize} + uint64_t{se::kMergeEntrySize} * files->size();
    for (const SourceFile& f : *files) total += f.size;
    if (total > UINT32_MAX) {
        return Outcome::Fail(dir + ": the merge data file would be " + std::to_string(total) +
                             " bytes; it must stay below 4 GiB");
    }
    return {};
}

// Scans first, so a refused folder leaves the output path untouched, then writes header, records
// and data in one pass. The records go out before the data is read, so each file must still have
// the size the scan saw.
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
            // A name that does not convert back is passed on in its stored bytes, so the list
            // keeps one name for each file.
            names.push_back(utf8);
        }
        for (std::string& w : PathWarnings(names)) warnings->push_back(std::move(w));
    }

    se::MergeHeader header{};
    header.entryCount = static_cast<uint32_t>(files.size());
    // files[0] exists because ScanFolder refuses a folder without files.
    const std::string headerName = options.headerName.empty() ? files[0].name : options.headerName;
    // A name as long as the field is refused as well, which leaves at least one zero byte after it
    // from the zeroed header.
    if (headerName.size() >= sizeof(header.headerName)) {
        return Outcome::Fail("the header name must be shorter than 260 bytes");
    }
    std::memcpy(header.headerName, headerName.data(), headerName.size());

    // Written beside the target and renamed at the end, so a failure leaves no output file.
    const std::string partial = output + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) return Outcome::Fail(output + ": " + Errno());
    // Callers build the message before the call, so Errno() is read before fclose or remove can
    // change errno. `gz` may still be alive when `out` is closed here: its threads just compress,
    // and its destructor writes nothing to the file.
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
    // The records hold sizes but no offsets. A reader finds a file's data by adding up the sizes
    // before it, so this loop and the data loop below must go through `files` in the same order.
    for (const SourceFile& f : files) {
        se::MergeEntry entry{};
        entry.creationTime = f.creation;
        entry.lastAccessTime = f.lastAccess;
        entry.lastWriteTime = f.lastWrite;
        entry.sizeLow = static_cast<uint32_t>(f.size);
        // Fits because ScanFolder limited the length; the zeroed entry supplies the bytes after
        // the name.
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
            // Stops as soon as the file proves longer than its record. With 100 bytes recorded, a
            // read of 120 ends the loop at once, while a file cut to 80 ends it at end of file;
            // the comparison below refuses both.
            if (copied > f.size || !gz.Write(buffer.data(), static_cast<size_t>(n))) break;
        }
        const bool readError = n < 0;
        close(in);
        if (readError || copied != f.size) {
            return fail(f.path + ": the file changed or could not be read while packing");
        }
    }
    if (!gz.Finish()) return fail(output + ": write failed");
    // fclose flushes what stdio still buffers, so a full disk may not show until here. The `fail`
    // helper is not used from this point because it would close the stream a second time.
    if (std::fclose(out) != 0) {
        std::remove(partial.c_str());
        return Outcome::Fail(output + ": write failed");
    }
    // The partial file lies in the same folder as the output, so the rename stays within one file
    // system and replaces an earlier output in one step.
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        return Outcome::Fail(output + ": " + Errno());
    }
    return {};
}

namespace {

// Inflates the file at `path` into `image`. Messages name `shown` instead, because for an
// installer `path` is a scratch file the user never saw.
Outcome ReadGzipFile(const std::string& path, const std::string& shown,
                     std::vector<uint8_t>* image) {
    image->clear();
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return Outcome::Fail(shown + ": cannot open");
    std::vector<uint8_t> block(1 << 20);
    int n;
    while ((n = gzread(in, block.data(), static_cast<unsigned>(block.size()))) > 0) {
        image->insert(image->end(), block.begin(), block.begin() + n);
        // Checked as the data grows, so a small file that inflates enormously is stopped soon
        // after 4 GiB instead of filling memory. Positions in the image are 32-bit.
        if (image->size() > UINT32_MAX) {
            gzclose(in);
            return Outcome::Fail(shown + ": the merge data file is 4 GiB or more");
        }
    }
    int code = Z_OK;
    // A truncated gzip file can end with gzread returning 0, the same as a normal end; gzerror
    // tells the two apart. Its text belongs to the handle, so it is copied before gzclose.
    const char* text = gzerror(in, &code);
    const std::string reason = code != Z_OK ? text : "";
    gzclose(in);
    if (n < 0 || code != Z_OK) return Outcome::Fail(shown + ": damaged gzip data (" + reason + ")");
    return {};
}

}  // namespace

// Accepts either a payload or an executable that carries one as a resource. `payloadSize`, when
// given, receives the compressed size: the whole file for a bare payload, the resource alone for
// an executable.
Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image, uint64_t* payloadSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Outcome::Fail(path + ": cannot open");
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (payloadSize != nullptr) *payloadSize = file.size();
    if (!LooksLikeExecutable(file)) return ReadGzipFile(path, path, image);

    // A built installer: its payload resource, read the way the installer reads it (from a file,
    // through zlib's gzip reader).
    std::vector<uint8_t> payload;
    std::string why;
    if (!FindPeResource(file, kPayloadResourceType, kPayloadResourceId, &payload, &why)) {
        return Outcome::Fail(path + ": no payload resource (" + why + ")");
    }
    if (payloadSize != nullptr) *payloadSize = payload.size();
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mkpayload-resource-XXXXXX";
    // mkstemp replaces the X's in `scratch` with the name it chose and creates the file, so the
    // later open and remove use that name.
    const int fd = mkstemp(&scratch[0]);
    if (fd < 0) return Outcome::Fail(scratch + ": " + Errno());
    // A short write counts as a failure too; the scratch file is removed below in either case.
    const bool written =
        write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    close(fd);
    const Outcome read = written ? ReadGzipFile(scratch, path + " (its payload)", image)
                                 : Outcome::Fail(scratch + ": write failed");
    std::remove(scratch.c_str());
    return read;
}

// Recreates the files below `dir`, overwriting those already there. It stops at the first failure
// and leaves the files written so far in place.
Outcome Unpack(const std::vector<uint8_t>& image, const std::string& dir,
               const std::string& codepage) {
    std::string listing;
    // Called for its checks, before the header is read or a file is created; the listing itself is
    // discarded.
    Outcome checked = List(image, &listing, codepage);
    if (!checked.ok) return checked;
    const se::MergeHeader header = se::ReadMergeHeader(image.data());
    // The data has no index, so `cursor` moves on by each entry's size: after files of 10 and 20
    // bytes, the third begins 30 bytes into the data.
    uint32_t cursor = se::MergeDataOffset(header.entryCount);
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), i);
        std::string relative = e.fileName;
        if (!codepage.empty()) (void)ConvertName(e.fileName, codepage, "UTF-8", &relative);
        // Comes after the conversion to UTF-8, where a '\' byte is always a separator; in the code
        // page's own bytes it could be the second half of a character.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path target = fs::path(dir) / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Outcome::Fail(target.parent_path().string() + ": " + ec.message());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data() + cursor), e.sizeLow);
        // Closed before the test so that an error in the final flush is noticed, and before the
        // times are set, since a later write would move the modification time again.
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
