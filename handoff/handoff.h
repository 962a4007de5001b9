// Once every file is in: the self-removal script and the hand-over to the game's updater, or the
// completion report when the updater cannot start.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/game_profile.h"
#include "base/install_place.h"
#include "base/worker_view.h"

namespace se {

constexpr const char* kScriptName = "DelExe.bat";

// Writes DelExe.bat into the current directory and starts it hidden at idle priority with the
// system's command interpreter, named by its full path, then raises the installer's own
// priorities. Every failure is silent; when the executable's path has no exact form the script
// could name, there is no script and the installer stays where it is.
// An installer that runs elevated writes no script: cmd would re-read it from the user's folder
// while it waits, so anything written into it meanwhile would run with the installer's rights. The
// commands go on cmd's own command line instead (FormatSelfRemovalCommand).
void StartSelfRemoval(const GameProfile& profile);

// Makes the install directory current and replaces the process with the game's updater. Returns
// only when the updater did not start.
void LaunchUpdater(const InstallPlace& place, const GameProfile& profile);

// "Update completed." on the dialog, then the completion box owned by it.
void ReportCompletion(WorkerView& view, HWND dialog, const GameProfile& profile);

// The self-removal script for an executable. Both paths are the bytes cmd.exe reads (its OEM
// code page); every '%' is doubled so cmd reads it literally. The script retries the delete up to
// `attempts` times, waiting about a second between tries with the system's ping, then deletes
// itself. False when a path holds a character no file name can ('?', '*', '"', control bytes) or
// the text does not fit.
constexpr unsigned kScriptAttempts = 900;  // about a quarter of an hour
constexpr size_t kScriptCapacity = 8192;
[[nodiscard]] bool FormatSelfRemovalScript(const char* executable, const char* ping,
                                           unsigned attempts, char* out, size_t capacity);

// The self-removal as one command line for the system's cmd.exe (full path `interpreter`): the
// same bounded retries as the script, with nothing read from a file. Unicode, so every path is
// exact. False when the executable's path holds a character the command line cannot carry
// literally ('%', which cmd expands there, '"', '?', '*', control characters) or it does not fit.
[[nodiscard]] bool FormatSelfRemovalCommand(const wchar_t* interpreter, const wchar_t* executable,
                                            const wchar_t* ping, unsigned attempts, wchar_t* out,
                                            size_t capacity);

// The exact bytes cmd.exe reads for a path: the path itself in the OEM code page when every
// character has its own form there, else its short (8.3) form when that has. False when neither.
[[nodiscard]] bool ScriptPath(const wchar_t* path, char* out, size_t capacity);

// The install directory without its trailing backslash (C:\ becomes C:).
void MakeDirectoryArgument(const char* installDirectory, char (&out)[MAX_PATH]);

}  // namespace se
