// The version gate: list.mfm's first bytes against the built-in minimum version.
#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "base/game_files.h"
#include "base/install_place.h"
#include "base/paths.h"
#include "game/game.h"

namespace se {

std::FILE* OpenVersionMarker(const char* directory, const GameProfile& profile) {
    char path[kPathCapacity];
    if (!JoinPath(path, directory, profile.Value(kFieldMarker))) return nullptr;
    return std::fopen(path, "rb");
}

bool IsVersionTooLow(WorkerView& view, const char* minimum, const char* installed, int length,
                     const char* comparisonCaption) {
    for (int i = 0; i < length; ++i) {
        const int a = static_cast<signed char>(minimum[i]);
        const int b = static_cast<signed char>(installed[i]);
        if (a < b) return false;
        if (a > b) {
            if (comparisonCaption != nullptr) {
                // A zero byte printed with %c ends the text there, as it ends the box's text.
                char text[16];
                (void)SE_FORMAT(text, "%c > %c", a, b);
                view.ShowMessage(nullptr, text, comparisonCaption, MB_OK);
            }
            return true;
        }
    }
    return false;
}

bool CheckVersionGate(WorkerView& view, InstallPlace& place, const GameProfile& profile,
                      GateReading* reading) {
    GateReading unused;
    GateReading& read = reading != nullptr ? *reading : unused;
    std::memset(&read, 0, sizeof read);
    const bool elevated = profile.options().runsElevated;
    char minimum[10] = {};
    std::strncpy(minimum, profile.Value(kFieldMinimumVersion), sizeof minimum - 1);
    char installed[10] = {};

    std::FILE* marker = OpenVersionMarker(place.installDirectory, profile);
    if (marker == nullptr && !elevated) {
        // Not in the install directory: the start directory takes its place for the rest of
        // the run, the updater launch included (never for an installer that runs as
        // administrator, which trusts no folder a user can write).
        std::strncpy(place.installDirectory, place.startDirectory, kPathCapacity);
        marker = OpenVersionMarker(place.installDirectory, profile);
    }
    if (marker == nullptr) {
        view.ShowMessage(nullptr, profile.Value(kFieldMarkerMissing),
                         profile.Value(kTextGateCaption), MB_OK);
        return false;
    }
    // The comparison takes the first bytes; the reading, as many as a version line has.
    char first[sizeof read.installed] = {};
    const size_t got = std::fread(first, 1, sizeof first - 1, marker);
    std::fclose(marker);
    std::memcpy(installed, first, sizeof installed - 1);
    (void)JoinPath(read.marker, place.installDirectory, profile.Value(kFieldMarker));
    for (size_t i = 0; i < got; ++i) {
        const auto byte = static_cast<unsigned char>(first[i]);
        if (byte < 0x20 || byte >= 0x7F) break;  // a line's end, or bytes no version has
        read.installed[i] = first[i];
    }

    const char* comparison =
        profile.options().versionTestBox ? profile.Value(kTextComparisonCaption) : nullptr;
    if (IsVersionTooLow(view, minimum, installed, kVersionCompareBytes, comparison)) {
        view.ShowMessage(nullptr, profile.Value(kFieldTooOld), profile.Value(kTextGateCaption),
                         MB_OK);
        return false;
    }
    return true;
}

}  // namespace se
