// Where the update's files go: decided once, on the main thread, before the worker starts.
#pragma once

#include "base/install_place.h"

namespace se {

// The install directory is the game's registry value or the current directory, replaced by the
// start directory (the current directory) when that holds the game's version marker. Each of the
// two is empty or ends in a backslash; an empty install directory means there is nowhere to
// install and no worker starts.
[[nodiscard]] InstallPlace ResolveInstallDirectory();

}  // namespace se
