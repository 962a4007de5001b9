// Packing a folder into a payload: the scan with every check made before anything is written,
// and the gzip member written beside the output and renamed into place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "payload/limits.h"
#include "payload/merge_format.h"
#include "payload/payload_version.h"
#include "tools/mkpayload/outcome.h"

namespace mkpayload {

struct PackOptions {
    std::string headerName;  // empty: the first entry's name
    int level = 6;           // deflate compression level, 1 to 9
    // Threads that compress (0: one per core). The bytes written do not depend on it.
    unsigned threads = 0;
    // The players' ANSI code page as iconv names it ("CP1252", "CP949"...): names are stored in
    // it. Empty: names must be plain ASCII, which every code page reads the same.
    std::string codepage;
    // By default each entry's three times are its last-write time, so that reading the folder
    // or checking it out afresh changes nothing in the payload. With keepTimes the creation time
    // (where the file system keeps one) and the last-access time are stored as they are.
    bool keepTimes = false;
    // SOURCE_DATE_EPOCH, in seconds since 1970: a later time is stored as this one; -1: none.
    int64_t sourceDateEpoch = -1;
    // One time, in seconds since 1970, stored as all three times of every file (--time); -1:
    // the files' own times.
    int64_t fixedTime = -1;
    // Left out, besides the default ones: files and folders whose relative path ('/' between
    // folders) matches one of these globs (a folder's whole tree goes).
    std::vector<std::string> excludes;
    // By default version-control folders (.git, .svn, .hg) and the desktop's own files
    // (Thumbs.db, desktop.ini, .DS_Store) are left out; with includeAll they are packed too.
    bool includeAll = false;
    // A payload larger than this (compressed) is refused, and nothing is written: no installer
    // could carry it (mkpayload build puts a large one after the image).
    uint64_t maxPayloadBytes = se::kMaxOverlayPayloadBytes;
    // The game's profile creates the folders an entry needs (--profile, create_folders): no
    // warning of folders the game must already have.
    bool foldersCreated = false;
    // Scanning for a patch (diff): empty files are taken, and a folder of any total size.
    bool patch = false;
    // The game's version marker (the profile's "marker"): where a folder holds it, the payload
    // records the version it names (payload/payload_version.h).
    std::string markerName = "list.mfm";
    // Told after each file is packed: the bytes of the files packed so far and of all of them.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// What a pack did, for its summary.
struct PackStats {
    size_t files = 0;
    uint64_t bytesIn = 0;   // the files' data
    uint64_t bytesOut = 0;  // the payload written
};

struct SourceFile {
    std::string path;  // on the host
    std::string name;  // as stored: relative, '\' between folders
    uint64_t size = 0;
    se::MergeFileTime creation{}, lastAccess{}, lastWrite{};
};

// Lists the regular files below dir in stored-name order, with the checks made before anything
// is written: no files, an empty file, a symbolic link or special file, a name too long, not
// representable in the code page (plain ASCII without one) or not kept by Windows as that file,
// two names for one file, 4 GiB or more in all.
// `leftOut`, when given, receives one line per file or folder left out, saying why. The code page
// of `options` is named as AnsiCodepage normalises it ("CP949"), or empty.
Outcome ScanFolder(const std::string& dir, const PackOptions& options,
                   std::vector<SourceFile>* files, std::vector<std::string>* leftOut = nullptr);

// Packs dir into one gzip member at output; nothing is left at output on failure, nor beside it
// (NAME.partial) when the process is interrupted or terminated (SIGINT, SIGTERM, SIGHUP). The
// warnings a patch team should read (what was left out, PathWarnings) are added to `warnings`
// when given. An output inside the folder being packed is refused.
Outcome Pack(const std::string& dir, const std::string& output, const PackOptions& options,
             std::vector<std::string>* warnings = nullptr, PackStats* stats = nullptr);

// What pack and diff share in writing a payload.
class ParallelGzipWriter;

// Removes the partial output on SIGINT, SIGTERM and SIGHUP for as long as it lives.
class PartialOutput {
  public:
    explicit PartialOutput(const std::string& path);
    ~PartialOutput();
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

  private:
    std::vector<void (*)(int)> previous_;
};

Outcome OutputFailed(const std::string& output, int error);

// A payload written beside its target (NAME.partial) through the parallel gzip writer, and
// renamed into place by Finish: a failure, an early return or a signal leaves no output.
// The version a folder's copy of the game's marker names; empty when it has none.
std::string FolderVersion(const std::string& dir, const std::string& markerName);

class PayloadFile {
  public:
    // The code page, when given, is recorded in the gzip header, and so are the versions.
    PayloadFile(const std::string& output, int level, unsigned threads, const std::string& codepage,
                const se::PayloadVersions& versions = {});
    ~PayloadFile();
    PayloadFile(const PayloadFile&) = delete;
    PayloadFile& operator=(const PayloadFile&) = delete;
    [[nodiscard]] bool ok() const { return file_ != nullptr; }
    ParallelGzipWriter& gz() { return *gz_; }
    // Removes the partial output; returns `outcome`.
    Outcome Fail(const Outcome& outcome);
    // The last block and the trailer, the size checked against `maxBytes`, then the rename.
    Outcome Finish(uint64_t maxBytes, uint64_t* size);

  private:
    std::string output_, partial_;
    PartialOutput interruptible_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<ParallelGzipWriter> gz_;
};

// An output among the inputs would be packed by the next run, or overwrite an input now.
Outcome OutputOutsideTheFolder(const std::string& dir, const std::string& output);

// The merge data file's header and record table, in the payload's stream; false when the output
// failed. Pack and diff both write theirs through it.
[[nodiscard]] bool WriteMergeTable(ParallelGzipWriter& gz, const se::MergeHeader& header,
                                   const std::vector<se::MergeEntry>& entries);

// One file's data, exactly the size the scan saw; the refusal's text otherwise. An output that
// failed sets *outputFailed and *outputError (its errno) instead.
std::string WriteFileData(ParallelGzipWriter& gz, const SourceFile& f, std::vector<char>& buffer,
                          bool* outputFailed, int* outputError);

}  // namespace mkpayload
