// Drives the real installer as a user meets it: starts it, follows its windows, records what the
// progress dialog and every message box show, answers the boxes and can close the dialog.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct SeenBox {
    std::string caption;
    std::string text;    // the bytes read back from the box's text control
    bool owned = false;  // had an owner window (the progress dialog)
};

struct InstallerRun {
    bool started = false;
    DWORD startError = 0;   // CreateProcess's error when it did not start
    bool finished = false;  // false: still running at the time-out (then killed)
    DWORD exitCode = 0;
    std::vector<SeenBox> boxes;
    std::vector<std::string> statuses;  // status line values seen, consecutive duplicates merged
    bool sawDialog = false;
    std::string firstPercent, firstStatus;  // the dialog's texts when first seen
    bool closedByDriver = false;
    bool sawCloseTaken = false;   // the dialog hid itself after the driver's close
    bool killedByDriver = false;  // ended with TerminateProcess, as a power cut would
    DWORD elapsedMs = 0;          // from process creation to its end
    SIZE_T peakWorkingSet = 0;    // bytes, the largest peak seen while the process ran
    SIZE_T peakPrivateBytes = 0;
};

struct RunOptions {
    std::string exe;
    std::string directory;  // the installer's current directory
    // Instead of the two above, for names the ANSI code page cannot write.
    std::wstring exeWide, directoryWide;
    // How long a message box stays up before the driver answers it.
    DWORD boxAnswerDelayMs = 0;
    // Asked at every poll with the status and percent texts; true posts WM_CLOSE once.
    std::function<bool(const std::string& status, const std::string& percent)> closeWhen;
    // Called once the dialog has taken that close (it hides itself once the cancel event is set
    // and its grace period is over): a run held at a pause may go on from here.
    std::function<void()> afterClose;
    DWORD timeoutMs = 60000;
    // How often the driver looks at the installer's windows, and whether it reads the progress
    // dialog's texts: a benchmark looks rarely and reads nothing, so as not to compete with the
    // installer for its dialog's thread.
    DWORD pollMs = 20;
    bool readTexts = true;
    // Asked at every poll; true ends the process at once with TerminateProcess (no cleanup).
    std::function<bool()> killWhen;
    // Posts Escape and Enter to the dialog once it is first seen.
    bool pressEscapeAndEnter = false;
};

InstallerRun RunInstaller(const RunOptions& options);

// Gives a copy of the installer (or any module) the payload resource: type SETUP, id 2000,
// language 0x0409. With replaceAll every other resource of the module goes too.
[[nodiscard]] bool EmbedPayload(const std::string& module, const std::string& payload,
                                bool replaceAll = false);
// The same for any resource of the module (type by name, language 0x0409): the file's record,
// when the module has one, is kept true to the new length.
[[nodiscard]] bool ReplaceResource(const std::string& module, const char* type, uint16_t id,
                                   const std::string& data, bool replaceAll = false);

// A path or text in the ANSI code page, as UTF-16.
std::wstring Widen(const std::string& text);

}  // namespace e2e
