// Find and check the game: where the update's files go, and whether the game there is one the
// update may be installed on. Both are decided before anything is written anywhere.
#pragma once

#include "base/install_place.h"
#include "base/worker_view.h"

namespace se {

// The install directory is the game's registry value or the current directory, replaced by the
// start directory (the current directory) when that holds the game's version marker. Each of the
// two is empty or ends in a backslash; an empty install directory means there is nowhere to
// install and no worker starts. Runs once, on the main thread, before the worker starts.
[[nodiscard]] InstallPlace ResolveInstallDirectory();

// The version gate.
constexpr const char* kMinimumVersion = "20060305";
constexpr int kVersionCompareLength = 9;

// The gate's refusals, as code page 949 bytes (45 and 39 bytes).
constexpr const char* kMissingMarkerText =
    "mfm\xC6\xC4\xC0\xCF\xC0\xCC \xBE\xF8\xBE\xEE\xBC\xAD update\xB0\xA1 "
    "\xC0\xFB\xBF\xEB\xB5\xC9 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
constexpr const char* kVersionTooLowText =
    "Version\xC0\xCC \xB3\xCA\xB9\xAB \xB3\xB7\xBE\xC6 \xC0\xFB\xBF\xEB\xB5\xC9 "
    "\xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
constexpr const char* kRefusalCaption = "error";

// True: the game is there and recent enough. False: a refusal was shown (no owner, "error",
// MB_OK). The worker asks first, before it writes anything; the gate may replace the install
// directory with the start directory when only that holds the version marker.
[[nodiscard]] bool CheckVersionGate(WorkerView& view, InstallPlace& place);

// 1 when minimum is greater at the first differing byte (signed bytes), after a "test" box
// naming the two bytes; 0 otherwise.
[[nodiscard]] int IsVersionTooLow(WorkerView& view, const char* minimum, const char* installed,
                                  int length);

}  // namespace se
