// What a payload holds, checked as the installer checks it: the text listing, the JSON manifest,
// and the warnings a patch team needs before shipping (folders the game must already have, names
// with little room left under the 260-character path limit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/merge_format.h"
#include "tools/mkpayload/outcome.h"
#include "tools/mkpayload/read_payload.h"

namespace mkpayload {

// A content a patch entry names: a delta's base (with its delta's length), or one a deletion
// deletes.
struct ManifestBase {
    uint64_t size = 0;
    std::string sha256;
    uint32_t deltaSize = 0;  // a delta's
    std::string from;        // a delta's base at another entry's name (a file moved or copied)
    int64_t makes = -1;      // a link of a chain: the later base its delta makes (-1: the file)
    std::string deltaKind;   // a delta's: "vcdiff" or "difference"
};

struct ManifestEntry {
    std::string name;  // UTF-8, '\' between folders
    // The new file's size (a deletion: the old file's); for a whole entry its data's.
    uint64_t size = 0;
    uint32_t stored = 0;  // the entry's data in the merge data file
    se::MergeFileTime created{}, accessed{}, written{};
    std::string sha256;  // the new content's, lowercase hexadecimal; empty for a deletion
    // In a patch (mkpayload diff): "whole", "delta", "deletion" or "base" (a game file that a
    // delta of a moved or copied file reads, left as it is).
    std::string kind = "whole";
    // Delta: each game file it applies to; deletion: each content it is deleted with.
    std::vector<ManifestBase> bases;
    uint32_t deltaSize = 0;     // delta: its deltas' bytes
    bool carriesWhole = false;  // delta: the whole new file too (--fallback whole)
};

struct Manifest {
    std::string codepage;  // the names' code page ("CP949"); "" for plain ASCII names
    std::string headerName;
    bool patch = false;  // made by diff
    std::vector<ManifestEntry> entries;
    uint64_t totalSize = 0;            // the entries' data
    uint32_t mergeSize = 0;            // the merge data file
    uint64_t trailingBytes = 0;        // after the last entry's data (never read)
    std::vector<std::string> folders;  // the game must already have them, parents first
};

// Checks an image as the installer does (with the name rule for the code page) and describes it.
// Without a code page, names must be plain ASCII.
Outcome Describe(const std::vector<uint8_t>& image, const std::string& codepage, Manifest* out);

// One line per entry with its size and times, as `mkpayload list` prints it.
std::string FormatListing(const Manifest& manifest);

// The manifest as JSON, with the payload's compressed size and SHA-256, for a built installer the
// profile it was built with (its JSON as a string; null for an installer built without one), and
// every warning, one string each.
std::string FormatJson(const Manifest& manifest, const PayloadSource& source,
                       const std::vector<std::string>& warnings = {});

// The folders that names with folder parts need in the game (the installer creates none there).
std::vector<std::string> FoldersNeeded(const std::vector<std::string>& names);

// Whether one component of a name has the shape of a short (8.3) alias Windows gives a long
// name: at most eight characters, a '~' and letters or digits (at least one digit) after it, and
// an extension of at most three ("GAMEDA~1.DAT", "GAME~I1M.DAT").
bool LooksLikeShortName(const std::string& component);

// Plain-text warnings for a set of names: the folders the game must already have (none when the
// game's profile creates them), every name with a component shaped like a short alias, and every
// name long enough that only a short game folder leaves it room under the path limit.
// Folders in `known` (a patch's old version has them) are not warned of.
std::vector<std::string> PathWarnings(const std::vector<std::string>& names,
                                      bool foldersCreated = false,
                                      const std::vector<std::string>& known = {});

// What a patch team should know of a patch: each deletion is made only where the player's file is
// one of the old versions' contents; any other stays with the player.
std::vector<std::string> PatchWarnings(const Manifest& manifest);

// The warnings as a patch team reads them on a terminal: each kind said once, with how many there
// are ("190 files are deleted only where ...", "(each one: --verbose)") where there are more than
// one of it, a warning of a kind of its own as it is; with `each`, every warning as it is.
std::vector<std::string> SummedWarnings(const std::vector<std::string>& warnings, bool each);

// The names a payload puts into the game (its deletions left out), for PathWarnings.
std::vector<std::string> InstalledNames(const Manifest& manifest);

// Whether a game's profile (JSON text) sets create_folders; `isObject`, when given, says whether
// the text is one JSON object at all.
bool ProfileCreatesFolders(const std::string& profile, bool* isObject = nullptr);

// Why the installer would refuse a plain ASCII name (its name rule, its length), or "" when it
// takes it.
std::string NameProblemOf(const std::string& name);

// Checks an image as the installer does and writes the text listing; false with the first
// problem. Names are shown in UTF-8.
Outcome List(const std::vector<uint8_t>& image, std::string* listing,
             const std::string& codepage = "");

}  // namespace mkpayload
