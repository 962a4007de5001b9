// What the installer knows of the game it updates: the registry value that names its folder,
// its version marker and its updater. Everything else about the game is the game's own.
#pragma once

#include <cstdio>

namespace se {

constexpr const char* kGameRegistryKey = "Software\\Harrowmere\\Kesh";  // under HKLM
constexpr const char* kGameRegistryValue = "InstallPath";
constexpr const char* kVersionMarkerName = "list.mfm";
constexpr const char* kUpdaterName = "update.bin";

// Opens directory + list.mfm for reading ("rb"); null when it is not there, cannot be opened, or
// the path would not fit. The directory ends in a backslash.
[[nodiscard]] std::FILE* OpenVersionMarker(const char* directory);

}  // namespace se
