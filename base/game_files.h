// What the installer knows of the game it updates: the registry value that names its folder,
// its version marker and its updater, all set by the game's profile (base/game_profile.h, read
// from the exe at start). Everything else about the game is the game's own.
#pragma once

#include "base/game_profile.h"
