// What the installer knows of the game it updates: the registry value that names its folder,
// its version marker and its updater, all set by the game's profile (the generated
// game_profile.h). Everything else about the game is the game's own.
#pragma once

#include <cstdio>

#include "game_profile.h"

namespace se {

// Opens directory + list.mfm for reading ("rb"); null when it is not there, cannot be opened, or
// the path would not fit. The directory ends in a backslash.
[[nodiscard]] std::FILE* OpenVersionMarker(const char* directory);

}  // namespace se
