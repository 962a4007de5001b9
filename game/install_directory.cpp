// Install directory resolution: the game's registry value or the current directory, overridden
// by the start directory when it holds the game's version marker.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "base/fault_guard.h"
#include "base/game_files.h"
#include "game/game.h"

namespace se {
namespace {

// The registry value as a terminated string, or false. RegQueryValueExA does not promise a
// terminating NUL, so the data lands in a buffer one byte larger and is terminated here.
bool ReadRegistryPath(const GameProfile& profile, char (&out)[kPathCapacity]) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, profile.Value(kFieldRegistryKey), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    char value[kPathCapacity + 1] = {};
    DWORD size = kPathCapacity;
    const LONG status = RegQueryValueExA(key, profile.Value(kFieldRegistryValue), nullptr, nullptr,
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

struct Resolution {
    const GameProfile* profile;
    InstallPlace place;
};

void ResolveSteps(void* context) {
    Resolution& r = *static_cast<Resolution*>(context);
    InstallPlace& place = r.place;
    const bool elevated = r.profile->options().runsElevated;
    // 1. Registry, else the current directory. An installer that runs as administrator trusts
    // only what needs an administrator to write: the registry value, never a folder any user can
    // fill (the download folder); without the value it has nowhere to install.
    if (!ReadRegistryPath(*r.profile, place.installDirectory)) {
        std::memset(place.installDirectory, 0, kPathCapacity);
        if (!elevated) GetCurrentDirectoryA(kPathCapacity, place.installDirectory);
    }
    // 2. Start directory.
    GetCurrentDirectoryA(kPathCapacity, place.startDirectory);
    // 3. Trailing backslash.
    EndWithBackslash(place.installDirectory);
    EndWithBackslash(place.startDirectory);
    // 4 and 5. The marker in the start directory wins over the registry. A start directory too
    // long for the probe path (or none) has no marker to find.
    if (place.startDirectory[0] == '\0' || elevated) return;
    if (std::FILE* marker = OpenVersionMarker(place.startDirectory, *r.profile)) {
        std::strncpy(place.installDirectory, place.startDirectory, kPathCapacity);
        std::fclose(marker);
    }
}

}  // namespace

InstallPlace ResolveInstallDirectory(const GameProfile& profile) {
    Resolution r{&profile, {}};
    (void)RunGuarded(&ResolveSteps, &r);
    InstallPlace& place = r.place;
    // After a fault the buffers hold whatever was there; they are still read only within their
    // size.
    place.installDirectory[kPathCapacity - 1] = '\0';
    place.startDirectory[kPathCapacity - 1] = '\0';
    return place;
}

}  // namespace se
