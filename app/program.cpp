#include "app/program.h"

#include <commctrl.h>

#include "app/progress_dialog.h"
#include "app/single_instance.h"
#include "app/system_libraries.h"
#include "base/bounded_format.h"
#include "base/exit_codes.h"
#include "base/game_profile.h"
#include "base/worker_view.h"
#include "handoff/handoff.h"

namespace se {

namespace {

// The run's log, when the game's profile asks for one: %LOCALAPPDATA%\NAME\NAME.log, NAME the
// exe's own (a folder of the player's own that a support page can name); none without it.
const char* RunLogPath() {
    static char path[kPathCapacity];
    if (!kRunLog) return nullptr;
    char base[kPathCapacity];
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    char folder[kPathCapacity];
    if (n == 0 || n >= sizeof base || !SE_FORMAT(folder, "%s\\%s", base, kLogName)) return nullptr;
    if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return nullptr;
    }
    return SE_FORMAT(path, "%s\\%s.log", folder, kLogName) ? path : nullptr;
}

}  // namespace

bool TakeGameProfile(HINSTANCE instance) {
    if (LoadGameProfile(instance)) return true;
    MessageBoxA(nullptr, message::kDamaged, kFailureCaption, MB_OK | MB_ICONERROR);
    return false;
}

WorkerHooks RealWorkerHooks() {
    WorkerHooks hooks;
    hooks.logPath = RunLogPath();
    // The game's profile may shorten the checkpoints' wait for a close, down to a mere look.
    hooks.checkpointWait = kProfileCheckpointWait;
    hooks.startSelfRemoval = [](void*) { StartSelfRemoval(); };
    hooks.launchUpdater = [](void*, const InstallPlace& place) { LaunchUpdater(place); };
    hooks.allocate = [](void*, UINT flags, SIZE_T bytes) { return LocalAlloc(flags, bytes); };
    return hooks;
}

int RunProgram(HINSTANCE instance, int showCommand, const WorkerHooks& hooks) {
    RestrictLibrarySearch();
    if (!ClaimSingleInstance()) {
        MessageBoxA(nullptr, kAnotherInstanceText, kFailureCaption, MB_OK | MB_ICONERROR);
        return kClosedExitCode;
    }

    // Lives until the process ends: the worker uses it until it has ended, and nothing in it is
    // released at exit.
    static Session session;
    session.instance = instance;
    // The exe's own file, held from the start: what the run reads of it stays what it started.
    session.ownFile = OpenOwnFile(session);
    static ProgressDialogState dialogState;
    dialogState.session = &session;
    dialogState.hooks = &hooks;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsFromSystem(&controls);

    HWND dialog = CreateProgressDialog(dialogState);
    if (dialog == nullptr) {
        MessageBoxA(nullptr, kNoWindowText, kFailureCaption, MB_OK | MB_ICONWARNING);
        return kHandedOverExitCode;
    }
    ShowWindow(dialog, showCommand);

    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A worker still running (the player closed the window) finishes its rollback and cleanup
    // before the process ends: the game and the temporary folder are left as they were.
    FinishAfterClose(dialogState);
    return static_cast<int>(msg.wParam);
}

}  // namespace se
