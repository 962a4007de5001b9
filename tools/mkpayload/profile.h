// The game's profile (JSON): checked, and turned into what an installer carries of it: the values
// the installer reads at start (payload/game_profile_format.h), the profile itself as the exe
// reports it, the version resource, the manifest and the icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkpayload {

struct ProfileResources {
    // The installer's values, one per field, in the game's code page.
    std::vector<std::string> values;
    // The profile with every default filled in, as `list --json` reports it (JSON, UTF-8).
    std::string reported;
    // The version resource (VS_VERSIONINFO) and the manifest ("" for none).
    std::vector<uint8_t> versionResource;
    std::string manifest;
    // The icon's images and its group's directory (ReadIcon, ids from 1); none keeps the stub's.
    std::vector<std::vector<uint8_t>> iconImages;
    std::vector<uint8_t> iconGroup;
    // The exe's name (the profile's "output").
    std::string output;
    // What the patch team should know but may keep: a text too wide for its place (one line each,
    // "FILE: key: what").
    std::vector<std::string> warnings;
};

// Reads and checks the profile at `path` ("" for the default game's). False with every fault, one
// line each naming its key
// ("FILE: key: what is wrong"), and nothing else done.
[[nodiscard]] bool ReadProfileJson(const std::string& path, ProfileResources* profile,
                                   std::vector<std::string>* faults);

// The game's version marker a profile's JSON names ("marker"), or the default game's when it names
// none (or is not a profile).
[[nodiscard]] std::string ProfileMarkerName(const std::string& json);

// The keys that give the installer's values as they are, one row each (key, what it holds, its
// default as JSON), as a Markdown table: what the patch team's guide shows.
[[nodiscard]] std::string ProfileKeysTable();

// An icon file's images as the resource table holds them: each image's bytes, and the group's
// directory (GRPICONDIR) naming them by ids first, first + 1, ... False when it is no icon.
[[nodiscard]] bool ReadIcon(const std::vector<uint8_t>& file, uint16_t firstId,
                            std::vector<std::vector<uint8_t>>* images, std::vector<uint8_t>* group);

}  // namespace mkpayload
