// mkpayload's work, callable from its command line and from the host tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "payload/merge_format.h"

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
};

// Every check the tool makes ends in one of these: ok, or a message for the user.
struct Outcome {
    bool ok = true;
    std::string message;
    static Outcome Fail(std::string m) { return Outcome{false, std::move(m)}; }
};

// Longest name accepted: it must still fit after the shortest install folder, "C:\", in a
// 260-byte path with its NUL.
constexpr size_t kMaxNameLength = 256;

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
Outcome ScanFolder(const std::string& dir, const PackOptions& options,
                   std::vector<SourceFile>* files);

// Packs dir into one gzip member at output; nothing is left at output on failure. The warnings a
// patch team should read (PathWarnings) are added to `warnings` when given.
Outcome Pack(const std::string& dir, const std::string& output, const PackOptions& options,
             std::vector<std::string>* warnings = nullptr);

// The installer's payload resource: type "SETUP", id 2000.
constexpr const char* kPayloadResourceType = "SETUP";
constexpr uint16_t kPayloadResourceId = 2000;

// Reads a payload into memory as the installer's reader does: a gzip file, a raw merge data file,
// or a built installer (signed or not), whose payload resource is read. payloadSize, when given,
// receives the size of the payload as stored (the file's, or the resource's).
Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image,
                    uint64_t* payloadSize = nullptr);

// Writes every entry below dir with its times; refuses names that would leave dir. With a code
// page, names are converted to UTF-8 file names.
Outcome Unpack(const std::vector<uint8_t>& image, const std::string& dir,
               const std::string& codepage = "");

// True when iconv knows the code page both ways.
bool KnownCodepage(const std::string& codepage);

// The lead bytes of a double-byte code page (CP932, CP936, CP949, CP950, CP1361); false for a
// single-byte one.
bool LeadBytesOf(const std::string& codepage, se::LeadBytes* leadBytes);

// How names in the code page are read and compared, as the installer reads them on a system of
// that code page. leadBytes and foldContext must outlive the options.
se::NameOptions NameOptionsFor(const std::string& codepage, se::LeadBytes* leadBytes,
                               std::string* foldContext);

// Converts text between UTF-8 and a code page exactly; false when a character has no equivalent.
bool ConvertName(const std::string& text, const std::string& from, const std::string& to,
                 std::string* out);

// FILETIME (100 ns since 1601, UTC) from Unix seconds and nanoseconds, back, and as ISO text.
se::MergeFileTime ToFileTime(int64_t seconds, int64_t nanoseconds);
struct timespec ToTimespec(const se::MergeFileTime& t);
std::string FormatFileTime(const se::MergeFileTime& t);

}  // namespace mkpayload
