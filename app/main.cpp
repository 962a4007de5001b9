// The program's entry: the progress dialog and the main thread's message loop.
#include <windows.h>

#include <commctrl.h>

#include "app/progress_dialog.h"
#include "app/system_libraries.h"
#include "base/process_state.h"
#include "base/worker_view.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    using namespace se;
    RestrictLibrarySearch();
    g_instance = instance;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsFromSystem(&controls);

    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(kProgressDialogId), nullptr,
                                     &ProgressDialogProc, 0);
    if (dialog == nullptr) {
        MessageBoxA(nullptr, "Fail to start self-extract program!", kCaption,
                    MB_OK | MB_ICONWARNING);
        return 0;
    }
    ShowWindow(dialog, showCommand);

    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A worker copying a file into the game's folder finishes that file before the process
    // ends; the lock is never given back, so it starts no further copy.
    g_installLock.Enter();
    return static_cast<int>(msg.wParam);
}
