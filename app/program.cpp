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
const char* RunLogPath(const GameProfile& profile) {
    static char path[kPathCapacity];
    if (!profile.options().runLog) return nullptr;
    const char* name = profile.Value(kFieldLogName);
    char base[kPathCapacity];
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    char folder[kPathCapacity];
    if (n == 0 || n >= sizeof base || !SE_FORMAT(folder, "%s\\%s", base, name)) return nullptr;
    if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return nullptr;
    }
    return SE_FORMAT(path, "%s\\%s.log", folder, name) ? path : nullptr;
}

}  // namespace

std::optional<GameProfile> TakeGameProfile(HINSTANCE instance) {
    GameProfile profile;
    if (LoadGameProfile(instance, &profile)) return profile;
    // The default game's texts: the exe's own are what is damaged.
    MessageBoxA(nullptr, profile.Value(kTextDamaged), profile.Value(kTextCaption),
                MB_OK | MB_ICONERROR);
    return std::nullopt;
}

WorkerHooks RealWorkerHooks(const GameProfile& profile) {
    WorkerHooks hooks;
    hooks.logPath = RunLogPath(profile);
    // The game's profile may shorten the checkpoints' wait for a close, down to a mere look.
    hooks.checkpointWait = profile.options().checkpointWait;
    hooks.startSelfRemoval = [](void*, const GameProfile& p) { StartSelfRemoval(p); };
    hooks.launchUpdater = [](void*, const InstallPlace& place, const GameProfile& p) {
        LaunchUpdater(place, p);
    };
    hooks.allocate = [](void*, UINT flags, SIZE_T bytes) { return LocalAlloc(flags, bytes); };
    return hooks;
}

int RunProgram(HINSTANCE instance, int showCommand, const GameProfile& profile,
               const WorkerHooks& hooks) {
    RestrictLibrarySearch();
    if (!ClaimSingleInstance(profile.Value(kFieldMutex))) {
        MessageBoxA(nullptr, profile.Value(kTextAnotherInstance), profile.Value(kTextCaption),
                    MB_OK | MB_ICONERROR);
        return kClosedExitCode;
    }

    // Lives until the process ends: the worker uses it until it has ended, and nothing in it is
    // released at exit.
    static Session session;
    session.profile = &profile;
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
        MessageBoxA(nullptr, profile.Value(kTextNoWindow), profile.Value(kTextCaption),
                    MB_OK | MB_ICONWARNING);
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
