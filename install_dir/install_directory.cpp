// Install directory resolution: the game's registry value or the current directory, overridden
// by the start directory when it holds the game's version marker.
#include <windows.h>

#include "install_dir/install_directory.h"

#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "base/fault_guard.h"
#include "base/process_state.h"

namespace se {
namespace {

// The registry value as a terminated string, or false. RegQueryValueExA does not promise a
// terminating NUL, so the data lands in a buffer one byte larger and is terminated here.
bool ReadRegistryPath(char (&out)[kPathCapacity]) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    char value[kPathCapacity + 1] = {};
    DWORD size = kPathCapacity;
    const LONG status = RegQueryValueExA(key, kGameRegistryValue, nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    value[size < kPathCapacity ? size : kPathCapacity] = '\0';
    // A path with no room left for its trailing backslash cannot be used: names joined to it
    // would land in its parent folder. Such a value counts as unreadable.
    const size_t length = std::strlen(value);
    if (length >= kPathCapacity || (length == kPathCapacity - 1 && value[length - 1] != '\\')) {
        return false;
    }
    std::memcpy(out, value, kPathCapacity);
    return out[0] != '\0';
}

// Appends the backslash every user of the directory relies on. A directory with no room for it
// (a current directory of 259 characters) is dropped: joined without a separator, names would
// land in its parent.
void EndWithBackslash(char (&dir)[kPathCapacity]) {
    const size_t length = std::strlen(dir);
    if (length == 0 || dir[length - 1] == '\\') return;
    if (length + 1 >= kPathCapacity) {
        std::memset(dir, 0, kPathCapacity);
        return;
    }
    dir[length] = '\\';
    dir[length + 1] = '\0';
}

void ResolveSteps(void*) {
    // 1. Registry, else the current directory.
    if (!ReadRegistryPath(g_installDirectory)) {
        std::memset(g_installDirectory, 0, kPathCapacity);
        GetCurrentDirectoryA(kPathCapacity, g_installDirectory);
    }
    // 2. Start directory.
    GetCurrentDirectoryA(kPathCapacity, g_startDirectory);
    // 3. Trailing backslash.
    EndWithBackslash(g_installDirectory);
    EndWithBackslash(g_startDirectory);
    // 4. Probe path: a start directory too long for it (or none) has no marker to find.
    if (g_startDirectory[0] == '\0') return;
    char probe[kPathCapacity];
    if (!JoinPath(probe, g_startDirectory, kVersionMarkerName)) return;
    // 5. The marker in the start directory wins over the registry.
    std::FILE* marker = std::fopen(probe, "rb");
    if (marker != nullptr) {
        std::strncpy(g_installDirectory, g_startDirectory, kPathCapacity);
        std::fclose(marker);
    }
}

}  // namespace

int ResolveInstallDirectory() {
    (void)RunGuarded(&ResolveSteps, nullptr);
    // After a fault the buffer holds whatever was there; it is still read only within its size.
    g_installDirectory[kPathCapacity - 1] = '\0';
    return static_cast<int>(std::strlen(g_installDirectory));
}

}  // namespace se
