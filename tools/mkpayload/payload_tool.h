// mkpayload's work, callable from its command line and from the host tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/merge_format.h"

namespace mkpayload {

struct PackOptions {
    std::string headerName;  // empty: the first entry's name
    int level = 6;           // zlib compression level
    // The players' ANSI code page as iconv names it ("CP1252", "CP949"...): names are stored in
    // it. Empty: names must be plain ASCII, which every code page reads the same.
    std::string codepage;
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
Outcome ScanFolder(const std::string& dir, const std::string& codepage,
                   std::vector<SourceFile>* files);

// Packs dir into one gzip member at output; nothing is left at output on failure.
Outcome Pack(const std::string& dir, const std::string& output, const PackOptions& options);

// Reads a payload (gzip, or a raw merge data file) into memory, as the installer's reader does.
Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image);

// Checks an image as the installer does and writes a listing; false with the first problem.
// With a code page, names are shown in UTF-8; without, as the bytes they are.
Outcome List(const std::vector<uint8_t>& image, std::string* listing,
             const std::string& codepage = "");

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

// FILETIME (100 ns since 1601, UTC) from Unix seconds and nanoseconds, and as ISO text.
se::MergeFileTime ToFileTime(int64_t seconds, int64_t nanoseconds);
std::string FormatFileTime(const se::MergeFileTime& t);

}  // namespace mkpayload
