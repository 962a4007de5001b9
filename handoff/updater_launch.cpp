// The hand-over to the game's updater, and the completion report when it cannot start.
#include <process.h>

#include <cstring>

#include "base/bounded_format.h"
#include "base/game_files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "handoff/handoff.h"

namespace se {

void MakeDirectoryArgument(const char* installDirectory, char (&out)[MAX_PATH]) {
    std::strncpy(out, installDirectory, MAX_PATH);
    out[MAX_PATH - 1] = '\0';
    const size_t length = std::strlen(out);
    if (length > 0) out[length - 1] = '\0';
}

void LaunchUpdater(const InstallPlace& place, const GameProfile& profile) {
    char directory[MAX_PATH];
    MakeDirectoryArgument(place.installDirectory, directory);
    SetCurrentDirectoryA(directory);

    const char* arguments[4] = {nullptr, nullptr, nullptr, nullptr};
    char updater[kPathCapacity];
    if (!JoinPath(updater, place.installDirectory, profile.Value(kFieldUpdater))) return;
    // On success the process is replaced and this never returns.
    (void)_execv(updater, arguments);
}

void ReportCompletion(WorkerView& view, HWND dialog, const GameProfile& profile) {
    ShowProgress(view, 100, "100%", profile.Value(kTextCompleted));
    view.ShowMessage(dialog, profile.Value(kTextCompletion), profile.Value(kTextCaption),
                     MB_ICONINFORMATION);
}

}  // namespace se
