// After the copy: the version gate, the self-removal script and the hand-over to the game's
// updater, or the completion report when the updater cannot start.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/install_place.h"
#include "base/worker_view.h"

namespace se {

constexpr const char* kMinimumVersion = "20060305";
constexpr int kVersionCompareLength = 9;
constexpr const char* kScriptName = "DelExe.bat";

// The gate's refusals, as code page 949 bytes (45 and 39 bytes).
constexpr const char* kMissingMarkerText =
    "mfm\xC6\xC4\xC0\xCF\xC0\xCC \xBE\xF8\xBE\xEE\xBC\xAD update\xB0\xA1 "
    "\xC0\xFB\xBF\xEB\xB5\xC9 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
constexpr const char* kVersionTooLowText =
    "Version\xC0\xCC \xB3\xCA\xB9\xAB \xB3\xB7\xBE\xC6 \xC0\xFB\xBF\xEB\xB5\xC9 "
    "\xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
constexpr const char* kRefusalCaption = "error";
constexpr const char* kCompletionText = "All files successfully extract to the specified folder.";

// True: the installed game is recent enough and the hand-off may go on. False: a refusal was
// shown (no owner, "error", MB_OK). May replace the install directory with the start directory.
[[nodiscard]] bool CheckVersionGate(WorkerView& view, InstallPlace& place);

// 1 when minimum is greater at the first differing byte (signed bytes), after a "test" box
// naming the two bytes; 0 otherwise.
[[nodiscard]] int IsVersionTooLow(WorkerView& view, const char* minimum, const char* installed,
                                  int length);

// Writes DelExe.bat into the current directory and starts it hidden at idle priority, then
// raises the installer's own priorities. Every failure is silent.
void StartSelfRemoval();

// Makes the install directory current and replaces the process with update.bin. Returns only
// when the updater did not start.
void LaunchUpdater(const InstallPlace& place);

// "Update completed." on the dialog, then the completion box owned by it.
void ReportCompletion(WorkerView& view, HWND dialog);

// The self-removal script's text for an executable path: it retries the delete up to
// `attempts` times, waiting about a second between tries, then deletes itself. Every '%' of
// the path is doubled so cmd.exe reads it literally. False when it does not fit.
constexpr unsigned kScriptAttempts = 900;  // about a quarter of an hour
constexpr size_t kScriptCapacity = 2048;   // two escaped 259-character paths and the text
[[nodiscard]] bool FormatSelfRemovalScript(const char* modulePath, unsigned attempts, char* out,
                                           size_t capacity);

// The install directory without its trailing backslash (C:\ becomes C:).
void MakeDirectoryArgument(const char* installDirectory, char (&out)[MAX_PATH]);

}  // namespace se
