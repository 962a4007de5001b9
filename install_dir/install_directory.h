// Where the update's files go: decided once, on the main thread, before the worker starts.
#pragma once

namespace se {

constexpr const char* kGameRegistryKey = "Software\\Harrowmere\\Kesh";
constexpr const char* kGameRegistryValue = "InstallPath";
constexpr const char* kVersionMarkerName = "list.mfm";

// Fills the install and start directories (each empty or ending in a backslash) and returns the
// install directory's length; 0 means there is nowhere to install and no worker starts.
[[nodiscard]] int ResolveInstallDirectory();

}  // namespace se
