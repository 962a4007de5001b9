// The game's versions a payload records, so that an installer can tell before it unpacks or reads
// anything else whether the game it finds is one the update is for. mkpayload pack and diff write
// them as subfields of the gzip header's extra field (beside the code page's 'C','P'; every gzip
// reader skips them):
//   'V','N'  the version the update brings: the first line of the game's version marker in the
//            new version's folder
//   'V','B'  a patch's only: the versions of the game it was made from, each the first line of
//            its marker, separated by ';' (empty when none of them had a marker)
// A payload with no 'V','N' records nothing and is installed as any other. A version is printable
// ASCII without ';', 1 to kMaxVersionLength characters. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace se {

constexpr size_t kMaxVersionLength = 32;

struct PayloadVersions {
    std::string version;             // empty: none recorded
    bool patch = false;              // 'V','B' is there
    std::vector<std::string> bases;  // the patch's bases' versions
};

// The version a marker's bytes hold: their first line, without the blanks around it; empty when
// that is not a version (too long, or a byte that is not printable ASCII, or a ';').
[[nodiscard]] std::string MarkerVersion(const uint8_t* bytes, size_t size);

// The extra field's subfields for `versions` (none when it records no version).
[[nodiscard]] std::vector<uint8_t> VersionRecords(const PayloadVersions& versions);

// The versions recorded in a gzip member's header, of which `size` bytes are at hand; nothing
// recorded when the header has none, or when what it has is not whole or not versions.
[[nodiscard]] PayloadVersions ReadPayloadVersions(const uint8_t* gzip, size_t size);

// The bytes of a gzip member's header that hold its extra field (fixed header, length, field):
// as many as ReadPayloadVersions needs, or the fixed header's when there is no extra field.
[[nodiscard]] size_t GzipExtraEnd(const uint8_t* header, size_t size);

// Orders two versions part by part: a run of digits against a run of digits by its value ("1.10"
// after "1.9", "0999" before "1000"), anything else byte by byte. Below 0, 0 or above 0, as
// strcmp.
[[nodiscard]] int CompareVersions(const std::string& a, const std::string& b);

// What a game at `installed` (its marker's version; empty when it has none to tell) is to the
// update: one it goes on with, newer than the update, at the version a patch brings already, or
// older than every base a patch was made from.
enum class VersionVerdict { kGoOn, kNewerGame, kUpToDate, kTooOld };
[[nodiscard]] VersionVerdict JudgeVersion(const std::string& installed,
                                          const PayloadVersions& versions);

}  // namespace se
