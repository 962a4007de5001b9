// Find and check the game: where the update's files go, and whether the game there is one the
// update may be installed on. Both are decided before anything is written anywhere.
#pragma once

#include <cstdio>

#include "base/game_profile.h"
#include "base/install_place.h"
#include "base/worker_view.h"

namespace se {

// The install directory is the game's registry value or the current directory, replaced by the
// start directory (the current directory) when that holds the game's version marker. Each of the
// two is empty or ends in a backslash; an empty install directory means there is nowhere to
// install and no worker starts. Runs once, on the main thread, before the worker starts.
[[nodiscard]] InstallPlace ResolveInstallDirectory(const GameProfile& profile);

// Opens directory + the game's version marker for reading ("rb"); null when it is not there,
// cannot be opened, or the path would not fit. The directory ends in a backslash.
[[nodiscard]] std::FILE* OpenVersionMarker(const char* directory, const GameProfile& profile);

// The version gate: the minimum version and its two refusals are the profile's. The marker's
// first bytes are compared with the minimum's eight digits and the zero byte that ends them.
constexpr int kVersionCompareBytes = 9;

// What the gate read, for the run's log and the payload's versions: the marker's path ("" when
// there was none) and its first bytes, up to the first that is not printable ASCII.
struct GateReading {
    char marker[kPathCapacity];
    char installed[48];
};

// True: the game is there and recent enough. False: a refusal was shown (no owner, "error",
// MB_OK). The worker asks first, before it writes anything; the gate may replace the install
// directory with the start directory when only that holds the version marker. What it read goes
// into `reading` when that is not null.
[[nodiscard]] bool CheckVersionGate(WorkerView& view, InstallPlace& place,
                                    const GameProfile& profile, GateReading* reading = nullptr);

// True when minimum is greater at the first differing byte (signed bytes), after a box naming the
// two bytes (captioned `comparisonCaption`) unless that is null (the profile's version_test_box).
[[nodiscard]] bool IsVersionTooLow(WorkerView& view, const char* minimum, const char* installed,
                                   int length, const char* comparisonCaption);

}  // namespace se
