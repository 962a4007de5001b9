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

// True: the game is there and recent enough. False: a refusal was shown (no owner, "error",
// MB_OK). Checked before anything is written; may replace the install directory with the start
// directory when only that holds the version marker.
[[nodiscard]] bool CheckVersionGate(WorkerView& view, InstallPlace& place);

// 1 when minimum is greater at the first differing byte (signed bytes), after a "test" box
// naming the two bytes; 0 otherwise.
[[nodiscard]] int IsVersionTooLow(WorkerView& view, const char* minimum, const char* installed,
                                  int length);

// Writes DelExe.bat into the current directory and starts it hidden at idle priority with the
// system's command interpreter, named by its full path, then raises the installer's own
// priorities. Every failure is silent; when the executable's path has no exact form the script
// could name, there is no script and the installer stays where it is.
void StartSelfRemoval();

// Makes the install directory current and replaces the process with update.bin. Returns only
// when the updater did not start.
void LaunchUpdater(const InstallPlace& place);

// "Update completed." on the dialog, then the completion box owned by it.
void ReportCompletion(WorkerView& view, HWND dialog);

// The self-removal script for an executable. Both paths are the bytes cmd.exe reads (its OEM
// code page); every '%' is doubled so cmd reads it literally. The script retries the delete up to
// `attempts` times, waiting about a second between tries with the system's ping, then deletes
// itself. False when a path holds a character no file name can ('?', '*', '"', control bytes) or
// the text does not fit.
constexpr unsigned kScriptAttempts = 900;  // about a quarter of an hour
constexpr size_t kScriptCapacity = 8192;
[[nodiscard]] bool FormatSelfRemovalScript(const char* executable, const char* ping,
                                           unsigned attempts, char* out, size_t capacity);

// The exact bytes cmd.exe reads for a path: the path itself in the OEM code page when every
// character has its own form there, else its short (8.3) form when that has. False when neither.
[[nodiscard]] bool ScriptPath(const wchar_t* path, char* out, size_t capacity);

// The install directory without its trailing backslash (C:\ becomes C:).
void MakeDirectoryArgument(const char* installDirectory, char (&out)[MAX_PATH]);

}  // namespace se
